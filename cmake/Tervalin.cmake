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

# One GoogleTest executable per library. Tests whose suite or name contains
# "MultiProcess" start real processes and carry the label "multiprocess"
# (run once, not under every sanitizer); those whose name contains "Thread"
# run several threads and carry "threads" (the ThreadSanitizer run takes
# only these). With GUI the executable has a main of its own (which makes the
# one Qt application) and its tests carry the label "gui", run on Qt's
# offscreen platform and save their screenshots under the build tree's
# screenshots/.
function(tdb_add_test_suite target)
  cmake_parse_arguments(ARG "GUI" "" "LINKS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(TDB_THREADS_TESTS_ONLY)
    # The ThreadSanitizer build compiles only the files that hold tests of
    # several threads (the run takes no others); most test code is skipped.
    if(ARG_GUI)
      return()
    endif()
    set(_kept)
    foreach(_src IN LISTS _srcs)
      # A test's name may stand on the line after its suite's.
      file(READ "${_src}" _text)
      string(REGEX MATCH "(TEST|TEST_F|TEST_P|TYPED_TEST_P)\\([^)]*Thread" _threaded "${_text}")
      if(_threaded)
        list(APPEND _kept "${_src}")
      endif()
    endforeach()
    set(_srcs ${_kept})
  endif()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${target} ${_srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock)
  if(NOT ARG_GUI)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  # The sanitizer builds compile the tests unoptimised: test code is most of
  # what CI compiles and the work under test runs in the optimised libraries.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  # g++ 12 reports "literal + std::string" as overlapping memcpy when
  # optimising (a known false positive of -Wrestrict); tests build keys so.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_compile_definitions(${target} PRIVATE
    TDB_TOOLS_DIR="${PROJECT_BINARY_DIR}/tools"
    TDB_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_GUI)
    target_compile_definitions(${target} PRIVATE
      TDB_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots")
    gtest_discover_tests(${target}
      PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen
      DISCOVERY_TIMEOUT 120)
    return()
  endif()
  gtest_discover_tests(${target}
    TEST_FILTER "-*MultiProcess*:*Thread*"
    PROPERTIES LABELS unit
    DISCOVERY_TIMEOUT 120)
  gtest_discover_tests(${target}
    TEST_FILTER "*Thread*-*MultiProcess*"
    PROPERTIES LABELS threads
    DISCOVERY_TIMEOUT 120)
  gtest_discover_tests(${target}
    TEST_FILTER "*MultiProcess*"
    PROPERTIES LABELS multiprocess
    DISCOVERY_TIMEOUT 120)
endfunction()

function(tdb_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
