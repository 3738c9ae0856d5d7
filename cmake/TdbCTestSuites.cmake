# Read by CTest when it starts: makes the tests of one test program from the
# list the program wrote when it was built (TdbListTests.cmake).
#
# The tests of a suite run in one process, one CTest test named
# "<program>/<suite>": starting an instrumented program costs about as much
# as most tests themselves, so one process a test doubled the whole run. A
# test whose name holds "MultiProcess" (it starts processes of its own and
# waits on them) and a test with a time-out of its own (OWN, "Suite.Name=
# seconds", or "Prefix*=seconds" for every test whose name begins so) run
# alone under their own names, as "Suite.Name". Within a process the test
# watchdog (tests/TestWatchdog.cpp) ends a test that runs
# longer than TIMEOUT seconds, names it and prints its threads' stacks;
# CTest's own time-out comes some seconds later (_grace), so that the
# watchdog, not CTest's kill, ends a test that hangs. A run without the
# times of an earlier one starts the tests that may take longest first
# (COST: a test's own time-out, a suite's number of tests), so that no long
# test is left to run alone at the end.
#
# A test that runs alone is one of the long walks, most of them forking a
# child for each point where it kills it. Under AddressSanitizer a fork
# write-protects every page of both processes, and the faults of the first
# writes made most of the processor time of these walks. A fifth of it went
# to the sanitizer's table of stacks: each heap allocation whose call stack
# is not yet recorded writes there and pays a copy of a page, in the child
# and in the parent alike. Recording allocation stacks 8 frames deep
# instead of 30 lets more of the child's allocations meet stacks the parent
# already recorded. What the sanitizer detects stays the same,
# and the stack of a faulty access is still whole; only the "allocated by"
# and "freed by" stacks of a report are shorter (run the test program
# directly for whole ones).
set(TDB_ALONE_ASAN_OPTIONS ":malloc_context_size=8")
function(tdb_add_ctest_suites)
  cmake_parse_arguments(A "GUI" "EXE;LABEL;DIR;TIMEOUT" "OWN" ${ARGN})
  get_filename_component(_program "${A_EXE}" NAME)
  set(_grace 20)
  if(NOT EXISTS "${A_EXE}.tests")
    add_test("${_program}_NOT_BUILT" "${_program}_NOT_BUILT")
    return()
  endif()
  file(STRINGS "${A_EXE}.tests" _names)
  set(_env_gui "")
  if(A_GUI)
    set(_env_gui "QT_QPA_PLATFORM=offscreen")
  endif()
  set(_suites "")
  foreach(_name IN LISTS _names)
    string(REGEX MATCH "^[^.]+" _suite "${_name}")
    string(MAKE_C_IDENTIFIER "${_suite}" _key)
    set(_seconds "")
    foreach(_own IN LISTS A_OWN)
      if(_own MATCHES "^(.+)=([0-9]+)$")
        set(_pattern "${CMAKE_MATCH_1}")
        set(_own_seconds "${CMAKE_MATCH_2}")
        if(_pattern MATCHES "^(.*)[*]$")
          string(FIND "${_name}" "${CMAKE_MATCH_1}" _at)
        elseif(_pattern STREQUAL _name)
          set(_at 0)
        else()
          set(_at -1)
        endif()
        if(_at EQUAL 0)
          set(_seconds "${_own_seconds}")
        endif()
      endif()
    endforeach()
    if(_seconds OR _name MATCHES "MultiProcess")
      if(NOT _seconds)
        set(_seconds "${A_TIMEOUT}")
      endif()
      set(_label "${A_LABEL}")
      if(_name MATCHES "MultiProcess" AND NOT A_GUI)
        set(_label multiprocess)
      endif()
      add_test("${_name}" "${A_EXE}" "--gtest_filter=${_name}")
      math(EXPR _ctest_seconds "${_seconds} + ${_grace}")
      set_tests_properties("${_name}" PROPERTIES
        WORKING_DIRECTORY "${A_DIR}"
        LABELS "${_label}"
        TIMEOUT "${_ctest_seconds}"
        COST "${_seconds}"
        ENVIRONMENT "TDB_TEST_TIMEOUT=${_seconds};${_env_gui}"
        ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append:${TDB_ALONE_ASAN_OPTIONS}"
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
      list(APPEND _alone_${_key} "${_name}")
    else()
      if(NOT DEFINED _count_${_key})
        set(_count_${_key} 0)
        list(APPEND _suites "${_suite}")
      endif()
      math(EXPR _count_${_key} "${_count_${_key}} + 1")
    endif()
  endforeach()
  foreach(_suite IN LISTS _suites)
    string(MAKE_C_IDENTIFIER "${_suite}" _key)
    set(_filter "${_suite}.*")
    if(_alone_${_key})
      list(JOIN _alone_${_key} ":" _others)
      string(APPEND _filter "-${_others}")
    endif()
    math(EXPR _seconds "${A_TIMEOUT} * ${_count_${_key}} + ${_grace}")
    add_test("${_program}/${_suite}" "${A_EXE}" "--gtest_filter=${_filter}")
    set_tests_properties("${_program}/${_suite}" PROPERTIES
      WORKING_DIRECTORY "${A_DIR}"
      LABELS "${A_LABEL}"
      TIMEOUT "${_seconds}"
      COST "${_count_${_key}}"
      ENVIRONMENT "TDB_TEST_TIMEOUT=${A_TIMEOUT};${_env_gui}")
  endforeach()
endfunction()
