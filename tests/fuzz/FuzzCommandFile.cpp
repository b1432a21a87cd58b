// A file dropped into the command folder, as the service reads it: its
// command line taken from the open file, then handed to the service's line
// handler on the main thread as the scanning thread hands it over. The
// platform records every call and runs nothing: no input asks it for
// anything (there is no panic script's address file where the target runs),
// and only a RESTART or FORGET line ends the application, with a restart.
// The service has no games folder, so no scanning thread runs beside the
// fuzzer.

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TFileCmdSrv.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/TestApplication.h"
#include "velk-sdl2/TPlatform.h"

namespace {

// The application the service belongs to; its log lines are formatted and
// dropped, and how it was told to end is forgotten before each input.
class TFuzzApp final : public TestApp {
public:
    int _WriteLog(char, velk_sdl2::TLogType, uint64_t, const std::string&) override { return 0; }
    void ForgetTermination() { TerminationType = velk_sdl2::DEFAULT; }
};

// The panic command reads its script's address from this file in the
// working folder; without it the command asks nothing of the platform.
constexpr const char* kPanicAddressFile = "TerminalPanic.addr";

struct TService {
    TService() {
        if (std::filesystem::exists(kPanicAddressFile))
            velk_fuzz::Broken("%s in the working folder: a PANIC_INVOKE input would start its script", kPanicAddressFile);
        {
            const velk_fuzz::TKeepSignalHandlers keep;
            app = new TFuzzApp();
        }
        app->SetParam("OldGamesDir", std::string(), PARAM_CACHE);
        service = new TFileCmdSrv();
        static int loadNow = 1;
        service->Init(app, "FileCommandService1", &loadNow, -1);
    }
    // At exit: the application's draw thread ends before the statics it logs
    // through are gone.
    ~TService() {
        service->Destroy();
        delete app;
    }
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    // Installed first and ended last: the application syncs as it ends.
    velk_sdl2::TEST_RecordingPlatform platform;
    TFuzzApp* app;
    TFileCmdSrv* service;  // owned by itself (Destroy)
};

// The command the service takes as a restart: the whole line one of these
// words, in any case.
bool RestartCommand(const std::string& line) {
    for (const char* word : {"RESTART", "FORGET"})
        if (line.size() == std::char_traits<char>::length(word) && strcasecmp(line.c_str(), word) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TService fixture;
    static velk_fuzz::TInputFile file("command");
    file.Fill(data, size);
    const std::string line = TFileCmdSrv::ReadCommandLine(file.Fd());
    fixture.app->ForgetTermination();
    const std::size_t callsBefore = fixture.platform.Calls().size();
    if (!line.empty()) fixture.service->handleLineRead("HandleFileCmdSrvLine", new std::string(line), nullptr);
    const std::vector<std::string> calls = fixture.platform.Calls();
    if (calls.size() != callsBefore)
        velk_fuzz::Broken("a command file asked the platform for \"%s\"", calls[callsBefore].c_str());
    const velk_sdl2::ETerminateType ending = fixture.app->GetTerminationType();
    if (RestartCommand(line) && ending != velk_sdl2::RESTART)
        velk_fuzz::Broken("\"%s\" did not restart the application (termination %d)", line.c_str(),
                          static_cast<int>(ending));
    if (!RestartCommand(line) && ending != velk_sdl2::DEFAULT)
        velk_fuzz::Broken("a command file that is no restart ended the application (termination %d)",
                          static_cast<int>(ending));
    return 0;
}
