#pragma once
// The framework's MyUtils namespace in one include: formatting and text,
// UTF-8 case, network identity, images, files, background commands and timers.

#include "common/MyUtilsFormat.h"
#include "common/MyUtilsText.h"
#include "velk-sdl2/MyUtilsFile.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/MyUtilsNetwork.h"
#include "velk-sdl2/MyUtilsTime.h"
#include "velk-sdl2/MyUtilsUTF8.h"
