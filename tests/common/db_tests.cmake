# The database layer (velk_db) against the local Firebird server
# (scripts/test starts it): the game database server's settings, log,
# instances, the roulette tables, and its procedure wrappers for jackpots,
# money and counters, game sessions and the game log.
velk_add_test(common_db_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrv_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvParams_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvLog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvInstances_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TRouletteBaseDBSrv_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvJackpot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvMoney_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvGames_test.cpp
  LIBS velk_db velk_test_db
  LABELS db)

# The DB module's worker thread, its link through peer faults (a loopback
# relay) and its kept writes through each class of fault (a full disk among
# them); its own program so the TSan run can take it alone.
velk_add_test(common_dbmanager_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TDBManager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBManagerLink_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBManagerFaults_test.cpp
  LIBS velk_db velk_test_db
  LABELS db
  TIMEOUT 300
  COST 3)

# The command queue and the database-backed application (with its worker,
# events and a GUI-less application run).
velk_add_test(common_db_app_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvCommands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBEventHandler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBApplication_test.cpp
  LIBS velk_db velk_test_db
  LABELS db
  TIMEOUT 300
  COST 2)
