#pragma once
// The file command service "FileCommandService1": the installation steers a
// running display by dropping small text files into "<games folder>/CMD/".
// A thread of its own ("FileCmdSrv") scans the folder every Interval ms,
// reads the first line of each regular file, deletes the file and hands the
// line to the main thread as the action "HandleFileCmdSrvLine"; commands
// run on the main thread only.
//
// Droppers should write a command file elsewhere and rename it into the
// folder: a file still being written may be read empty and deleted.
//
// The folder is made 0770 and must stay the program user's own: a link in
// its place, or a folder of another user or open to others for writing, is
// refused (one log line) and nothing in it is read or deleted. A line with
// control characters or a NUL byte is no command; logs show such characters
// escaped. The panic script runs once at a time: PANIC_INVOKE files that
// come while it runs are logged and deleted.
//
// Threads: Load, Unload and the handlers run on the main thread. The scanning
// thread touches only its own start record, the file system, mScanning and
// the action queue.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/TGUIMessageData.h"
#include "velk-sdl2/TAppModule.h"

class TDBManager;

class TFileCmdSrv : public velk_sdl2::TAppModule {
public:
    static constexpr uint32_t LOG_CMD_INFO = 2563;
    static constexpr uint32_t LOG_CMD_WARN = 2564;

    TFileCmdSrv() = default;
    ~TFileCmdSrv() override;

    // Cleans the command folder, then starts the scanning thread. 0, or -1
    // without "DBManager1" (the thread runs all the same). A blank games
    // folder leaves the service disabled, with an error in the log.
    int Load(void* pInitData) override;
    // Stops and joins the scanning thread. Always 0.
    int Unload() override;
    int Ioctl(unsigned int, unsigned long) override { return 0; }

    // Handler of "HandleFileCmdSrvLine" (main thread): takes over the heap
    // string; null data disables the service.
    void handleLineRead(std::string ActionName, void* hActionData, void* hUserData);
    // Runs one command line (main thread). Always 0.
    int ParseCommand(std::string Command);
    // The command line of a command file open on fd: its first line (at
    // most 4096 bytes, without its line end), blanks at both ends removed.
    // Any thread.
    static std::string ReadCommandLine(int fd);
    void HandPayCheck(std::string, void*, void*) {}
    void ConfirmPayout(std::string, void*, void*) { WaitingPayoutConfirmation = false; }

    TGUIMessageData* GUIMessage() const { return pGUIMessage.get(); }

    // Settings, read by Load (main thread, before Load).
    int Interval = 3000;                                 // ms between scans
    std::string PanicFolder = "/home/DEDEZARE/terminal";  // the panic script's working folder

protected:
    void OnDisable() override;

private:
    // The scanning thread's own copy of what it needs.
    struct FileThreadData {
        int Interval;
        std::string CmdDir;
    };
    void FileCheckThread(FileThreadData data);
    // Waits up to ms; false when the service stops meanwhile.
    bool WaitForNextPass(int ms);

    // ---- Main thread only ----
    TDBManager* pDBMngr = nullptr;  // "DBManager1", not owned
    std::unique_ptr<TGUIMessageData> pGUIMessage;
    std::string old_games_dir;
    bool WaitingPayoutConfirmation = false;
    std::thread pThread;  // "FileCmdSrv"

    // ---- Shared with the scanning thread ----
    std::atomic<bool> mScanning{false};  // false stops the thread at its next wait
    // True while a panic script runs; shared with the thread that waits for it.
    std::shared_ptr<std::atomic<bool>> mPanicRunning = std::make_shared<std::atomic<bool>>(false);
    std::mutex mQuitMutex;               // guards nothing but the wait below
    std::condition_variable mQuitCv;
};
