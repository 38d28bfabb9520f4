// Operating-system facts: bitness, version texts, comparison, translation state.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include "core/OSFacts.h"
#include "core/tests/support/FakeSystemFacts.h"
#include "platform/tests/support/TempRoot.h"

namespace {

using zevozo::OSVersion;
using zevozo::testing::FakeSystemFacts;

TEST(OSFactsTest, BitnessFromTheMachineName) {
  // A name means 32 bits when it is "i", one character and "86". "i86" is one character too short
  // for that and "i7860" one too long, so both give 64.
  struct Case {
    const char* machine;
    int bitness;
  } cases[] = {{"i386", 32}, {"i686", 32}, {"x86_64", 64}, {"aarch64", 64}, {"i86", 64},
               {"i7860", 64}};
  FakeSystemFacts facts;
  for (const Case& c : cases) {
    facts.machine = c.machine;
    int bitness = 0;
    ASSERT_TRUE(zevozo::GetCurrentOSBitness(facts, bitness));
    EXPECT_EQ(bitness, c.bitness) << c.machine;
  }
  facts.failMachine = true;
  // 7 is no possible bitness, so finding it again shows that a failed call leaves the output
  // alone.
  int bitness = 7;
  EXPECT_FALSE(zevozo::GetCurrentOSBitness(facts, bitness));
  EXPECT_EQ(bitness, 7);

  // Both names answer for this machine.
  int a = 0, b = 0;
  ASSERT_TRUE(zevozo::GetCurrentOSBitness(a));
  ASSERT_TRUE(zevozo::GetOSBitness(b));
  EXPECT_EQ(a, b);
}

TEST(OSFactsTest, VersionTextsAreParsedFromTheFront) {
  // Up to three numbers are read from the front, and reading stops at the first thing that does
  // not fit. "6.1.0-18-amd64" gives 6.1.0, a fourth number is ignored, and "12..3" stops at the
  // empty part and gives 12.0.0. A text that does not begin with a digit is refused.
  struct Case {
    const char* text;
    bool ok;
    OSVersion v;
  } cases[] = {
      {"14.2.1", true, {14, 2, 1}},
      {"11", true, {11, 0, 0}},
      {"10.15", true, {10, 15, 0}},
      {"6.1.0-18-amd64", true, {6, 1, 0}},
      {"6.8.12+deb13", true, {6, 8, 12}},
      {"13.6.4.7", true, {13, 6, 4}},
      {"12..3", true, {12, 0, 0}},
      {"", false, {}},
      {"v14.2", false, {}},
      {"-1.2.3", false, {}},
  };
  for (const Case& c : cases) {
    // Filled with 99 so that parts missing from the text must really be written as 0: "11" has to
    // give 11.0.0, not 11.99.99.
    OSVersion v{99, 99, 99};
    EXPECT_EQ(zevozo::ParseOSVersionText(c.text, v), c.ok) << c.text;
    // For a refused text nothing is checked about the contents of the output.
    if (!c.ok) continue;
    EXPECT_EQ(v.major, c.v.major) << c.text;
    EXPECT_EQ(v.minor, c.v.minor) << c.text;
    EXPECT_EQ(v.patch, c.v.patch) << c.text;
  }
}

TEST(OSFactsTest, TextFormsAndComparison) {
  std::string text, name;
  OSVersion v{10, 15, 7};
  EXPECT_TRUE(zevozo::GetOSVersionStringFromOSVersion(v, text));
  EXPECT_TRUE(zevozo::GetCurrentOSName(v, name));
  EXPECT_EQ(text, "10.15.7");
  EXPECT_EQ(name, "Mac OS 10.15.7");

  // The first part that differs decides, from left to right: 10 against 11 gives -1 although 15 is
  // greater than 0.
  EXPECT_EQ(zevozo::CompareOSVersions({10, 15, 7}, {11, 0, 0}), -1);
  EXPECT_EQ(zevozo::CompareOSVersions({11, 2, 1}, {11, 2, 1}), 0);
  EXPECT_EQ(zevozo::CompareOSVersions({11, 2, 1}, {11, 1, 9}), 1);
  EXPECT_EQ(zevozo::CompareOSVersions({10, 12, 0}, {10, 12, 1}), -1);
}

TEST(OSFactsTest, VersionStringWithAndWithoutBitness) {
  // Unchanged, the fake reports version 14.2.1 and a 64-bit machine, which the expected texts rely
  // on.
  FakeSystemFacts facts;
  std::string text;
  ASSERT_TRUE(zevozo::GetCurrentOSVersionString(facts, text, false));
  EXPECT_EQ(text, "14.2.1");
  ASSERT_TRUE(zevozo::GetCurrentOSVersionString(facts, text, true));
  EXPECT_EQ(text, "14.2.1:64");

  facts.failMachine = true;
  // Emptied so that the version found after the failure must come from this call and not from the
  // one before.
  text.clear();
  EXPECT_FALSE(zevozo::GetCurrentOSVersionString(facts, text, true));
  EXPECT_EQ(text, "14.2.1");  // the version stays in the text

  // When the version itself cannot be read, the call fails before it writes anything, so the old
  // text stays.
  facts.failOsVersion = true;
  text = "untouched";
  EXPECT_FALSE(zevozo::GetCurrentOSVersionString(facts, text, false));
  EXPECT_EQ(text, "untouched");
  OSVersion v{1, 2, 3};
  EXPECT_FALSE(zevozo::GetCurrentOSVersion(facts, v));
  EXPECT_EQ(v.major, 1);
}

TEST(OSFactsTest, TranslationStateFromTheControl) {
  // Each row holds the return code, the value read and the expected state. State 2 needs both a
  // return code of 0 and a value of exactly 1. A value of 5 gives 1, and after EIO the value 1 is
  // not believed.
  struct Case {
    int rc, value, state;
  } cases[] = {{ENOENT, 0, 1}, {0, 0, 1}, {0, 1, 2}, {0, 5, 1}, {EIO, 1, 1}};
  FakeSystemFacts facts;
  for (const Case& c : cases) {
    facts.translatedRc = c.rc;
    facts.translatedValue = c.value;
    // 0 is not among the expected states, so the call must have written its result.
    int state = 0;
    EXPECT_TRUE(zevozo::GetProcessTranslationState(facts, state));
    EXPECT_EQ(state, c.state) << c.rc << " " << c.value;
  }
  // Linux has no translation control: this process is native.
  EXPECT_EQ(zevozo::GetCachedProcessTranslationState(), zevozo::kProcessNative);
}

// Where the machine's own version comes from, in order.
TEST(OSFactsTest, MachineVersionFromOverridePlistOrKernel) {
  zztest::TempRoot root;
  // The variable outranks the other sources, so one inherited from the environment would hide the
  // kernel version.
  unsetenv("ZADARIZIZO_OS_VERSION");
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  OSVersion kernel;
  // The kernel's release may carry a suffix, which the parser drops, so the comparison covers the
  // three numbers.
  ASSERT_TRUE(zevozo::ParseOSVersionText(u.release, kernel));
  OSVersion v;
  ASSERT_TRUE(zevozo::GetCurrentOSVersion(v));
  EXPECT_EQ(zevozo::CompareOSVersions(v, kernel), 0);

  // Once this file exists it wins over the kernel. The same call now gives another answer, so the
  // version must be read anew and not kept from the first call.
  root.write("System/Library/CoreServices/SystemVersion.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
             "<key>ProductName</key><string>macOS</string>"
             "<key>ProductVersion</key><string>13.6.4</string></dict></plist>");
  ASSERT_TRUE(zevozo::GetCurrentOSVersion(v));
  EXPECT_EQ(zevozo::CompareOSVersions(v, {13, 6, 4}), 0);

  // The plist is still in place, so getting 10.15.7 and not 13.6.4 shows that the variable comes
  // first.
  setenv("ZADARIZIZO_OS_VERSION", "10.15.7", 1);
  std::string text;
  ASSERT_TRUE(zevozo::GetCurrentOSVersionString(text, false));
  unsetenv("ZADARIZIZO_OS_VERSION");
  EXPECT_EQ(text, "10.15.7");
}

}  // namespace
