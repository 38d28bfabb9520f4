# Read by ctest, once per test program (the include file that zz_add_tests
# writes sets _zz_program, _zz_exe, _zz_entries, _zz_workdir, _zz_labels and
# _zz_environment first). Adds the program's entries that ZzTestList.cmake
# wrote after the build: one per suite, or with ZZ_TEST_EACH=1 in the
# environment one per test.

set(_zz_added "")
set(_zz_threads_added "")

# One test in a process of its own; a third argument "threads" marks a
# threaded test.
function(zz_test name test)
  add_test("${name}" "${_zz_exe}" "--gtest_filter=${test}")
  # A test that skips itself is reported as not run, the way CTest counts it.
  set_tests_properties("${name}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(test MATCHES "\\.DISABLED_|^DISABLED_")
    set_tests_properties("${name}" PROPERTIES DISABLED TRUE)
  endif()
  set(_zz_added ${_zz_added} "${name}" PARENT_SCOPE)
  if("${ARGV2}" STREQUAL "threads")
    set(_zz_threads_added ${_zz_threads_added} "${name}" PARENT_SCOPE)
  endif()
endfunction()

# The tests of one suite (or of a program) in one process. A suite of the same
# name in another program of this folder gets the program's name in front.
function(zz_test_group name filter)
  list(FIND _zz_group_names "${name}" _taken)
  if(_taken GREATER -1)
    set(name "${_zz_program}:${name}")
  endif()
  set(_zz_group_names ${_zz_group_names} "${name}" PARENT_SCOPE)
  add_test("${name}" "${_zz_exe}" "--gtest_filter=${filter}")
  set(_zz_added ${_zz_added} "${name}" PARENT_SCOPE)
  if("${ARGV2}" STREQUAL "threads")
    set(_zz_threads_added ${_zz_threads_added} "${name}" PARENT_SCOPE)
  endif()
endfunction()

if("$ENV{ZZ_TEST_EACH}")
  set(_zz_file "${_zz_entries}_each.cmake")
else()
  set(_zz_file "${_zz_entries}_grouped.cmake")
endif()
if(EXISTS "${_zz_file}")
  include("${_zz_file}")
else()
  # Not built yet: an entry that fails, as gtest_discover_tests does.
  add_test("${_zz_program}_NOT_BUILT" "${_zz_program}_NOT_BUILT")
  set(_zz_added "${_zz_program}_NOT_BUILT")
endif()
if(_zz_added)
  set_tests_properties(${_zz_added} PROPERTIES
    WORKING_DIRECTORY "${_zz_workdir}"
    ENVIRONMENT "${_zz_environment}")
  if(_zz_labels)
    set_tests_properties(${_zz_added} PROPERTIES LABELS "${_zz_labels}")
  endif()
  if(_zz_threads_added)
    set(_zz_threads_labels ${_zz_labels})
    list(APPEND _zz_threads_labels threads)
    list(REMOVE_DUPLICATES _zz_threads_labels)
    set_tests_properties(${_zz_threads_added} PROPERTIES LABELS "${_zz_threads_labels}")
  endif()
endif()
