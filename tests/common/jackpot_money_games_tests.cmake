# Jackpots, money and counters, game sessions and the game log: the game
# database server's procedure wrappers against the local Firebird server.
velk_add_test(common_db_procedures_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvJackpot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvMoney_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvGames_test.cpp
  LIBS velk_db velk_test_db
  LABELS db)
