// Processor, system version, memory, translation and system-drive facts.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include "platform/CpuFacts.h"
#include "platform/MachineFacts.h"
#include "platform/SystemVersion.h"
#include "platform/tests/support/TempRoot.h"

namespace {

// Cores are counted as distinct pairs of physical id and core id, not as processor entries. Here
// the pairs (0,0), (0,1), (1,0) and (1,1) each occur twice, so eight entries give four cores.
TEST(CpuFactsTest, BrandAndPhysicalCoresFromCpuInfo) {
  // Two packages of two cores with two threads each: eight processors, four cores.
  std::string text;
  int n = 0;
  // The thread loop lies outside the core loop, so the two threads of a core are not neighbours in
  // the text: processors 0 and 2 share package 0, core 0. A parser that compared an entry only
  // with the one before it would count eight.
  for (int pkg = 0; pkg < 2; ++pkg)
    for (int thread = 0; thread < 2; ++thread)
      for (int core = 0; core < 2; ++core) {
        text += "processor\t: " + std::to_string(n++) + "\n";
        // The name differs between packages, so the expected "Test CPU 0" shows that the first
        // model name is the one kept.
        text += "model name\t: Test CPU " + std::to_string(pkg) + " @ 2.00GHz\n";
        text += "physical id\t: " + std::to_string(pkg) + "\n";
        text += "core id\t\t: " + std::to_string(core) + "\n\n";
      }
  zzplatform::CpuFacts facts;
  zzplatform::ParseCpuInfo(text, &facts);
  EXPECT_EQ(facts.brand, "Test CPU 0 @ 2.00GHz");
  EXPECT_EQ(facts.physicalCores, 4);

  // Without core identities nothing is counted (and no brand on this one).
  zzplatform::CpuFacts arm;
  // Two processors are listed here, yet the count stays 0: it means "not known" and must not fall
  // back to the number of processors.
  zzplatform::ParseCpuInfo("processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\n", &arm);
  EXPECT_EQ(arm.brand, "");
  EXPECT_EQ(arm.physicalCores, 0);
}

TEST(CpuFactsTest, FrequencyFromCpufreqWhenThere) {
  zztest::TempRoot root(false);
  // The fields are separated by spaces here and by tabs in the test above; the parser has to trim
  // both.
  std::string info = root.write("cpuinfo", "processor : 0\nmodel name : X\nphysical id : 0\ncore id : 0\n");
  std::string freq = root.write("max_freq", "3600000\n");
  zzplatform::CpuFacts facts;
  ASSERT_EQ(zzplatform::ReadCpuFacts(&facts, info, freq), 0);
  EXPECT_EQ(facts.brand, "X");
  EXPECT_EQ(facts.physicalCores, 1);
  EXPECT_EQ(facts.maxFrequencyKHz, 3600000u);

  // The same facts object still holds 3600000 from the read before, so the 0 shows that a missing
  // frequency file clears the field. It does not make the call fail.
  ASSERT_EQ(zzplatform::ReadCpuFacts(&facts, info, root / "none"), 0);
  EXPECT_EQ(facts.maxFrequencyKHz, 0u);
  // Text that is not a number counts like a missing file: success, with frequency 0.
  root.write("bad_freq", "fast\n");
  ASSERT_EQ(zzplatform::ReadCpuFacts(&facts, info, root / "bad_freq"), 0);
  EXPECT_EQ(facts.maxFrequencyKHz, 0u);
  // The processor file is the required one: without it the call fails even though the frequency
  // file is readable.
  EXPECT_NE(zzplatform::ReadCpuFacts(&facts, root / "none", freq), 0);
}

// Each step adds a source that ranks above the ones before it, so the lower sources are still
// present when the higher one wins.
TEST(SystemVersionTest, OverrideThenPlistThenKernel) {
  zztest::TempRoot root;
  // A value inherited from the caller's environment would win over both other sources and spoil
  // the first two steps.
  unsetenv("ZADARIZIZO_OS_VERSION");
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  std::string text;
  zzplatform::SystemVersionSource source;
  ASSERT_EQ(zzplatform::ReadSystemVersionText(&text, &source), 0);
  EXPECT_EQ(text, u.release);
  EXPECT_EQ(source, zzplatform::SystemVersionSource::kKernelRelease);

  // A property list without the key is passed over.
  const std::string plist = "System/Library/CoreServices/SystemVersion.plist";
  // The file is well formed but has only ProductName, so the reader has to go on to the kernel
  // release instead of failing or returning an empty text.
  root.write(plist, "<plist version=\"1.0\"><dict><key>ProductName</key><string>macOS</string></dict></plist>");
  ASSERT_EQ(zzplatform::ReadSystemVersionText(&text, &source), 0);
  EXPECT_EQ(source, zzplatform::SystemVersionSource::kKernelRelease);

  root.write(plist, "<plist version=\"1.0\"><dict><key>ProductVersion</key><string>12.7.1</string></dict></plist>");
  ASSERT_EQ(zzplatform::ReadSystemVersionText(&text, &source), 0);
  EXPECT_EQ(text, "12.7.1");
  EXPECT_EQ(source, zzplatform::SystemVersionSource::kVersionPlist);

  // The property list with 12.7.1 is still in place, so 11.0.1 can only come from the variable.
  setenv("ZADARIZIZO_OS_VERSION", "11.0.1", 1);
  ASSERT_EQ(zzplatform::ReadSystemVersionText(&text, &source), 0);
  unsetenv("ZADARIZIZO_OS_VERSION");
  EXPECT_EQ(text, "11.0.1");
  EXPECT_EQ(source, zzplatform::SystemVersionSource::kEnvironment);
}

TEST(MachineFactsTest, TranslatedControlOnlyThroughTheSetting) {
  unsetenv("ZADARIZIZO_PROC_TRANSLATED");
  // A value the reader would not produce by itself: it is still 42 after ENOENT, so a caller's
  // default survives when the setting is absent.
  int value = 42;
  EXPECT_EQ(zzplatform::ReadProcessTranslatedControl(&value), ENOENT);
  EXPECT_EQ(value, 42);
  setenv("ZADARIZIZO_PROC_TRANSLATED", "1", 1);
  EXPECT_EQ(zzplatform::ReadProcessTranslatedControl(&value), 0);
  EXPECT_EQ(value, 1);
  // A setting that is present but not a number is an error of its own, EINVAL, and is not taken
  // for an absent one.
  setenv("ZADARIZIZO_PROC_TRANSLATED", "yes", 1);
  EXPECT_EQ(zzplatform::ReadProcessTranslatedControl(&value), EINVAL);
  unsetenv("ZADARIZIZO_PROC_TRANSLATED");
}

// These values come from the machine running the test, so only their presence can be checked, not
// an exact figure.
TEST(MachineFactsTest, MemoryAndMachineName) {
  uint64_t bytes = 0;
  ASSERT_EQ(zzplatform::ReadPhysicalMemoryBytes(&bytes), 0);
  EXPECT_GT(bytes, 0u);
  std::string machine;
  ASSERT_EQ(zzplatform::ReadMachineName(&machine), 0);
  EXPECT_FALSE(machine.empty());
}

TEST(MachineFactsTest, SystemDriveNameFromSettingOrLabel) {
  zztest::TempRoot root;
  // The label's escapes are a backslash, an x and two hex digits: \x20 becomes a space.
  EXPECT_EQ(zzplatform::DecodeUdevLabel("System\\x20Disk"), "System Disk");
  // Only complete escapes are decoded: \x2f becomes a slash, while \xZZ (no hex digits) and the
  // cut-off \x2 at the end stay as they were written.
  EXPECT_EQ(zzplatform::DecodeUdevLabel("a\\x2fb\\xZZ\\x2"), "a/b\\xZZ\\x2");

  unsetenv("ZADARIZIZO_SYSTEM_DRIVE_NAME");
  // A label folder whose entries are not block devices names nothing.
  root.write("by-label/Other", "");
  std::string name = "untouched";
  // The mount table path does not exist either, which shuts off the fallback. Otherwise the mount
  // source would name the drive and hide that the label folder gave no answer.
  EXPECT_EQ(zzplatform::ReadSystemDriveName(&name, root / "by-label", root / "no-mountinfo"), ENOENT);
  EXPECT_EQ(zzplatform::ReadSystemDriveName(&name, root / "no-such-folder", root / "no-mountinfo"), ENOENT);
  EXPECT_EQ(name, "untouched");
  // Without a label the device's mount source names it; this machine's own
  // mount table names the root's file system.
  EXPECT_EQ(zzplatform::ReadSystemDriveName(&name, root / "no-such-folder"), 0);
  EXPECT_NE(name, "untouched");
  EXPECT_FALSE(name.empty());
  // The device is the third field and the source is the second one after the lone dash. The
  // optional fields before the dash vary in number (none in the first row, one in the others), so
  // the source cannot be found by counting from the left.
  const std::string table =
      "26 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "27 26 0:52 / /proc rw shared:5 - proc proc rw\n"
      "28 1 0:61 / / rw master:1 - overlay overlay rw,lowerdir=/a\n";
  // A source that is a path is cut to its last part, /dev/sda1 to sda1; one without a slash, such
  // as overlay, is returned whole.
  EXPECT_EQ(zzplatform::MountSourceOfDevice(table, 8, 1), "sda1");
  EXPECT_EQ(zzplatform::MountSourceOfDevice(table, 0, 61), "overlay");
  // A device with no row gives an empty text.
  EXPECT_EQ(zzplatform::MountSourceOfDevice(table, 9, 9), "");

  // The label folder still has no usable entry, so this name can only come from the setting.
  setenv("ZADARIZIZO_SYSTEM_DRIVE_NAME", "System HD", 1);
  EXPECT_EQ(zzplatform::ReadSystemDriveName(&name, root / "by-label"), 0);
  unsetenv("ZADARIZIZO_SYSTEM_DRIVE_NAME");
  EXPECT_EQ(name, "System HD");
}

}  // namespace
