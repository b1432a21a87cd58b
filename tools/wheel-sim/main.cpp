// wheel-sim: a simulated wheel controller for the display's demo and manual
// runs. Serves XML-RPC on 127.0.0.1 only and prints the port it serves on as
// its first line; ends on SIGINT or SIGTERM (with --db, its game under way
// closed first).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "SimDbRecorder.h"
#include "WheelSim.h"

namespace {

// The handlers do nothing but set a flag of a type that may be written from a signal handler. The
// loop in main polls both flags about every 50 ms, so stopping and forcing a win happen on the
// main thread, where locks and output are allowed.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
// A flag, not a counter: several SIGUSR1 signals between two polls ask for one win.
volatile sig_atomic_t gJackpotWin = 0;
void OnJackpotSignal(int) { gJackpotWin = 1; }

// Goes to stdout for --help and to stderr after an error, so a script reading the port from stdout
// never takes this text for it.
void Usage(FILE* out) {
    std::fputs(
        "usage: wheel-sim --port N [options]\n"
        "  --port N            TCP port on 127.0.0.1 (0: any free port; printed as the first line)\n"
        "  --profile P         demo (default) or fast phase lengths\n"
        "  --mode MODE[:ARG]   answer every call this way: NORMAL, FAULT[:code[:text]], DELAY:ms, HANG,\n"
        "                      DROP, HTTP_ERROR[:status], REFUSE, STATUS_SHORT:n, STATUS_TYPE:i[:type],\n"
        "                      STATUS_NOT_ARRAY\n"
        "  --wheel-id ID       the wheel's name (default WHEEL_1)\n"
        "  --seed N            seed of the simulator's own random numbers (default 1)\n"
        "  --double-zero       numbers 0-37, 37 standing for 00\n"
        "  --manual            no automatic game cycle\n"
        "  --lenient           accept any parameters\n"
        "  --allow-restart     (reserved) permit display-restart phases\n"
        "  --db SERVER         record games in the installation database on SERVER (host[/port]);\n"
        "                      credentials from DB_UNAME and DB_PASS (scrambled, as the display's)\n"
        "  --db-name NAME      the database alias or path (default VEDADUVU_DIRE.GDB)\n"
        "  --read-pots         with --db, beside a simulator that writes the installation's jackpot rows:\n"
        "                      take the pots from them at each game, write none, draw no jackpot games\n"
        "  --help              this text\n"
        "The access code of the privileged calls comes from WHEEL_SIM_ACCESS_CODE (default: the\n"
        "display's default setting). Script texts are recorded, never run.\n"
        "SIGUSR1: the next game that is still open for bets wins the gold jackpot (level 1);\n"
        "ignored with --read-pots.\n",
        out);
}

// Accepts text only when strtoll consumed all of it: "12x" fails because end stops at the x, and
// "" fails because end never leaves text. errno is not looked at, since an overflowing number
// comes back as the largest or smallest long long, outside both ranges used below. The value in
// out is written even when the result is false.
bool ParseNumber(const char* text, long long low, long long high, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    return end && *end == '\0' && end != text && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
    wheelsim::SimOptions options;
    options.profile = wheelsim::Profile::Demo;
    std::optional<wheelsim::FaultMode> mode;
    // Stays -1 until --port is read, because 0 is a valid request for any free port.
    long long port = -1;
    std::string dbServer, dbName;
    bool readPots = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long long number = 0;
        if (arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--port" && hasValue && ParseNumber(argv[i + 1], 0, 65535, number)) {
            port = number;
            // The condition only looked ahead at the value; each option that takes one must step
            // over it, or the value would be read as the next option.
            ++i;
        } else if (arg == "--profile" && hasValue && (!std::strcmp(argv[i + 1], "demo") || !std::strcmp(argv[i + 1], "fast"))) {
            options.profile = !std::strcmp(argv[++i], "fast") ? wheelsim::Profile::Fast : wheelsim::Profile::Demo;
        } else if (arg == "--mode" && hasValue && (mode = wheelsim::FaultMode::Parse(argv[i + 1]))) {
            ++i;
        } else if (arg == "--wheel-id" && hasValue) {
            options.wheelId = argv[++i];
        } else if (arg == "--seed" && hasValue && ParseNumber(argv[i + 1], 0, (1LL << 62), number)) {
            options.seed = static_cast<uint64_t>(number);
            ++i;
        } else if (arg == "--double-zero") {
            options.doubleZero = true;
        } else if (arg == "--manual") {
            options.autoRun = false;
        } else if (arg == "--lenient") {
            options.strict = false;
        } else if (arg == "--db" && hasValue) {
            dbServer = argv[++i];
        } else if (arg == "--db-name" && hasValue) {
            dbName = argv[++i];
        } else if (arg == "--read-pots") {
            readPots = true;
        } else if (arg == "--allow-restart") {
            options.allowRestart = true;
        } else {
            // A known option also ends here when its value is missing or unusable, because its
            // whole condition is then false: "--port 70000" is above 65535 and exits with 2.
            std::fprintf(stderr, "wheel-sim: bad option or value: %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (port < 0) {
        std::fputs("wheel-sim: --port is required\n", stderr);
        Usage(stderr);
        return 2;
    }
    // Tested after the loop so that --read-pots and --db may come in either order.
    if (readPots && dbServer.empty()) {
        std::fputs("wheel-sim: --read-pots needs --db\n", stderr);
        return 2;
    }
    // A variable that is set but empty counts as unset and keeps the default code.
    if (const char* code = std::getenv("WHEEL_SIM_ACCESS_CODE"); code && *code) options.accessCode = code;

    // Installed before the simulator is made: a signal during start-up is then kept in its flag
    // until the loop looks at it, where the default action would end the process at once.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction jackpot {};
    jackpot.sa_handler = OnJackpotSignal;
    sigaction(SIGUSR1, &jackpot, nullptr);

    wheelsim::WheelSim sim(options);
    // The recorder is attached before the server starts, since attaching it gives the current game
    // a new ID. Without a recorder the program ends with 1 instead of running unrecorded.
    if (!dbServer.empty()) {
        std::shared_ptr<wheelsim::SimDbRecorder> recorder = wheelsim::RecorderFromEnvironment(
            dbServer, dbName, readPots ? wheelsim::SimDbRecorder::Pots::Read : wheelsim::SimDbRecorder::Pots::Write);
        if (!recorder) return 1;
        sim.setRecorder(std::move(recorder));
    }
    const int bound = sim.start(static_cast<int>(port));
    if (bound < 0) {
        std::fprintf(stderr, "wheel-sim: cannot listen on 127.0.0.1:%lld\n", port);
        return 1;
    }
    // Set before the port is printed, so a client that waits for that line meets the mode from its
    // first call.
    if (mode) sim.setMode("*", *mode);
    std::printf("%d\n", bound);
    // Output to a pipe is buffered in blocks; without the flush a script waiting for the port
    // would see nothing.
    std::fflush(stdout);
    // jackpotWanted carries a request over polls until a game can take it; goldWon holds the
    // previous poll's answer, so a win is reported once.
    bool jackpotWanted = false, goldWon = false;
    while (!gStop) {
        if (gJackpotWin) {
            // The pots are another simulator's: so is their win.
            if (readPots) std::puts("wheel-sim: no jackpot win asked of a simulator that reads the pots");
            jackpotWanted = !readPots;
            gJackpotWin = 0;
        }
        // One snapshot per pass, so the phase, status and game number used below belong together.
        const wheelsim::SimState state = sim.state();
        // Each new game draws its own jackpot game: the win is set while bets are open.
        if (jackpotWanted && state.phase >= 20 && state.phase <= 22) {
            sim.forceJackpotWin(1);
            // One request gives one win. A signal that arrives in phase 30, for example, stays
            // pending until a poll sees a phase from 20 to 22.
            jackpotWanted = false;
        }
        // Told on standard output, for scripts that wait for it.
        if (state.status[0] == "WIN" && !goldWon) std::printf("jackpot LEVEL1 won in game %d\n", state.gameId);
        // Updated on every pass: a "WIN" that lasts many polls prints one line, and the next line
        // needs a poll without "WIN" in between.
        goldWon = state.status[0] == "WIN";
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sim.stop();
    return 0;
}
