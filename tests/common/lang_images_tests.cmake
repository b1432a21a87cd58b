# Text images of the language texts through the display's named image cache
# (no database needed).
velk_add_test(common_lang_images_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLangMessagesImg_test.cpp
  LIBS velk_services velk_guisan)
