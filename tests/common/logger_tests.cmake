velk_add_test(common_logger_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Logger_test.cpp
  LIBS velk_base)
