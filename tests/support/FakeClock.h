#pragma once
// A clock the test moves by hand, installed through the clock seam for the
// fixture's lifetime.

#include <atomic>
#include <ctime>

#include "velk-sdl2/TClock.h"

class FakeClock : public velk_sdl2::TClock {
public:
    FakeClock() { velk_sdl2::TestHook_SetClock(this); }
    ~FakeClock() override { velk_sdl2::TestHook_SetClock(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    Uint64 GetTicks() const override { return Ticks.load(); }
    std::time_t GetTime() const override { return Time.load(); }
    Sint64 GetTimeMs() const override { return static_cast<Sint64>(Time.load()) * 1000 + mWallCarryMs.load(); }

    // Moves both clocks on by ms (the wall clock's seconds by the whole
    // seconds of the ms given so far). One thread advances.
    void Advance(Uint32 ms) {
        Ticks += ms;
        const Uint32 carried = mWallCarryMs.load() + ms;
        Time += static_cast<std::time_t>(carried / 1000);
        mWallCarryMs = carried % 1000;
    }

    // The time_t of a local date and time.
    static std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        t.tm_isdst = -1;
        return std::mktime(&t);
    }

    std::atomic<Uint64> Ticks{1000};
    std::atomic<std::time_t> Time{Local(2026, 12, 14, 12, 0, 0)};

private:
    std::atomic<Uint32> mWallCarryMs{0};  // the wall clock's milliseconds past Time
};
