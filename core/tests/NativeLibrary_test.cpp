/*
 * Takes a library loader through its states: empty, failed load, loaded, unloaded, loaded again
 * and destroyed. Both test libraries export a function f that returns 1 in "a" and 2 in "b", so
 * calling it shows which one is in use. Whether a library is really in the process is asked of the
 * dynamic loader itself.
 */
#include "core/NativeLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/tests/support/LogCapture.h"
#include "testbed/TestPaths.h"

using zevozo::NativeLibrary;
using zevozo::testing::LogCapture;

namespace {

using FunctionF = int (*)();

std::string testLibrary(const char* which) {
  return zztestbed::BinaryDir() + "/core/tests/libs/native_library_" + which + ".so";
}

// Whether the process still has the library mapped (without loading it).
bool isMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  // A successful dlopen with RTLD_NOLOAD still adds a reference. Without this close the check
  // itself would keep the library mapped.
  dlclose(handle);
  return true;
}

// Gives -1 when there is no symbol, which neither library returns.
int callF(const NativeLibrary& library) {
  auto f = reinterpret_cast<FunctionF>(library.getSymbol("f"));
  return f ? f() : -1;
}

TEST(NativeLibraryTest, EmptyObject) {
  NativeLibrary library;
  EXPECT_FALSE(library.isLoaded());
  EXPECT_EQ(library.getSymbol("f"), nullptr);
  EXPECT_FALSE(library.unload());
}

TEST(NativeLibraryTest, FailedLoadLogsLoaderErrorAndAllowsLaterLoad) {
  LogCapture capture;
  NativeLibrary library;
  const std::string missing = testLibrary("missing");
  EXPECT_FALSE(library.load(missing));
  EXPECT_FALSE(library.isLoaded());
  // An empty path counts as a failed load and is logged with an error text of its own.
  EXPECT_FALSE(library.load(""));
  EXPECT_FALSE(library.isLoaded());

  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 40);
  EXPECT_EQ(lines[0].component, "NativeLibrary");
  const std::string prefix = "Unable to load library at path: " + missing + ". Error: ";
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(lines[0].message.rfind(prefix, 0), 0u) << lines[0].message;
  EXPECT_NE(lines[0].message.find("No such file or directory"), std::string::npos)
      << lines[0].message;
  EXPECT_EQ(lines[1].message, "Unable to load library at path: . Error: empty path");

  ASSERT_TRUE(library.load(testLibrary("a")));
  EXPECT_EQ(callF(library), 1);
}

TEST(NativeLibraryTest, SecondLoadKeepsTheFirstLibrary) {
  NativeLibrary library;
  ASSERT_TRUE(library.load(testLibrary("a")));
  // Reports success although "b" is not loaded, so true does not mean that the requested path is
  // the one in use.
  EXPECT_TRUE(library.load(testLibrary("b")));
  EXPECT_EQ(callF(library), 1);
  EXPECT_FALSE(isMapped(testLibrary("b")));
  EXPECT_EQ(library.getSymbol("no_such_symbol"), nullptr);
  EXPECT_EQ(library.getSymbol(nullptr), nullptr);

  // Switching takes an unload first.
  ASSERT_TRUE(library.unload());
  EXPECT_FALSE(library.isLoaded());
  EXPECT_EQ(library.getSymbol("f"), nullptr);
  EXPECT_FALSE(isMapped(testLibrary("a")));
  ASSERT_TRUE(library.load(testLibrary("b")));
  EXPECT_EQ(callF(library), 2);
}

TEST(NativeLibraryTest, DestructionClosesTheLibrary) {
  const std::string path = testLibrary("b");
  {
    // The inner scope runs the destructor before the last check, with no call to unload.
    NativeLibrary library;
    ASSERT_TRUE(library.load(path));
    EXPECT_TRUE(isMapped(path));
  }
  EXPECT_FALSE(isMapped(path));
}

}  // namespace
