# The wheel manager (velk_wheel): merges and choice without database or
# threads, then against the local Firebird server and two simulators.
velk_add_test(common_wheel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TRNGManager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TRNGManager_db_test.cpp
  LIBS velk_wheel velk_test_db wheel_sim
  LABELS db slow
  TIMEOUT 120)
