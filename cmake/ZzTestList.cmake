# Run after a test program is built (cmake -P): lists its tests and writes the
# CTest entries for them, in two files that the program's CTest include file
# chooses between when ctest runs (see zz_add_tests in ZzTargets.cmake):
#   <OUT>_grouped.cmake  one entry per test suite ("Suite.*"), or with
#                        GROUPING=program one for the whole program (named
#                        after it), and one per test for the tests that need a
#                        process of their own;
#   <OUT>_each.cmake     one entry per test ("Suite.Test"), as gtest names them.
# A test needs a process of its own when its source file has a line starting
# with "// One process per test:" (the rest of the line says why).
#
# Variables: EXE (the test program), OUT (path prefix of the files written),
# WORKDIR (the tests' working folder), SOURCES (the program's test sources),
# GROUPING (suite or program) and PROGRAM (the program's name).

cmake_minimum_required(VERSION 3.25)

set(_json "${OUT}_list.json")
file(REMOVE "${_json}")
execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_output=json:${_json}"
  WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out
  TIMEOUT 120)
if(NOT _rc EQUAL 0 OR NOT EXISTS "${_json}")
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${_rc}):\n${_out}")
endif()
file(READ "${_json}" _list)

# Sources whose tests each need a fresh process, by file name: the listing
# names a test's file as the compiler saw it (absolute or relative).
set(_own_files "")
foreach(_src IN LISTS SOURCES)
  file(STRINGS "${_src}" _marker REGEX "^// One process per test:" LIMIT_COUNT 1)
  if(_marker)
    get_filename_component(_name "${_src}" NAME)
    list(APPEND _own_files "${_name}")
  endif()
endforeach()

set(_grouped "")
set(_each "")
set(_program_own "")
set(_program_shared 0)
string(JSON _suites LENGTH "${_list}" testsuites)
if(_suites GREATER 0)
  math(EXPR _last_suite "${_suites} - 1")
  foreach(_s RANGE ${_last_suite})
    string(JSON _suite GET "${_list}" testsuites ${_s} name)
    string(JSON _count LENGTH "${_list}" testsuites ${_s} testsuite)
    math(EXPR _last "${_count} - 1")
    set(_own "")
    set(_shared 0)
    foreach(_t RANGE ${_last})
      string(JSON _test GET "${_list}" testsuites ${_s} testsuite ${_t} name)
      string(JSON _file GET "${_list}" testsuites ${_s} testsuite ${_t} file)
      get_filename_component(_file "${_file}" NAME)
      set(_full "${_suite}.${_test}")
      set(_entry "zz_test([==[${_full}]==] [==[${_full}]==])\n")
      string(APPEND _each "${_entry}")
      if(_file IN_LIST _own_files)
        list(APPEND _own "${_full}")
        string(APPEND _grouped "${_entry}")
      elseif(NOT _test MATCHES "^DISABLED_")
        math(EXPR _shared "${_shared} + 1")
      endif()
    endforeach()
    list(APPEND _program_own ${_own})
    math(EXPR _program_shared "${_program_shared} + ${_shared}")
    if(_shared GREATER 0 AND NOT GROUPING STREQUAL "program")
      set(_filter "${_suite}.*")
      if(_own)
        list(JOIN _own ":" _minus)
        string(APPEND _filter "-${_minus}")
      endif()
      string(APPEND _grouped "zz_test_group([==[${_suite}.*]==] [==[${_filter}]==])\n")
    endif()
  endforeach()
endif()

if(GROUPING STREQUAL "program" AND _program_shared GREATER 0)
  set(_filter "*")
  if(_program_own)
    list(JOIN _program_own ":" _minus)
    set(_filter "*-${_minus}")
  endif()
  string(APPEND _grouped "zz_test_group([==[${PROGRAM}]==] [==[${_filter}]==])\n")
endif()

file(WRITE "${OUT}_grouped.cmake" "${_grouped}")
file(WRITE "${OUT}_each.cmake" "${_each}")
