// A file dropped into the command folder, as the service reads it: its
// command line taken from the open file, then handed to the service's line
// handler on the main thread as the scanning thread hands it over. Commands
// reach only a platform that runs nothing; the service has no games folder,
// so no scanning thread runs beside the fuzzer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/TFileCmdSrv.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/TestApplication.h"
#include "velk-sdl2/TPlatform.h"

namespace {

// Runs nothing and keeps nothing, however many commands come.
class TNullPlatform final : public velk_sdl2::TPlatform {
public:
    int StartCommand(const std::vector<std::string>&, bool) override { return 0; }
    int StartShellLine(const std::string&, bool) override { return 0; }
    int Reboot() override { return 0; }
    void Sync() override {}
    void LongSleep(unsigned) override {}
};

// The application the service belongs to; its log lines are formatted and
// dropped.
class TFuzzApp final : public TestApp {
public:
    int _WriteLog(char, velk_sdl2::TLogType, uint64_t, const std::string&) override { return 0; }
};

struct TService {
    TService() {
        velk_sdl2::TEST_SetPlatform(new TNullPlatform());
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

    TFuzzApp* app;
    TFileCmdSrv* service;  // owned by itself (Destroy)
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TService fixture;
    static velk_fuzz::TInputFile file("command");
    file.Fill(data, size);
    const std::string line = TFileCmdSrv::ReadCommandLine(file.Fd());
    if (!line.empty()) fixture.service->handleLineRead("HandleFileCmdSrvLine", new std::string(line), nullptr);
    return 0;
}
