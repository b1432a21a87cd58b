# Shared records of the installation's programs (services layer): credits by
# kind, the game registry, checksums, digests and ciphers, light presets.
# They need only the framework (named actions) and OpenSSL's libcrypto.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
velk_add_library(velk_shared_records
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CreditArray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Games.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Cryptography.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TRGBAnimations.cpp
  LIBS velk_sdl2 OpenSSL::Crypto)
