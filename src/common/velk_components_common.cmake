# The components layer's shared sources (bitmap fonts, asset loader, asset XML files): kept
# beside the other shared sources, built as a library of their own that the
# display components link.
velk_add_library(velk_components_common
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TBitmapFont.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TAssetLoader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TXmlFile.cpp
  LIBS velk_sdl2)
