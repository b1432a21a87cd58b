# Small helpers so every layer and test declares itself the same way.

# velk_add_library(NAME SOURCES ... [LIBS ...])
#   A static library whose headers are found from the project root
#   ("velk-sdl2/...", "dvclient/...") and from include/ ("common/...").
function(velk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# velk_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [COST s])
#   One GoogleTest executable; its cases are registered with CTest one by one.
#   COST (about the seconds its longest case takes) makes a parallel ctest
#   start those cases first, so they do not end the run alone; ctest keeps
#   its own measured costs after the first run.
function(velk_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  # The safety settings are compiled in (tests/support/SafetyEnvironment.cpp):
  # a list-valued ENVIRONMENT does not survive test discovery whole.
  add_executable(${name} ${ARG_SOURCES})
  # A program's sources compile in batches: most of a test source's compile
  # time is parsing the headers it shares with its neighbours.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  # Within a batch a source reads as an included header, so a fixture in
  # its own unnamed namespace would be warned about for nothing.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velk_test_main GTest::gmock GTest::gtest_main)
  # The test headers every program parses, compiled once for all of them.
  target_precompile_headers(${name} REUSE_FROM velk_test_main)
  # A parameterised case is named by its own name generator, not by a
  # printout of its value.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST} ENVIRONMENT "DISABLE_REBOOT_ON_EXIT=1"
               LABELS "${ARG_LABELS}")
endfunction()
