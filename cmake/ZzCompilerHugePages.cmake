# Transparent huge pages for the compiler and the linker (ZZ_COMPILER_HUGE_PAGES).
#
# A launcher in front of every compile and link sets, for that tool alone:
#   LD_PRELOAD     a small library (cmake/tools/huge_pages_preload.c) that asks
#                  for huge pages on the tool's own large anonymous mappings,
#                  where GCC keeps its garbage-collected heap;
#   GLIBC_TUNABLES glibc.malloc.hugetlb=1, the same for malloc's heap.
# Together they cut the page faults of a large unity file from about 420,000
# to about 27,000, and a clean two-core sanitized build from about 615 to 520
# CPU seconds when measured side by side with the old build (alone, on an
# idle machine, the gain was smaller; docs/ci.md says how CI is measured).
# Programs the build runs (the test listing, the code generators) get
# neither: a sanitized program refuses a preloaded library.
#
# The launcher is `env`, put before any launcher given in the cache (ccache),
# which then passes the settings on to the compiler. Without huge pages in the
# kernel (enabled=never) the advice is ignored and nothing changes.
#
# Off by default, so that a plain build runs the compiler as it is;
# scripts/test.sh, which CI runs, turns it on.

option(ZZ_COMPILER_HUGE_PAGES "Run the compiler and the linker with transparent huge pages" OFF)

function(_zz_compiler_huge_pages)
  if(NOT ZZ_COMPILER_HUGE_PAGES OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  set(_source ${PROJECT_SOURCE_DIR}/cmake/tools/huge_pages_preload.c)
  set(_library ${PROJECT_BINARY_DIR}/zz_huge_pages_preload.so)
  # Built at configure time, without the tree's flags (a sanitized preload
  # library could not load into the compiler), and again when it changed.
  if(NOT EXISTS ${_library} OR ${_source} IS_NEWER_THAN ${_library})
    execute_process(
      COMMAND ${CMAKE_C_COMPILER} -O2 -shared -fPIC -o ${_library} ${_source}
      RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _rc EQUAL 0)
      message(STATUS "Huge pages for the compiler: off (the preload library did not build: ${_out})")
      file(REMOVE ${_library})
      return()
    endif()
  endif()
  set(_env env "LD_PRELOAD=${_library}" "GLIBC_TUNABLES=glibc.malloc.hugetlb=1")
  # Plain variables: they shadow the cache entries for this configure run
  # only, so that a second run does not put the launcher in twice.
  foreach(_var CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
               CMAKE_C_LINKER_LAUNCHER CMAKE_CXX_LINKER_LAUNCHER)
    set(${_var} ${_env} $CACHE{${_var}} PARENT_SCOPE)
  endforeach()
endfunction()
_zz_compiler_huge_pages()
