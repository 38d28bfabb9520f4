// What ctest and scripts/test.sh give every test program, for a program run by
// hand (./build/asan/ui/zz_ui_gui_tests): the sanitizers' suppressions of the
// system libraries' faults (scripts/*.supp), for the program itself through
// the sanitizers' default-option hooks and for the programs it starts through
// the environment; in a gui test program, the display settings of the gui
// tests (cmake/ZzTargets.cmake says why). A setting that the environment
// already has wins, so a run under ctest is as before.
// Compiled into each test program (not into the testbed library, from which
// the linker would take it only by chance).

#include <stdlib.h>

#define ZZ_TEST_SUPPRESSIONS(name) "suppressions=" ZZ_TEST_PROGRAM_SOURCE_DIR "/scripts/" name

namespace {

constexpr char kTestProgramLsanOptions[] = ZZ_TEST_SUPPRESSIONS("lsan.supp");
constexpr char kTestProgramUbsanOptions[] =
    ZZ_TEST_SUPPRESSIONS("ubsan.supp") ":print_stacktrace=1:halt_on_error=1";
constexpr char kTestProgramTsanOptions[] =
    ZZ_TEST_SUPPRESSIONS("tsan.supp") ":halt_on_error=1:second_deadlock_stack=1";

struct TestProgramEnvironment {
  TestProgramEnvironment() {
    ::setenv("LSAN_OPTIONS", kTestProgramLsanOptions, 0);
    ::setenv("UBSAN_OPTIONS", kTestProgramUbsanOptions, 0);
    ::setenv("TSAN_OPTIONS", kTestProgramTsanOptions, 0);
#ifdef ZZ_GUI_TEST_PROGRAM
    ::setenv("NO_AT_BRIDGE", "1", 0);
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
#endif
  }
};

const TestProgramEnvironment kTestProgramEnvironment;

}  // namespace

// Read by the sanitizer runtimes when the program starts, before the
// environment's settings, which then override them.
extern "C" {
__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return kTestProgramLsanOptions;
}
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return kTestProgramUbsanOptions;
}
__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return kTestProgramTsanOptions;
}
}
