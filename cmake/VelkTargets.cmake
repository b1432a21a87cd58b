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

# How many times slower a sanitizer build runs a test: the factor by which
# velk_test::Scaled (tests/support/WaitFor.h) lengthens the tests' waits.
# Every test's time limit is lengthened alike, or a case whose waits fit
# would still be stopped on a busy machine.
if(TSAN)
  set(VELK_TEST_SLOWDOWN 5)
elseif(ASAN)
  set(VELK_TEST_SLOWDOWN 2)
else()
  set(VELK_TEST_SLOWDOWN 1)
endif()

# velk_scaled_timeout(VAR SECONDS): SECONDS as this build's time limit of a test.
function(velk_scaled_timeout var seconds)
  math(EXPR scaled "${seconds} * ${VELK_TEST_SLOWDOWN}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

# The start of a test list CTest reads: velk_slowdown is the machine's
# slowdown (VELK_TEST_SLOWDOWN, as velk_test::Scaled reads it, 1 unless
# set), read when CTest runs, so that on a busy machine every test's time
# limit grows alike.
set(VELK_TEST_SLOWDOWN_READ
  "set(velk_slowdown 1)\n"
  "if(\"\$ENV{VELK_TEST_SLOWDOWN}\" MATCHES \"^[1-9][0-9]?\$\")\n"
  "  set(velk_slowdown \$ENV{VELK_TEST_SLOWDOWN})\n"
  "endif()\n")
string(CONCAT VELK_TEST_SLOWDOWN_READ ${VELK_TEST_SLOWDOWN_READ})

# velk_add_command_test(NAME name TIMEOUT s COMMAND ... [LABELS ...]
#                       [ENVIRONMENT ...])
#   A test that is a command rather than a test program's cases (a script,
#   a program run another way); generator expressions may name targets. A
#   word of the command holds no semicolon (a list would split it).
#   Its TIMEOUT (the normal build's) scales as velk_add_test's: by the
#   build's slowdown, and by the machine's when CTest runs.
function(velk_add_command_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  velk_scaled_timeout(timeout ${ARG_TIMEOUT})
  set(words "")
  foreach(word IN LISTS ARG_COMMAND)
    string(APPEND words " [==[${word}]==]")
  endforeach()
  # (A bracket argument keeps a list's semicolons: one value, a list.)
  string(CONCAT content
    "${VELK_TEST_SLOWDOWN_READ}"
    "add_test([==[${ARG_NAME}]==]${words})\n"
    "math(EXPR velk_timeout \"${timeout} * \${velk_slowdown}\")\n"
    "set_tests_properties([==[${ARG_NAME}]==] PROPERTIES TIMEOUT \${velk_timeout}"
    " LABELS [==[${ARG_LABELS}]==] ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# velk_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [COST s]
#               [GROUP_SIZE n] [PROPERTIES name value ...])
#   TIMEOUT (per case, 120 s unless given) is the normal build's: a
#   sanitizer build's is longer by VELK_TEST_SLOWDOWN.
#   One GoogleTest executable; its cases are registered with CTest a few of
#   one suite to a process (VELK_TEST_GROUP_SIZE; GROUP_SIZE lowers that
#   number for programs whose cases are long: 1 keeps each alone).
#   COST (about the seconds its longest case takes) makes a parallel ctest
#   start those cases first, so they do not end the run alone; ctest keeps
#   its own measured costs after the first run. A program whose cases mostly
#   wait (on peers, clocks, reconnects) sets one too: it holds a slot a long
#   time for little CPU, which at the end of a run is time lost.
#   PROPERTIES: further CTest properties of every entry, in name-value pairs
#   (PROCESSORS 2, RESOURCE_LOCK name): a value holds no comma or semicolon.
function(velk_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST;GROUP_SIZE" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  velk_scaled_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
  velk_scaled_timeout(list_timeout 60)
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  # The safety settings are compiled in (tests/support/SafetyEnvironment.cpp):
  # a list-valued ENVIRONMENT does not survive test discovery whole.
  add_executable(${name} ${ARG_SOURCES})
  # A program's sources compile in batches: most of a test source's compile
  # time is parsing the headers it shares with its neighbours and emitting
  # the GoogleTest and library templates they all use, once per batch.
  # Batches of 12 (most programs whole) took a fifth less CPU than of 6.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  # Within a batch a source reads as an included header, so a fixture in
  # its own unnamed namespace would be warned about for nothing.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velk_test_main GTest::gmock GTest::gtest_main)
  # The test headers every program parses, compiled once for all of them.
  target_precompile_headers(${name} REUSE_FROM velk_test_main)
  set(group_size ${VELK_TEST_GROUP_SIZE})
  if(ARG_GROUP_SIZE AND ARG_GROUP_SIZE LESS group_size)
    set(group_size ${ARG_GROUP_SIZE})
  endif()
  if(group_size LESS 1)
    set(group_size 1)
  endif()
  velk_register_test_groups(${name} ${group_size} ${ARG_TIMEOUT} ${list_timeout} ${ARG_COST} "${ARG_LABELS}"
    "${ARG_PROPERTIES}")
endfunction()

# Registers a test program's cases in groups of up to group_size
# consecutive cases of one suite, each group one process. Starting a process
# (two hundred libraries, the fixture's one-time setup; under a sanitizer its
# shadow memory and at exit the leak check) costs more than most cases: one
# case per process took a third more CPU in the normal build and half as
# much again under ASan. The list is made when the program is linked, as
# gtest_discover_tests does.
function(velk_register_test_groups name group_size timeout list_timeout cost labels properties)
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake")
  # A list would reach the command as several arguments.
  string(REPLACE ";" "," label_text "${labels}")
  string(REPLACE ";" "," property_text "${properties}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D "TEST_EXECUTABLE=$<TARGET_FILE:${name}>"
      -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
      -D "CTEST_FILE=${ctest_file}"
      -D "GROUP_SIZE=${group_size}"
      -D "TEST_TIMEOUT=${timeout}"
      -D "LIST_TIMEOUT=${list_timeout}"
      -D "TEST_COST=${cost}"
      -D "TEST_LABELS=${label_text}"
      -D "TEST_PROPERTIES=${property_text}"
      -P "${PROJECT_SOURCE_DIR}/cmake/VelkTestGroups.cmake"
    BYPRODUCTS "${ctest_file}"
    VERBATIM)
  # A changed list script makes the list again.
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/VelkTestGroups.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups_include.cmake")
  file(WRITE "${include_file}"
    "${VELK_TEST_SLOWDOWN_READ}"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
