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
# WORKDIR (the tests' working folder), SOURCES (the program's plain test
# sources), THREADS_SOURCES (its threaded test sources), GROUPING (of the plain
# tests: suite or program) and PROGRAM (the program's name).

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
foreach(_src IN LISTS SOURCES THREADS_SOURCES)
  file(STRINGS "${_src}" _marker REGEX "^// One process per test:" LIMIT_COUNT 1)
  if(_marker)
    get_filename_component(_name "${_src}" NAME)
    list(APPEND _own_files "${_name}")
  endif()
endforeach()
# Sources of threaded tests: their entries are labelled "threads" and always
# run one process per suite.
set(_threads_files "")
foreach(_src IN LISTS THREADS_SOURCES)
  get_filename_component(_name "${_src}" NAME)
  list(APPEND _threads_files "${_name}")
endforeach()

set(_grouped "")
set(_each "")
set(_program_own "")
set(_program_shared 0)
# What the program-wide entry of the plain tests leaves to other entries.
set(_program_minus "")
string(JSON _suites LENGTH "${_list}" testsuites)
if(_suites GREATER 0)
  math(EXPR _last_suite "${_suites} - 1")
  foreach(_s RANGE ${_last_suite})
    # Each GET parses the text it is given: the suite's and then the test's
    # own object are cut out once, so that the listing is not parsed whole
    # for every test.
    string(JSON _suite_json GET "${_list}" testsuites ${_s})
    string(JSON _suite GET "${_suite_json}" name)
    string(JSON _count LENGTH "${_suite_json}" testsuite)
    math(EXPR _last "${_count} - 1")
    set(_own "")
    set(_plain "")
    set(_threads "")
    set(_any_plain 0)
    set(_any_threads 0)
    foreach(_t RANGE ${_last})
      string(JSON _test_json GET "${_suite_json}" testsuite ${_t})
      string(JSON _test GET "${_test_json}" name)
      string(JSON _file GET "${_test_json}" file)
      get_filename_component(_file "${_file}" NAME)
      set(_full "${_suite}.${_test}")
      set(_kind "")
      if(_file IN_LIST _threads_files)
        set(_kind "threads")
        set(_any_threads 1)
      else()
        set(_any_plain 1)
      endif()
      set(_entry "zz_test([==[${_full}]==] [==[${_full}]==] \"${_kind}\")\n")
      string(APPEND _each "${_entry}")
      if(_file IN_LIST _own_files)
        list(APPEND _own "${_full}")
        string(APPEND _grouped "${_entry}")
      elseif(NOT _test MATCHES "^DISABLED_")
        if(_kind STREQUAL "threads")
          list(APPEND _threads "${_full}")
        else()
          list(APPEND _plain "${_full}")
        endif()
      endif()
    endforeach()
    list(APPEND _program_own ${_own})
    list(LENGTH _plain _shared)
    math(EXPR _program_shared "${_program_shared} + ${_shared}")
    # A suite's entry runs "Suite.*" less its tests that run elsewhere; a suite
    # with tests of both kinds names its tests one by one.
    set(_mixed 0)
    if(_any_plain AND _any_threads)
      set(_mixed 1)
    endif()
    set(_suite_filter "${_suite}.*")
    if(_own)
      list(JOIN _own ":" _minus)
      string(APPEND _suite_filter "-${_minus}")
    endif()
    if(_threads)
      if(_mixed)
        list(JOIN _threads ":" _filter)
        # The suite's plain tests have an entry of that name only when the
        # plain tests run one process per suite.
        set(_name "${_suite}.*")
        if(NOT GROUPING STREQUAL "program")
          set(_name "${_suite}.* (threads)")
        endif()
      else()
        set(_filter "${_suite_filter}")
        set(_name "${_suite}.*")
      endif()
      string(APPEND _grouped "zz_test_group([==[${_name}]==] [==[${_filter}]==] threads)\n")
    endif()
    if(_any_threads)
      if(_mixed)
        list(APPEND _program_minus ${_threads})
      else()
        list(APPEND _program_minus "${_suite}.*")
      endif()
    endif()
    if(_plain AND NOT GROUPING STREQUAL "program")
      if(_mixed)
        list(JOIN _plain ":" _filter)
      else()
        set(_filter "${_suite_filter}")
      endif()
      string(APPEND _grouped "zz_test_group([==[${_suite}.*]==] [==[${_filter}]==] \"\")\n")
    endif()
  endforeach()
endif()

if(GROUPING STREQUAL "program" AND _program_shared GREATER 0)
  set(_filter "*")
  list(APPEND _program_minus ${_program_own})
  if(_program_minus)
    list(JOIN _program_minus ":" _minus)
    set(_filter "*-${_minus}")
  endif()
  string(APPEND _grouped "zz_test_group([==[${PROGRAM}]==] [==[${_filter}]==] \"\")\n")
endif()

file(WRITE "${OUT}_grouped.cmake" "${_grouped}")
file(WRITE "${OUT}_each.cmake" "${_each}")
