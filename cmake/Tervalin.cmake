# Each source folder is one library; its units are picked up by glob so that
# adding a unit needs no edit here.
function(tdb_add_library target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB _hdrs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT _srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LINKS})
    return()
  endif()
  add_library(${target} STATIC ${_srcs} ${_hdrs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
endfunction()

# One GoogleTest executable per library. Tests whose suite or name contains
# "MultiProcess" start real processes and carry the label "multiprocess"
# (run once, not under every sanitizer); those whose name contains "Thread"
# run several threads and carry "threads" (the ThreadSanitizer run takes
# only these).
function(tdb_add_test_suite target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(${target} ${_srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
  # g++ 12 reports "literal + std::string" as overlapping memcpy when
  # optimising (a known false positive of -Wrestrict); tests build keys so.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_compile_definitions(${target} PRIVATE
    TDB_TOOLS_DIR="${PROJECT_BINARY_DIR}/tools"
    TDB_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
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
