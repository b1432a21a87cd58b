# Common services on top of the database layer: the display texts of every
# language.
velk_add_library(velk_services
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TLangMessages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TLangBuiltinTable.cpp
  LIBS velk_db)

# The file command service.
target_sources(velk_services PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TFileCmdSrv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TGUIMessageData.cpp)
