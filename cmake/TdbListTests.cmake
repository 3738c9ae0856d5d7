# Run after a test program is built: writes the tests it holds to OUT, one
# "Suite.Name" a line, without the type and parameter comments of
# --gtest_list_tests and without disabled tests.
#   cmake -D EXE=<program> -D OUT=<file> -P TdbListTests.cmake
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err
  RESULT_VARIABLE _rc
  TIMEOUT 120)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${EXE} could not list its tests (${_rc}):\n${_out}\n${_err}")
endif()
# Comments may hold characters that a CMake list takes as structure.
string(REGEX REPLACE "[][;]" "" _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")
set(_text "")
set(_suite "")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE " *#.*$" "" _line "${_line}")
  if(_line MATCHES "^([^ ]+)\\.$")
    set(_suite "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^  ([^ ]+)$" AND _suite)
    set(_name "${CMAKE_MATCH_1}")
    if(NOT _suite MATCHES "^DISABLED_|/DISABLED_" AND NOT _name MATCHES "^DISABLED_|/DISABLED_")
      string(APPEND _text "${_suite}.${_name}\n")
    endif()
  endif()
endforeach()
file(WRITE "${OUT}" "${_text}")
