#include "velk-sdl2/MyUtilsTime.h"

#include <cstdint>
#include <cstdio>

#include "velk-sdl2/TClock.h"
#include "velk-sdl2/logman.h"

namespace MyUtils {

bool IsTime(Uint32& LastTime, Uint32 Interval, bool UpdateLastTime) {
    constexpr int64_t kWrapDistance = int64_t{1} << 31;
    const Uint32 now = velk_sdl2::GetClock().GetTicks();
    if (LastTime > 1) {
        const int64_t distance = static_cast<int64_t>(now) - static_cast<int64_t>(LastTime);
        if (distance >= kWrapDistance || distance <= -kWrapDistance) {
            velk_sdl2::logman::WriteLog(velk_sdl2::LT_PLAIN, 0,
                                        "SDLGetTicks overflow detected (LastTime=%u, GetTicks()=%u, "
                                        "overflow_constant=%u)",
                                        LastTime, now, 2147483647u);
            LastTime = now;
        }
    }
    if (LastTime == 0 || static_cast<Uint32>(now - LastTime) > Interval) {
        if (UpdateLastTime) LastTime = now;
        return true;
    }
    return false;
}

bool CompareTimes(Uint32 Time1, Uint32 Time2, Uint32 Diff) {
    if (Time1 < Time2) return false;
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
