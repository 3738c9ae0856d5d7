# Each source folder is one library; its units are picked up by glob so that
# adding a unit needs no edit here.
function(tdb_add_library target)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB _hdrs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT _srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LINKS} ${ARG_PRIVATE_LINKS})
    return()
  endif()
  add_library(${target} STATIC ${_srcs} ${_hdrs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  # LINKS are the layers the public headers expose; PRIVATE_LINKS those only
  # the sources use.
  target_link_libraries(${target} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
endfunction()

# One GoogleTest executable per library. The files named after THREADS hold
# tests whose own code starts threads, or that work beside the engine's
# background threads; they make a second executable, <target>_threads, whose
# tests carry the label "threads" (the ThreadSanitizer run takes only these;
# its build, TDB_THREADS_TESTS_ONLY, makes only these executables, gathered
# under the target tdb_threads_tests). Tests whose suite or name contains
# "MultiProcess" start real processes and carry the label "multiprocess"
# instead (run once, not under every sanitizer); the others carry "unit".
# With GUI the executable links the window tests' own main (tests/GuiMain.cpp,
# compiled once, which makes the one Qt application) and its tests carry the
# label "gui", run on Qt's offscreen platform and save their screenshots
# under the build tree's screenshots/.
# CTest runs the tests of one suite in one process (TdbCTestSuites.cmake).
# DEPENDS names programs the tests start.
function(tdb_add_test_suite target)
  cmake_parse_arguments(ARG "GUI" "" "LINKS;THREADS;DEPENDS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(_threaded)
  foreach(_src IN LISTS ARG_THREADS)
    cmake_path(ABSOLUTE_PATH _src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT _src IN_LIST _srcs)
      message(FATAL_ERROR "${target}: no test source ${_src}")
    endif()
    list(REMOVE_ITEM _srcs "${_src}")
    list(APPEND _threaded "${_src}")
  endforeach()
  if(ARG_GUI AND _threaded)
    message(FATAL_ERROR "${target}: window tests stay out of the threads run")
  endif()
  if(NOT TDB_THREADS_TESTS_ONLY AND _srcs)
    _tdb_add_test_executable(${target} "${_srcs}" "${ARG_GUI}" unit)
  endif()
  if(_threaded)
    _tdb_add_test_executable(${target}_threads "${_threaded}" "" threads)
    add_dependencies(tdb_threads_tests ${target}_threads)
  endif()
  foreach(_exe ${target} ${target}_threads)
    if(TARGET ${_exe})
      target_link_libraries(${_exe} PRIVATE ${ARG_LINKS})
      if(ARG_DEPENDS)
        add_dependencies(${_exe} ${ARG_DEPENDS})
      endif()
    endif()
  endforeach()
endfunction()

# Compiles a target as the test programs are compiled: a precompiled header
# is used only by units compiled with the options it was made with.
function(_tdb_test_compile_options target)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  # The sanitizer builds compile the tests unoptimised: test code is most of
  # what CI compiles and the work under test runs in the optimised libraries.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Makes the precompiled headers the test programs share (TDB_PCH): one for
# the programs without windows, one with the Qt widget headers for the
# window tests (compiled position-independent, as Qt asks). Only headers
# from outside the project go in, so that a change of ours rebuilds no more
# than before. A program may define macros of its own (its folders) as long
# as these headers never read them; <QTest> stays out, as it reads the
# folders Qt's test target defines for each program.
function(tdb_add_test_pch)
  if(NOT TDB_PCH)
    return()
  endif()
  set(_headers <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono>
    <cstdint> <cstring> <filesystem> <fstream> <functional> <map> <memory>
    <optional> <set> <sstream> <string> <string_view> <thread> <vector>)
  # A target compiles its precompiled header only beside a unit of its own.
  set(_unit "${CMAKE_CURRENT_BINARY_DIR}/tdb_test_pch.cpp")
  file(CONFIGURE OUTPUT "${_unit}" CONTENT "")
  add_library(tdb_test_pch OBJECT "${_unit}")
  _tdb_test_compile_options(tdb_test_pch)
  target_precompile_headers(tdb_test_pch PRIVATE ${_headers})
  if(NOT TDB_THREADS_TESTS_ONLY)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    add_library(tdb_test_pch_gui OBJECT "${_unit}")
    _tdb_test_compile_options(tdb_test_pch_gui)
    target_link_libraries(tdb_test_pch_gui PRIVATE Qt6::Widgets)
    target_precompile_headers(tdb_test_pch_gui PRIVATE ${_headers}
      <QApplication> <QDialog> <QImage> <QLineEdit> <QTableView>)
  endif()
endfunction()

function(_tdb_add_test_executable target srcs gui label)
  add_executable(${target} ${srcs})
  _tdb_test_compile_options(${target})
  if(gui)
    target_link_libraries(${target} PRIVATE tdb_gui_test_main)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  if(TDB_PCH)
    if(gui)
      target_precompile_headers(${target} REUSE_FROM tdb_test_pch_gui)
    else()
      target_precompile_headers(${target} REUSE_FROM tdb_test_pch)
    endif()
  endif()
  target_compile_definitions(${target} PRIVATE
    TDB_TOOLS_DIR="${PROJECT_BINARY_DIR}/tools"
    TDB_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(gui)
    target_compile_definitions(${target} PRIVATE
      TDB_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots")
  endif()
  target_link_libraries(${target} PRIVATE tdb_test_watchdog)
  # The program writes the names of its tests once it is built; CTest makes
  # its tests of that list when it starts (see TdbCTestSuites.cmake).
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "EXE=$<TARGET_FILE:${target}>"
            -D "OUT=$<TARGET_FILE:${target}>.tests"
            -P "${PROJECT_SOURCE_DIR}/cmake/TdbListTests.cmake"
    VERBATIM)
  # Written once the folder's CMake has named the tests with time-outs of
  # their own, which follows the suite.
  # (A deferred call's arguments are read when it runs; EVAL fixes them now.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _tdb_write_test_file [[${target}]] [[${label}]] [[${gui}]])")
endfunction()

function(_tdb_write_test_file target label gui)
  get_property(_own DIRECTORY PROPERTY TDB_OWN_TIMEOUTS)
  set(_gui_flag "")
  if(gui)
    set(_gui_flag GUI)
    set(label gui)
  endif()
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  file(GENERATE OUTPUT "${_file}" CONTENT
"include([=[${PROJECT_SOURCE_DIR}/cmake/TdbCTestSuites.cmake]=])
tdb_add_ctest_suites(${_gui_flag}
  EXE [=[$<TARGET_FILE:${target}>]=]
  LABEL ${label}
  DIR [=[${CMAKE_CURRENT_BINARY_DIR}]=]
  TIMEOUT ${TDB_TEST_TIMEOUT}
  OWN ${_own})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()

# Gives the named tests (Suite.Name, as the test program lists them; a name
# ending in "*" stands for every test whose name begins so, as the cases of
# a parameterised test) a time-out of their own instead of the default; each then runs in a process
# of its own. Say beside each call why the tests need it. Call it in the
# folder of the suite that holds the tests.
function(tdb_test_timeout seconds)
  foreach(_test IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY TDB_OWN_TIMEOUTS "${_test}=${seconds}")
  endforeach()
endfunction()

function(tdb_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
