# Bitmap fonts (components layer): kept beside the shared sources, built as a
# library of their own that the display components link.
velk_add_library(velk_bitmap_fonts
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TBitmapFont.cpp
  LIBS velk_sdl2)
