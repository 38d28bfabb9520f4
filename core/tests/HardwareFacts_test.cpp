// Display report parsing, processor and instruction-set facts, volumes and memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/HardwareFacts.h"
#include "core/OSFacts.h"
#include "core/tests/support/FakeSystemFacts.h"
#include "core/tests/support/LogCapture.h"
#include "platform/DrmDisplays.h"
#include "testbed/TestPaths.h"
#include "core/tests/support/DisplayFixture.h"

namespace {

using zevozo::GpuEntry;
using zevozo::StringMap;
using zevozo::testing::FakeSystemFacts;

using zevozo::testing::displayFixture;

// Lets the expected lists below be written as brace lists of key and value text, so numbers and
// booleans are compared exactly as the parser spells them.
GpuEntry entry(std::initializer_list<std::pair<const std::string, std::string>> items) {
  return GpuEntry(items);
}

TEST(DisplayReportTest, OneEntryPerDisplayWithTheMainOneMarked) {
  std::vector<GpuEntry> gpus;
  // A failed parse ends the test here, since comparing the entries would then say nothing useful.
  ASSERT_TRUE(zevozo::ParseDisplayReport(displayFixture("two-displays-second-main.plist"), gpus));
  // The second display has no resolution of its own: it keeps 0 x 0 even
  // though the display before it had one.
  std::vector<GpuEntry> want = {
      entry({{"gpuModelName", "Test GPU 5500M"}, {"vRAMInMB", "1536"},
             {"widthInPixels", "2560"}, {"heightInPixels", "1600"}, {"isPrimary", "false"}}),
      entry({{"gpuModelName", "Test GPU 5500M"}, {"vRAMInMB", "1536"},
             {"widthInPixels", "0"}, {"heightInPixels", "0"}, {"isPrimary", "true"}}),
      entry({{"gpuModelName", "Test GPU 5500M"}, {"vRAMInMB", "1536"},
             {"widthInPixels", "1920"}, {"heightInPixels", "1080"}, {"isPrimary", "false"}}),
  };
  // Comparing whole vectors pins the order of the displays and the exact key set of each entry, so
  // an extra or missing key fails as surely as a wrong value. The main display keeps its second
  // place and is only marked by "isPrimary".
  EXPECT_EQ(gpus, want);
}

TEST(DisplayReportTest, VideoMemoryFormsAndCardsWithoutDisplays) {
  std::vector<GpuEntry> gpus;
  ASSERT_TRUE(zevozo::ParseDisplayReport(displayFixture("vram-forms.plist"), gpus));
  // A card without a display still gives one entry, with a zero size and not primary. These three
  // keys are shared by every expected entry in this test.
  const GpuEntry noDisplay = {{"widthInPixels", "0"}, {"heightInPixels", "0"}, {"isPrimary", "false"}};
  // Each call works on its own copy of the defaults. insert does not replace a key that is already
  // there, so an extra must not reuse one of the three default keys, or its value would be lost.
  auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> extra) {
    GpuEntry e = noDisplay;
    for (const auto& kv : extra) e.insert(kv);
    return e;
  };
  // The memory values are compared as text: a whole number has no decimals, while a fraction
  // carries six, as in "0.512000". The third entry has no "vRAMInMB" at all, which is different
  // from having it as "0".
  std::vector<GpuEntry> want = {
      with({{"gpuModelName", "Card GB"}, {"vRAMInMB", "2000"}}),
      // Empty "spdisplays_vram" falls back to "_spdisplays_vram".
      with({{"gpuModelName", "Card KB"}, {"vRAMInMB", "0.512000"}}),
      with({{"gpuModelName", "Card three words"}}),
      // Any other unit passes the number through; an empty model is left out.
      with({{"vRAMInMB", "64"}}),
  };
  EXPECT_EQ(gpus, want);
}

TEST(DisplayReportTest, ReportsWithoutCardsAreFailures) {
  struct Case {
    const char* what;
    std::string xml;
  } cases[] = {
      {"no output", ""},
      {"not a property list", "system_profiler: command not found\n"},
      {"empty root array", "<plist version=\"1.0\"><array/></plist>"},
      {"root is no array", "<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>"},
      {"first element without members", displayFixture("empty-first-element.plist")},
      {"empty _items", displayFixture("empty-items.plist")},
  };
  // Each case gets a fresh vector, so the emptiness check proves that the failed parse itself
  // added nothing. The streamed text tells which case broke.
  for (const Case& c : cases) {
    std::vector<GpuEntry> gpus;
    EXPECT_FALSE(zevozo::ParseDisplayReport(c.xml, gpus)) << c.what;
    EXPECT_TRUE(gpus.empty()) << c.what;
  }
}

// Joins both halves of the path: the cards are turned into a property list, which the same parser
// then reads back. A change to the keys on either side shows up here.
TEST(DisplayReportTest, ReadsTheReportMadeFromDrmCards) {
  std::vector<zzplatform::DrmCard> cards(2);
  cards[0].name = "card0";
  cards[0].driver = "amdgpu";
  // 8 << 30 is 8589934592 bytes; divided by 1048576 that gives the "8192" expected below.
  cards[0].vramBytes = 8ull << 30;
  // One card with two connected outputs gives two entries that repeat its model and memory. The
  // mode "2560x1440" is split into width and height, and the empty mode becomes 0 x 0.
  cards[0].connected = {{"DP-1", "2560x1440"}, {"HDMI-A-1", ""}};
  cards[1].name = "card1";
  cards[1].driver = "";
  std::vector<GpuEntry> gpus;
  ASSERT_TRUE(zevozo::ParseDisplayReport(zzplatform::DisplaysPlistFromCards(cards), gpus));
  std::vector<GpuEntry> want = {
      entry({{"gpuModelName", "amdgpu"}, {"vRAMInMB", "8192"}, {"widthInPixels", "2560"},
             {"heightInPixels", "1440"}, {"isPrimary", "false"}}),
      entry({{"gpuModelName", "amdgpu"}, {"vRAMInMB", "8192"}, {"widthInPixels", "0"},
             {"heightInPixels", "0"}, {"isPrimary", "false"}}),
  };
  // A card the kernel tells nothing about has no members and gives no entry.
  EXPECT_EQ(gpus, want);

  // With no cards at all the generated report has nothing to list, and the parser treats that as a
  // failure and not as an empty success.
  gpus.clear();
  EXPECT_FALSE(zevozo::ParseDisplayReport(zzplatform::DisplaysPlistFromCards({}), gpus));
}

TEST(GpuDetailsTest, OpenGLTextIsSetEvenWhenTheReportFails) {
  FakeSystemFacts facts;
  facts.failDisplays = true;
  std::vector<GpuEntry> gpus;
  std::string openGL;
  // The return value follows the display report alone; the OpenGL text is filled in either way.
  EXPECT_FALSE(zevozo::GetGPUDetails(facts, gpus, openGL));
  EXPECT_EQ(openGL, "4");

  // Now the failures are swapped. openGL still holds "4" from the first call, so "0" shows that a
  // failed query overwrites the old text and does not fail the whole call.
  facts.failOpenGL = true;
  facts.failDisplays = false;
  facts.displays = displayFixture("vram-forms.plist");
  EXPECT_TRUE(zevozo::GetGPUDetails(facts, gpus, openGL));
  EXPECT_EQ(openGL, "0");
  EXPECT_EQ(gpus.size(), 4u);
}

TEST(CpuDetailsTest, KeysOnlyForWhatTheMachineReports) {
  FakeSystemFacts facts;
  StringMap details;
  EXPECT_TRUE(zevozo::GetCPUDetails(facts, details));
  EXPECT_EQ(details, (StringMap{{"name", "Test CPU @ 3.20GHz"},
                                {"numberOfCores", "8"},
                                {"frequencyInGHz", "3.20"}}));

  // An empty name and a zero frequency count as not reported, so their keys are left out instead
  // of being stored as "" or "0.00".
  facts.cpu = {"", 4, 0};
  details.clear();
  EXPECT_TRUE(zevozo::GetCPUDetails(facts, details));
  EXPECT_EQ(details, (StringMap{{"numberOfCores", "4"}}));

  // Even a failed processor query returns true. Callers have to look at the map, not the result,
  // to learn whether anything was found.
  facts.failProcessor = true;
  details.clear();
  EXPECT_TRUE(zevozo::GetCPUDetails(facts, details));
  EXPECT_TRUE(details.empty());
}

TEST(SimdDetailsTest, NamesInTableOrderFromTheTestedLeaves) {
  FakeSystemFacts facts;
  facts.setIntelLikeCpuid();
  // Has to exist before the call below, because the log line checked at the end is written during
  // that call.
  zevozo::testing::LogCapture capture;
  std::vector<std::string> names;
  std::string vendor;
  ASSERT_TRUE(zevozo::GetHWSIMDDetails(facts, zevozo::kProcessNative, names, vendor));
  EXPECT_EQ(names, (std::vector<std::string>{"HW_MMX", "HW_SSE", "HW_SSE2", "HW_SSE3", "HW_AVX2",
                                             "HW_x64", "HW_ABM"}));
  EXPECT_EQ(vendor, "GenuineIntel");
  EXPECT_TRUE(capture.contains("Detecting CPU SIMD instructions for Non Arm Architecture"));

  // Highest basic leaf 1: leaf 7 is never consulted, whatever it holds.
  facts.cpuidLeaves[{0, 0}].eax = 1;
  // The key is leaf and subleaf, the value eax, ebx, ecx, edx. Bit 5 of eax here is the
  // AVX512_BF16 flag, set so that its absence from the names can only come from the leaf limit.
  facts.cpuidLeaves[{7, 1}] = {1u << 5, 0, 0, 0};
  names.clear();
  ASSERT_TRUE(zevozo::GetHWSIMDDetails(facts, zevozo::kProcessNative, names, vendor));
  EXPECT_EQ(std::count(names.begin(), names.end(), "HW_AVX2"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "HW_AVX512_BF16"), 0);

  // Leaf 7 subleaf 1 is read once the basic leaves reach 7.
  facts.cpuidLeaves[{0, 0}].eax = 7;
  names.clear();
  // The subleaf entry set above is still in place; only the highest basic leaf has changed, from 1
  // to 7, and that alone makes the name appear.
  ASSERT_TRUE(zevozo::GetHWSIMDDetails(facts, zevozo::kProcessNative, names, vendor));
  EXPECT_EQ(std::count(names.begin(), names.end(), "HW_AVX512_BF16"), 1);
}

TEST(SimdDetailsTest, NoTestableLeafOrTranslatedProcess) {
  FakeSystemFacts facts;
  // The registers are stored as eax, ebx, ecx, edx, but the vendor text is read as ebx, edx, ecx,
  // low byte first: 0x68747541 is "Auth", 0x69746e65 "enti" and 0x444d4163 "cAMD". The zero in eax
  // says that no leaf above 0 exists, so the call fails yet still fills in the vendor.
  facts.cpuidLeaves[{0, 0}] = {0, 0x68747541, 0x444d4163, 0x69746e65};  // "AuthenticAMD"
  std::vector<std::string> names;
  std::string vendor;
  EXPECT_FALSE(zevozo::GetHWSIMDDetails(facts, zevozo::kProcessNative, names, vendor));
  EXPECT_EQ(vendor, "AuthenticAMD");
  EXPECT_TRUE(names.empty());

  facts.failCpuid = true;
  // Cleared so that the empty check below cannot be met or broken by the text of the previous
  // call.
  vendor.clear();
  EXPECT_FALSE(zevozo::GetHWSIMDDetails(facts, zevozo::kProcessNative, names, vendor));
  EXPECT_TRUE(vendor.empty());

  // Created only now, so that the count of exactly one line leaves out whatever the calls above
  // logged.
  zevozo::testing::LogCapture capture;
  facts.failCpuid = false;
  facts.setIntelLikeCpuid();
  // A translated process succeeds with no names and no vendor, although the fake offers usable
  // leaves. True therefore does not promise a filled list.
  EXPECT_TRUE(zevozo::GetHWSIMDDetails(facts, zevozo::kProcessTranslated, names, vendor));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(vendor.empty());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, " Fetching SIMD instructions for Arm Architecture is not supported");
  EXPECT_EQ(lines[0].level, zevozo::kLogInfo);
  EXPECT_EQ(lines[0].component, "HardwareUtils");
}

#if defined(__x86_64__)
// Runs against the real processor, so it checks only what holds on any x86-64 machine: SSE2
// belongs to the base architecture, and the vendor text is three registers of four bytes, hence
// 12.
TEST(SimdDetailsTest, ThisX86_64Machine) {
  std::vector<std::string> names;
  std::string vendor;
  ASSERT_TRUE(zevozo::GetHWSIMDDetails(zevozo::kProcessNative, names, vendor));
  EXPECT_NE(std::find(names.begin(), names.end(), "HW_SSE2"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "HW_x64"), names.end());
  EXPECT_EQ(vendor.size(), 12u);
  std::string direct;
  ASSERT_TRUE(zevozo::GetCPUVendorName(direct));
  EXPECT_EQ(direct, vendor);
}
#endif

// The size is divided by 2^30 and cut, not rounded: 2^34 bytes give "16", one byte less gives
// "15", and anything below one gibibyte gives "0".
TEST(MachineRamTest, WholeGibibytesRemainderDropped) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{1ull << 34, "16"}, {(1ull << 34) - 1, "15"}, {(1ull << 30) - 1, "0"},
               {3ull << 30, "3"}};
  FakeSystemFacts facts;
  for (const Case& c : cases) {
    facts.memoryBytes = c.bytes;
    std::string ram;
    ASSERT_TRUE(zevozo::GetMachineRAM(facts, ram));
    EXPECT_EQ(ram, c.text) << c.bytes;
  }
  facts.failMemory = true;
  // Filled beforehand to show that a failed query leaves the caller's text as it was.
  std::string ram = "untouched";
  EXPECT_FALSE(zevozo::GetMachineRAM(facts, ram));
  EXPECT_EQ(ram, "untouched");
}

TEST(FreeSpaceTest, DecimalGigabytesPerVolume) {
  FakeSystemFacts facts;
  // Sizes are divided by 10^9, unlike the memory above, and printed with two decimals: 1234567890
  // becomes "1.23". A full volume stays in the map as "0.00".
  facts.volumeList = {{"Data", 1234567890ull}, {"Backup", 0}, {"Big", 2000000000000ull}};
  StringMap volumes;
  ASSERT_TRUE(zevozo::GetFreeSpaceOnHD(facts, volumes));
  EXPECT_EQ(volumes, (StringMap{{"Backup", "0.00"}, {"Big", "2000.00"}, {"Data", "1.23"}}));

  // A machine that lists no volumes is reported as a failure, just like a query that fails.
  facts.volumeList.clear();
  volumes.clear();
  EXPECT_FALSE(zevozo::GetFreeSpaceOnHD(facts, volumes));
  facts.failVolumes = true;
  EXPECT_FALSE(zevozo::GetFreeSpaceOnHD(facts, volumes));
}

}  // namespace
