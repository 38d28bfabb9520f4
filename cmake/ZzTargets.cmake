# Helpers shared by every subsystem folder.
#
# zz_add_library(<target> [DEPS ...] [PKG ...])
#   One static library per subsystem folder, from the folder's *.cpp files
#   (not recursive). A folder without sources yet becomes an INTERFACE target so
#   that dependants can link it already.
#
# zz_add_tests(<target> [DEPS ...])
#   Tests beside the code in tests/. Files are grouped by name suffix:
#     *_test.cpp          plain tests
#     *_threads_test.cpp  tests that start threads or processes (label "threads")
#     *_gui_test.cpp      tests that need a display (label "gui", run under xvfb-run)
#   Each group becomes one executable registered with gtest_discover_tests.

function(zz_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

function(_zz_test_exe name label files support deps)
  if(NOT files)
    return()
  endif()
  add_executable(${name} ${files} ${support})
  target_link_libraries(${name} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Tests find the source and build trees through testbed/TestPaths.h (or the
  # ZZ_SOURCE_DIR / ZZ_TEST_BINARY_DIR variables set below).
  target_link_libraries(${name} PRIVATE zz_testbed)
  if(label)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
  # The environment is a list property, and its separators do not survive the
  # list expansions inside gtest_discover_tests. So it is set by a CTest include
  # file of our own that runs after the discovered tests were added (their
  # names are in <name>_TESTS by then).
  set(_env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${_env_file}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==["
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp;"
    "UBSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/ubsan.supp:print_stacktrace=1:halt_on_error=1;"
    "ZZ_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};"
    "ZZ_SOURCE_DIR=${PROJECT_SOURCE_DIR}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_env_file})
endfunction()

function(zz_add_tests target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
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
  _zz_test_exe(${target}_tests "" "${_plain}" "${_support}" "${_deps}")
  _zz_test_exe(${target}_threads_tests "threads" "${_threads}" "${_support}" "${_deps}")
  _zz_test_exe(${target}_gui_tests "gui" "${_gui}" "${_support}" "${_deps}")
endfunction()
