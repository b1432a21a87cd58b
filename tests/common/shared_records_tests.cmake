# The shared records (velk_shared_records): credits by kind, the game
# registry, checksums and ciphers, light presets. No database.
velk_add_test(common_shared_records_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CreditArray_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Games_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Cryptography_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TRGBAnimations_test.cpp
  LIBS velk_shared_records)
