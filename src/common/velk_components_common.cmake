# The components layer's shared sources (bitmap fonts, asset loader): kept
# beside the other shared sources, built as a library of their own that the
# display components link.
velk_add_library(velk_components_common
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TBitmapFont.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TAssetLoader.cpp
  LIBS velk_sdl2)
