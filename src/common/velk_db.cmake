# The database layer: the game database server on our Firebird wrapper.
velk_add_library(velk_db
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvParams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvInstances.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvCommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvLang.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvJackpot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvMoney.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TGameDBSrvGames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DBCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBEventHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBApplication.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBApplicationParams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBManagerSingleTask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TDBManagerLink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TRouletteBaseDBSrv.cpp
  LIBS velk_base velk_sdl2 fbclient)
