#pragma once
// A simulated wheel controller: an XML-RPC server on 127.0.0.1 that answers
// every call the display's wheel client sends, runs a game cycle (starting,
// bets open, bets closed, result, finishing) with jackpot levels, and
// misbehaves on request (faults, late or missing answers, dropped
// connections, HTTP errors, a closed port, malformed status arrays). Every
// call is logged. Script texts it receives are recorded, never run; it never
// touches the system clock, files or any other host.
//
// Thread-safe: the control methods may be called from any thread while the
// server runs.

#include <xmlrpc-c/base.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GameRecorder.h"
#include "SimHttpServer.h"
#include "SimState.h"

namespace wheelsim {

// How the simulator answers a method (or every method).
struct FaultMode {
    enum Kind {
        Normal,
        Fault,
        Delay,
        Hang,
        Drop,
        HttpError,
        Refuse,
        StatusShort,
        StatusType,
        StatusNotArray,
        Override,
    };
    Kind kind = Normal;
    int code = -500;           // Fault: fault code; HttpError: the HTTP status
    std::string text = "simulated fault";  // Fault
    int ms = 0;                // Delay
    int index = 0;             // StatusShort: element count; StatusType: the element
    std::string type = "string";  // StatusType: "string", "int", "double" or "array"
    std::string method;                             // Override: the method answered
    std::shared_ptr<const xmlrpc_c::value> reply;  // Override: its fixed reply, of any shape

    // "NORMAL", "FAULT[:code[:text]]", "DELAY:ms", "HANG", "DROP",
    // "HTTP_ERROR[:status]", "REFUSE", "STATUS_SHORT:n", "STATUS_TYPE:i[:type]",
    // "STATUS_NOT_ARRAY", "OVERRIDE:method:<value>...</value>" (the reply as
    // an XML-RPC value element); nothing for anything else.
    static std::optional<FaultMode> Parse(const std::string& text);
};

enum class Profile { Demo, Fast };

struct SimOptions {
    Profile profile = Profile::Fast;
    bool autoRun = true;  // false: phases move only by step()
    std::string wheelId = "WHEEL_1";
    bool doubleZero = false;
    uint64_t seed = 1;
    std::string accessCode = "tz7mq3vd";  // compared, never logged
    bool strict = true;                   // wrong parameters give a fault
    bool allowRestart = false;            // requestRestart works only with this
};

// One entry of the call log.
struct CallRecord {
    uint64_t seq = 0;
    int64_t ms = 0;  // since the simulator was made (monotonic)
    int connId = 0;
    std::string method;
    std::string params;   // decoded; an access code shows as <code ok> or <code bad>
    std::string outcome;  // ok, fault, delayed, dropped, hung, http-error
};

class WheelSim {
public:
    explicit WheelSim(SimOptions options = {});
    ~WheelSim();
    WheelSim(const WheelSim&) = delete;
    WheelSim& operator=(const WheelSim&) = delete;

    // Serves on 127.0.0.1:port (0: any free port); the port, or -1.
    int start(int port = 0);
    // Ends the server and the game cycle, and the recorder's game under way;
    // returns within a few 50 ms slices (and one database write).
    void stop();
    int port() const;

    // method "*" sets the mode of every method without a mode of its own;
    // Normal clears a method's own mode. Refuse applies to the whole port.
    // Override fixes the reply of its own method (or of method when it names
    // none), as setReply does.
    void setMode(const std::string& method, const FaultMode& mode);
    void releaseHangs();
    void setAuto(bool autoRun);
    void setProfile(Profile profile);
    // Enters the next phase of the cycle with its entry effects.
    void step();

    void setPhase(int phase);
    void setWinNumber(int number);
    // Game number, phase and winning number at once, so no reply mixes two
    // states; the game number replaces a raw override of it.
    void setGame(int gameId, int phase, int number);
    void setPot(int level, int64_t cents);  // level 1-4
    void setStatus(int level, const std::string& text);
    void setJackpotGame(int level, int lucky);
    void setDoorByte(int bits);
    void setField(int index, const xmlrpc_c::value& value);  // raw override of one reply element
    void clearFields();
    // The reply of RunScript/RunScriptUbuntu to a script equal to key, or
    // starting with it when no exact entry exists.
    void setScriptReply(const std::string& key, const xmlrpc_c::value& reply);
    // A fixed reply for method (after its parameter and access checks, in
    // place of its own); nothing restores its own.
    void setReply(const std::string& method, std::optional<xmlrpc_c::value> reply);
    // The answers of "GetVideoStreamURL" and "GetParam" (name -> value).
    void setStreamURLs(const std::string& videoURL, const std::string& audioURL);
    void setParam(const std::string& name, const std::string& value);
    void pushLogLine(const std::string& text);
    void forceResult(int number);
    void forceJackpotWin(int level);
    // Error phase code for seconds, then a new game.
    void triggerError(int code, int seconds);
    // A display-restart phase (100, 101, 106, 107), held until 0 clears it;
    // false unless allowRestart is set.
    bool requestRestart(int code);

    // Records every game from now on (the current one gets a new ID at
    // once); null stops recording.
    void setRecorder(std::shared_ptr<GameRecorder> recorder);

    std::vector<CallRecord> calls() const;
    void clearCalls();
    // True once count calls of method (any with "") are logged.
    bool waitForCalls(const std::string& method, std::size_t count, std::chrono::milliseconds timeout);
    SimState state() const;
    std::vector<std::string> scriptLog() const;
    std::vector<std::string> smsLog() const;

private:
    struct Method;

    SimHttpServer::Reply Handle(int connId, const std::string& path, const std::string& body);
    FaultMode ModeOf(const std::string& method) const;
    void Log(int connId, const std::string& method, const std::string& params, const std::string& outcome);
    void TickLoop();
    void Advance(int elapsedMs);  // under mMutex
    void EnterPhase(int phase);   // under mMutex
    void RecordNewGame();         // under mMutex
    int PhaseLengthMs(int phase) const;
    void UpdateTimes();           // under mMutex
    int Draw(int low, int high);  // under mMutex
    static const std::map<std::string, Method>& Methods();

    const std::chrono::steady_clock::time_point mStarted = std::chrono::steady_clock::now();
    std::unique_ptr<SimHttpServer> mServer;
    std::atomic<bool> mStopTick{false};
    std::thread mTickThread;

    mutable std::mutex mMutex;  // guards everything below
    std::condition_variable mCallsChanged;
    SimOptions mOptions;
    SimState mState;
    std::mt19937_64 mRandom;
    std::map<std::string, FaultMode> mModes;
    bool mPaused = false;
    int mPhaseElapsedMs = 0;
    int mCycleMs = 0;  // length of the cycle under way
    std::optional<int> mForcedResult;
    std::optional<int> mPendingPhase;
    int mErrorMsLeft = 0;  // > 0 while an error phase is shown
    int mRestartPhase = 0;
    int mResult = -1;  // drawn on leaving 30
    std::map<int, int64_t> mCounters;
    int64_t mClockOffset = 0;
    std::vector<std::string> mSmsLog;
    std::vector<std::string> mScriptLog;
    std::vector<std::string> mPendingLogLines;
    std::map<std::string, xmlrpc_c::value> mScriptReplies;
    std::map<std::string, xmlrpc_c::value> mReplyOverrides;
    std::vector<CallRecord> mCalls;
    uint64_t mNextSeq = 1;
    std::shared_ptr<GameRecorder> mRecorder;
};

}  // namespace wheelsim
