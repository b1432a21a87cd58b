# The base layer (velk_base): thread-safe values, timing, text and number
# formatting, the credential scrambler and the console log.
velk_add_test(common_base_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ThreadSafeProperty_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Timing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Algorithms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MyUtilsFormat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MyUtilsText_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HashKey_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Logger_test.cpp
  LIBS velk_base)
