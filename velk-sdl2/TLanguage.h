#pragma once
// Language numbers shared by every layer that reads or writes texts.

namespace velk_sdl2 {

// The language every text has (English): defaults, new rows and the
// fallback when none is set.
constexpr int DEFAULT_LANGUAGE_ID = 11;

}  // namespace velk_sdl2
