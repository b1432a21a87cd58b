# The lowest layer: thread-safe values, clocks, sorted lists, formatting,
# the console logger.
# It depends on nothing but the standard library.
# header-only: Roulette.h
velk_add_library(velk_base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ThreadSafeProperty.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Timing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MyUtilsFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MyUtilsText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TSwipeData.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HashKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogVerbosity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogCategory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogCategoryLogApp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Logger.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggingComponent.cpp
  LIBS Threads::Threads)
