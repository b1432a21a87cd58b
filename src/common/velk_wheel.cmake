# The wheel link's manager: the installation's wheels from the database, one
# controller connection per online wheel, and the followed wheel.
velk_add_library(velk_wheel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TRNGManager.cpp
  LIBS dvclient velk_db)
