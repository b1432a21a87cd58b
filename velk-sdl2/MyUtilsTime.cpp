/*
 * Decides whether a caller-held timer is due and turns the wall clock into text. Each text
 * function takes one GetCurrentLocalTime snapshot, so the fields of a string belong to the same
 * instant.
 */
#include "velk-sdl2/MyUtilsTime.h"

#include <cstdio>

#include "velk-sdl2/TClock.h"

namespace MyUtils {

bool IsTime(Uint64& LastTime, Uint64 Interval, bool UpdateLastTime) {
    const Uint64 now = velk_sdl2::GetClock().GetTicks();
    // The subtraction is unsigned and would wrap to a huge value with LastTime ahead of now, so
    // that case counts as 0 ms passed.
    const Uint64 passed = now > LastTime ? now - LastTime : 0;
    if (LastTime == 0 || passed > Interval) {
        if (UpdateLastTime) LastTime = now;
        return true;
    }
    return false;
}

bool CompareTimes(Uint64 Time1, Uint64 Time2, Uint64 Diff) {
    if (Time1 < Time2) return false;
    // With Time1 1500 and Time2 1000, a Diff of 500 gives false and 501 gives true.
    return Diff == 0 || Time1 - Time2 < Diff;
}

std::tm GetCurrentLocalTime() {
    const std::time_t now = velk_sdl2::GetClock().GetTime();
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string GetCurrentTimeString() {
    const std::tm t = GetCurrentLocalTime();
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string GetCurrentTimeStampString() {
    const std::tm t = GetCurrentLocalTime();
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %04d-%02d-%02d", t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday);
    return text;
}

std::string GetCurrentDateString() {
    const std::tm t = GetCurrentLocalTime();
    char text[32] = "";
    std::strftime(text, sizeof text, "%F", &t);
    return text;
}

}  // namespace MyUtils
