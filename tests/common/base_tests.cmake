velk_add_test(common_base_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ThreadSafeProperty_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Timing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Algorithms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MyUtilsFormat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MyUtilsText_test.cpp
  LIBS velk_base)
