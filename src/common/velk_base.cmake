# The lowest layer: thread-safe values, clocks, sorted lists, formatting.
# It depends on nothing but the standard library.
velk_add_library(velk_base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ThreadSafeProperty.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Timing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MyUtilsFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MyUtilsText.cpp
  LIBS Threads::Threads)
