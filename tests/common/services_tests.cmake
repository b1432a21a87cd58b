# Common services (velk_services) against the local Firebird server.
velk_add_test(common_services_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TLangMessages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TFileCmdSrv_test.cpp
  LIBS velk_services velk_test_db
  LABELS db
  TIMEOUT 300)
