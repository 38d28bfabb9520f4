# Helpers shared by every subsystem folder.
#
# zz_add_library(<target> [FOLDERS ...] [DEPS ...])
#   One static library per subsystem folder, from the folder's *.cpp files
#   (not recursive); FOLDERS names the sub-folders of a subsystem whose code
#   forms one target ("platform identity"), instead of the folder itself. A
#   folder without sources yet becomes an INTERFACE target so that dependants
#   can link it already.
#
# zz_add_tests(<target> [FOLDER <sub-folder>] [NAME <program prefix>] [PROCESS_PER_SUITE]
#              [DEPS ...])
#   Tests beside the code in tests/ (or <sub-folder>/tests/, in programs named
#   <program prefix>_tests ...; the prefix defaults to the target). Files are
#   grouped by name suffix:
#     *_test.cpp          plain tests
#     *_threads_test.cpp  tests that start threads or processes (label "threads")
#     *_gui_test.cpp      tests that need a display (label "gui", run under xvfb-run)
#   The plain and the threaded tests form one executable (<prefix>_tests),
#   except in the ThreadSanitizer tree, which builds the threaded ones alone
#   (<prefix>_threads_tests); the gui tests form one of their own. CTest runs
#   the plain tests of a program in one process (an entry named after the
#   program), the threaded and gui tests in one process per test suite
#   (entries named "Suite.*"): those wait on peers and timers, and their
#   suites overlap in parallel processes. With
#   PROCESS_PER_SUITE the plain tests too get one process per suite, for a
#   library that keeps process-wide state (a shutdown, a shared instance).
#   Tests of a source file with a line starting "// One process per test:"
#   get one process per test (entries "Suite.Test").
#   With ZZ_TEST_EACH=1 in the environment of ctest every test gets an entry
#   and a process of its own ("Suite.Test"), the way a regex picks single tests.

# ZZ_PRECOMPILED_HEADERS (option, top-level CMakeLists.txt; the scripts' builds
# turn it on) precompiles the following.
# The standard-library headers behind most of the compile time of every source
# file, and GoogleTest for the tests. One header is built per kind and shared:
# libraries (position-independent code) reuse the one of zz_pch_library, test
# programs the one of zz_pch_tests, so the
# two never mix compile flags. Neither target is built for itself: a target
# that reuses one depends on it.
set(ZZ_PCH_STD
  algorithm atomic cerrno chrono condition_variable cstdint cstdio cstdlib cstring
  filesystem fstream functional map memory mutex optional set sstream string
  system_error thread utility vector fcntl.h sys/stat.h unistd.h)
set(ZZ_PCH_TESTS ${ZZ_PCH_STD} random gtest/gtest.h)
# For C++ sources only: <name> inside a generator expression.
list(TRANSFORM ZZ_PCH_STD REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
list(TRANSFORM ZZ_PCH_TESTS REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
if(ZZ_PRECOMPILED_HEADERS)
  set(_zz_pch_dir ${PROJECT_BINARY_DIR}/pch)
  # Written only when their text changes: a source rewritten at every
  # configure is newer than its object, and the precompiled header built with
  # it (and all that reuses it) would be built again each time.
  file(CONFIGURE OUTPUT ${_zz_pch_dir}/library.cpp
       CONTENT "// Owner of the libraries' precompiled header.\n" @ONLY)
  file(CONFIGURE OUTPUT ${_zz_pch_dir}/tests.cpp CONTENT "int main() { return 0; }\n" @ONLY)
  add_library(zz_pch_library STATIC EXCLUDE_FROM_ALL ${_zz_pch_dir}/library.cpp)
  target_precompile_headers(zz_pch_library PRIVATE ${ZZ_PCH_STD})
  add_executable(zz_pch_tests EXCLUDE_FROM_ALL ${_zz_pch_dir}/tests.cpp)
  target_link_libraries(zz_pch_tests PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(zz_pch_tests PRIVATE ${ZZ_PCH_TESTS})
  target_compile_options(zz_pch_tests PRIVATE ${ZZ_TEST_COMPILE_OPTIONS})
endif()

function(_zz_use_pch target kind)
  if(ZZ_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM zz_pch_${kind})
  endif()
endfunction()

function(zz_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;FOLDERS" ${ARGN})
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS .)
  endif()
  set(_srcs)
  foreach(_folder IN LISTS ARG_FOLDERS)
    file(GLOB _folder_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/*.c)
    list(APPEND _srcs ${_folder_srcs})
  endforeach()
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    _zz_use_pch(${target} library)
    if(ZZ_UNITY_BUILD)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                                 UNITY_BUILD_BATCH_SIZE ${ZZ_UNITY_BATCH_SIZE})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# threads_files: threaded tests compiled into the same program (their entries
# get the label "threads"), for a program that holds both kinds.
function(_zz_test_exe name label files threads_files support deps grouping)
  if(NOT files AND NOT threads_files)
    return()
  endif()
  # The settings ctest gives a test program, for a run by hand (see the file).
  # Compiled on its own, with definitions of its own: the program's unity
  # batches and other sources keep their flags.
  set(_defaults ${PROJECT_SOURCE_DIR}/testbed/program/TestProgramDefaults.cpp)
  add_executable(${name} ${files} ${threads_files} ${support} ${_defaults})
  set_source_files_properties(${_defaults} PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON
    SKIP_PRECOMPILE_HEADERS ON
    COMPILE_DEFINITIONS "ZZ_TEST_PROGRAM_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\";$<$<BOOL:$<TARGET_PROPERTY:ZZ_GUI_TEST_PROGRAM>>:ZZ_GUI_TEST_PROGRAM=1>")
  if(label STREQUAL "gui")
    set_target_properties(${name} PROPERTIES ZZ_GUI_TEST_PROGRAM ON)
    set_property(GLOBAL APPEND PROPERTY ZZ_GUI_TEST_PROGRAMS ${name})
  endif()
  if(label STREQUAL "threads" OR threads_files)
    set_property(GLOBAL APPEND PROPERTY ZZ_THREADS_TEST_PROGRAMS ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ZZ_TEST_COMPILE_OPTIONS})
  _zz_use_pch(${name} tests)
  if(ZZ_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZZ_UNITY_BATCH_SIZE})
  endif()
  # Tests find the source and build trees through testbed/TestPaths.h (or the
  # ZZ_SOURCE_DIR / ZZ_TEST_BINARY_DIR variables set below).
  target_link_libraries(${name} PRIVATE zz_testbed)

  # The CTest entries are written once the program is built (its test list),
  # and chosen from when ctest reads this folder (ZzCTestEntries.cmake).
  set(_prefix ${CMAKE_CURRENT_BINARY_DIR}/${name}_ctest)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${name}> -D OUT=${_prefix}
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} "-D SOURCES=${files}"
            "-D THREADS_SOURCES=${threads_files}"
            -D GROUPING=${grouping} -D PROGRAM=${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/ZzTestList.cmake
    VERBATIM)
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  # Without a session bus, GTK's accessibility bridge has D-Bus fork a helper
  # that allocates memory before it execs. In a sanitized program whose other
  # threads may hold the sanitizer allocator's lock at that moment, the forked
  # process then spins on that lock for ever, and the program waits for it.
  # The tests need no accessibility bus.
  # Under Xvfb there is no graphics processor: the web engine's GPU rendering
  # and accelerated compositing would run on Mesa's software rasterizer, which
  # took about a quarter of the gui tests' CPU time. The engine's own CPU
  # rendering draws the same pages for less.
  set(_extra_env "")
  if(label STREQUAL "gui")
    set(_extra_env "NO_AT_BRIDGE=1;WEBKIT_SKIA_ENABLE_CPU_RENDERING=1;WEBKIT_DISABLE_COMPOSITING_MODE=1;")
  endif()
  string(CONCAT _content
    "set(_zz_program [==[${name}]==])\n"
    "set(_zz_exe [==[$<TARGET_FILE:${name}>]==])\n"
    "set(_zz_entries [==[${_prefix}]==])\n"
    "set(_zz_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "set(_zz_labels [==[${label}]==])\n"
    "set(_zz_environment [==["
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp;"
    "UBSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/ubsan.supp:print_stacktrace=1:halt_on_error=1;"
    "${_extra_env}"
    "ZZ_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};"
    "ZZ_SOURCE_DIR=${PROJECT_SOURCE_DIR}]==])\n"
    "include([==[${PROJECT_SOURCE_DIR}/cmake/ZzCTestEntries.cmake]==])\n")
  file(GENERATE OUTPUT ${_include} CONTENT "${_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

function(zz_add_tests target)
  cmake_parse_arguments(ARG "PROCESS_PER_SUITE" "FOLDER;NAME" "DEPS" ${ARGN})
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(ARG_FOLDER)
    set(_dir ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER}/tests)
  endif()
  set(_name ${target})
  if(ARG_NAME)
    set(_name ${ARG_NAME})
  endif()
  file(GLOB _all CONFIGURE_DEPENDS ${_dir}/*_test.cpp)
  file(GLOB _threads CONFIGURE_DEPENDS ${_dir}/*_threads_test.cpp)
  file(GLOB _gui CONFIGURE_DEPENDS ${_dir}/*_gui_test.cpp)
  set(_plain ${_all})
  if(_threads)
    list(REMOVE_ITEM _plain ${_threads})
  endif()
  if(_gui)
    list(REMOVE_ITEM _plain ${_gui})
  endif()
  file(GLOB _support CONFIGURE_DEPENDS ${_dir}/support/*.cpp)
  set(_deps ${target} ${ARG_DEPS})
  set(_plain_grouping program)
  if(ARG_PROCESS_PER_SUITE)
    set(_plain_grouping suite)
  endif()
  if(ZZ_SANITIZE STREQUAL "thread")
    # The ThreadSanitizer tree builds the threaded tests alone (zz_threads_tests).
    _zz_test_exe(${_name}_tests "" "${_plain}" "" "${_support}" "${_deps}" ${_plain_grouping})
    _zz_test_exe(${_name}_threads_tests "threads" "" "${_threads}" "${_support}" "${_deps}" suite)
  else()
    # Elsewhere the plain and the threaded tests form one program: the headers
    # and template instances they share compile once, and the program links
    # once. Their entries stay as they were (the threaded ones labelled
    # "threads", one process per suite); <prefix>_threads_tests is then a
    # target that the program depends on, for the dependencies that folders
    # give the threaded tests.
    _zz_test_exe(${_name}_tests "" "${_plain}" "${_threads}" "${_support}" "${_deps}" ${_plain_grouping})
    if(_threads)
      add_custom_target(${_name}_threads_tests)
      add_dependencies(${_name}_tests ${_name}_threads_tests)
    endif()
  endif()
  _zz_test_exe(${_name}_gui_tests "gui" "${_gui}" "" "${_support}" "${_deps}" suite)
endfunction()

# zz_threads_program(<var> <program prefix>): the target that holds the
# threaded tests of a zz_add_tests prefix: <prefix>_threads_tests in the
# ThreadSanitizer tree, <prefix>_tests elsewhere; "" when there are none.
# (add_dependencies may name <prefix>_threads_tests in every tree.)
function(zz_threads_program var prefix)
  set(_program ${prefix}_tests)
  if(ZZ_SANITIZE STREQUAL "thread")
    set(_program ${prefix}_threads_tests)
  endif()
  if(TARGET ${prefix}_threads_tests AND TARGET ${_program})
    set(${var} ${_program} PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()
