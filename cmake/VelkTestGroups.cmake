# Run after a test program is linked (cmake -P): lists its GoogleTest cases
# and writes CTEST_FILE, which registers them with CTest in groups of up to
# GROUP_SIZE consecutive cases of one suite, one process per group.
#
# Inputs: TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, GROUP_SIZE,
#         TEST_TIMEOUT (seconds per case), LIST_TIMEOUT (seconds for the
#         listing), TEST_COST (per case), TEST_LABELS (comma-separated),
#         TEST_PROPERTIES (further properties of every group: name,value,...).

cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${LIST_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listed}):\n${listing}${listing_errors}")
endif()

string(REPLACE "," ";" TEST_LABELS "${TEST_LABELS}")
string(REPLACE "," ";" TEST_PROPERTIES "${TEST_PROPERTIES}")
set(properties "")
foreach(word IN LISTS TEST_PROPERTIES)
  string(APPEND properties " [==[${word}]==]")
endforeach()
set(script "")
set(suite "")
set(cases "")

# Appends the add_test lines for the cases gathered for the current suite.
macro(flush_suite)
  list(LENGTH cases count)
  if(count GREATER 0)
    # As few groups as the size allows, of near-equal sizes (9 by 4: 3+3+3).
    math(EXPR groups "(${count} + ${GROUP_SIZE} - 1) / ${GROUP_SIZE}")
    set(group 0)
    set(first 0)
    while(first LESS count)
      math(EXPR group "${group} + 1")
      math(EXPR last "${count} * ${group} / ${groups} - 1")
      set(filter "")
      foreach(i RANGE ${first} ${last})
        list(GET cases ${i} case)
        string(APPEND filter ":${suite}.${case}")
      endforeach()
      string(SUBSTRING "${filter}" 1 -1 filter)
      math(EXPR size "${last} - ${first} + 1")
      math(EXPR from "${first} + 1")
      math(EXPR to "${last} + 1")
      if(GROUP_SIZE EQUAL 1)
        # A program whose cases are long keeps each case under its own name.
        set(name "${suite}.${case}")
      elseif(size EQUAL count)
        set(name "${suite}.*")
      elseif(size EQUAL 1)
        set(name "${suite}.* ${from}/${count}")
      else()
        set(name "${suite}.* ${from}-${to}/${count}")
      endif()
      math(EXPR timeout "${TEST_TIMEOUT} * ${size}")
      math(EXPR cost "${TEST_COST} * ${size}")
      # The limit grows with the machine's slowdown, read when CTest runs
      # (velk_slowdown, set by the program's include file).
      string(APPEND script
        "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "math(EXPR velk_timeout \"${timeout} * \${velk_slowdown}\")\n"
        "set_tests_properties([==[${name}]==] PROPERTIES"
        " WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT \${velk_timeout} COST ${cost}"
        " LABELS [==[${TEST_LABELS}]==] ENVIRONMENT DISABLE_REBOOT_ON_EXIT=1${properties})\n")
      math(EXPR first "${last} + 1")
    endwhile()
  endif()
  set(cases "")
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A value printed after "#" (typed and parameterised cases) is not part of the name.
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^  ([^ ].*)$")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      list(APPEND cases "${case}")
    endif()
  elseif(line MATCHES "^([^ ].*)\\.$")
    flush_suite()
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    endif()
  endif()
  if(suite STREQUAL "")
    set(cases "")
  endif()
endforeach()
flush_suite()

file(WRITE "${CTEST_FILE}" "${script}")
