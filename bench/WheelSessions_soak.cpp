// The follower's generated sessions run wide: thousands of seeds and long
// sessions through the three editions' result windows (TOLVEX 31-40, QVR
// 31-41, VRESK2 any phase), each checked reply by reply (every drawn result
// once, in order, in time) and by (controller count, game, number): no pair
// shown more often than the wheel drew it, none invented, none dropped, no
// stale answerer's number on screen. Not a timed test: a run says what it
// checked and how long it took, and exits 1 on any fault.
//
//   wheel_sessions_soak [--jobs N] [[--brief] FIRST-LASTxGAMES ...]
//
// --brief: the ranges after it make their sessions as the layouts' tests
// play them through the link. Without ranges: 424242-426241x800,
// 9000001-9000100x5000 and 13-20x2000.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/billboard/WheelSessions.h"

namespace {

struct Range {
    uint64_t first = 0, last = 0;
    int games = 0;
    bool brief = false;
};

bool ParseRange(const std::string& text, Range& range) {
    unsigned long long first = 0, last = 0;
    int games = 0;
    char dash = 0, x = 0;
    if (std::sscanf(text.c_str(), "%llu%c%llu%c%d", &first, &dash, &last, &x, &games) != 5 || dash != '-' ||
        x != 'x' || first > last || games < 1)
        return false;
    range.first = first;
    range.last = last;
    range.games = games;
    return true;
}

struct Window {
    const char* name;
    int first, last;
};
constexpr Window kWindows[] = {{"TOLVEX 31-40", 31, 40}, {"QVR 31-41", 31, 41}, {"VRESK2 any phase", 1, 0}};

// One range over every window; false on any fault (the first few printed).
bool Soak(const Range& range, int jobs) {
    std::atomic<uint64_t> next{range.first};
    std::atomic<std::size_t> replies{0}, ticks{0}, pairs{0}, drawn{0}, failed{0};
    std::atomic<std::size_t> faults[std::size(kWindows)][2] = {};  // per window: out of order, by pair
    std::mutex printing;
    const auto start = std::chrono::steady_clock::now();
    auto work = [&] {
        wheel_sessions::Options options;
        options.games = range.games;
        options.restartPhases = true;
        options.brief = range.brief;
        for (uint64_t seed = next++; seed <= range.last; seed = next++) {
            const wheel_sessions::Session session = wheel_sessions::Make(seed, options);
            replies += session.replies.size();
            drawn += session.drawn.size();
            bool clean = true;
            for (std::size_t i = 0; i < std::size(kWindows); ++i) {
                const Window& w = kWindows[i];
                TGameFollower::TOptions window;
                window.ResultPhaseFirst = w.first;
                window.ResultPhaseLast = w.last;
                const wheel_sessions::Followed f = wheel_sessions::FollowSession(session, window);
                ticks += f.ticks;
                if (i == 0) pairs += f.pairsChecked;
                if (f.order.empty() && f.pairs.empty()) continue;
                faults[i][0] += f.order.empty() ? 0 : 1;
                faults[i][1] += f.pairs.empty() ? 0 : 1;
                std::lock_guard<std::mutex> lock(printing);
                if (clean && failed < 3)
                    std::printf("FAULT seed %llu, %s:\n  by pair: %s\n  in order: %s\n",
                                static_cast<unsigned long long>(seed), w.name, f.pairs.empty() ? "clean" : f.pairs.c_str(),
                                f.order.empty() ? "clean" : f.order.c_str());
                clean = false;
            }
            if (!clean) ++failed;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < jobs; ++i) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seeds %llu-%llu (%llu) x %d games%s: %zu replies, %zu drawn results, %zu (controller count, "
                "game, number) pairs checked in each of 3 windows (%zu ticks) in %.1f s (%d jobs); %zu sessions with "
                "a fault\n",
                static_cast<unsigned long long>(range.first), static_cast<unsigned long long>(range.last),
                static_cast<unsigned long long>(range.last - range.first + 1), range.games,
                range.brief ? " (brief)" : "", replies.load(), drawn.load(), pairs.load(), ticks.load(), seconds, jobs,
                failed.load());
    for (std::size_t i = 0; i < std::size(kWindows); ++i)
        if (faults[i][0] + faults[i][1] > 0)
            std::printf("  %s: %zu sessions out of order, %zu with pairs not shown as drawn\n", kWindows[i].name,
                        faults[i][0].load(), faults[i][1].load());
    std::fflush(stdout);
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 1;
    bool brief = false;
    std::vector<Range> ranges;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        Range range;
        if (arg == "--jobs" && i + 1 < argc) {
            jobs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--brief") {
            brief = true;
        } else if (ParseRange(arg, range)) {
            range.brief = brief;
            ranges.push_back(range);
        } else {
            std::fprintf(stderr, "usage: %s [--jobs N] [[--brief] FIRST-LASTxGAMES ...]\n", argv[0]);
            return 2;
        }
    }
    if (ranges.empty()) ranges = {{424242, 426241, 800, false}, {9000001, 9000100, 5000, false}, {13, 20, 2000, false}};
    bool clean = true;
    for (const Range& range : ranges) clean = Soak(range, jobs) && clean;
    return clean ? 0 : 1;
}
