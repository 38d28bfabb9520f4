/*
 * Feeds small binary images to the dynamic library version reader and checks the version it
 * returns, the lines it logs and what it leaves untouched on failure. Most inputs are Mach-O
 * images assembled in memory from headers, load commands and a plist, written to a scratch folder
 * and passed to the reader by path; the rest derive from a real ELF shared object in the build
 * tree. Failure tests start from a sentinel version and compare it afterwards, so a partly written
 * result shows up. The fixture's log capture has to exist before the reader runs, since many
 * checks are about message text.
 */
#include "core/DynamicLibraryVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "core/Logger.h"
#include "core/tests/support/LogCapture.h"
#include "core/tests/support/MachOBuilder.h"
#include "platform/tests/support/ScratchRoot.h"
#include "testbed/TestPaths.h"

namespace {

using zevozo::DynamicLibraryVersion;
using zevozo::VersionParts;
using zevozo::testing::LogCapture;
using zzplatform::testing::ScratchRoot;
using namespace zevozo::testing;

// Flattens the five fields so one comparison covers them all and a mismatch prints the whole
// version. Parts the text does not give show up as 0: "5.6.7" becomes {5, 6, 7, 0, 0}.
std::vector<int64_t> parts(const VersionParts& v) {
  return {v.part1, v.part2, v.part3, v.part4, v.part5};
}

// A version no reader would produce, to see that a failure leaves it alone.
VersionParts sentinel() {
  VersionParts v;
  // The first and the last part are both set, so a reader that stores parts as it goes, or one
  // that clears the whole structure before it fails, changes the comparison.
  v.part1 = 9;
  v.part5 = 9;
  return v;
}

class DynamicLibraryVersionTest : public ::testing::Test {
 protected:
  // Returns the full path, because the reader takes a path and repeats it in its log messages.
  // Loops pass the same name again, so each write has to replace the bytes of the case before.
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ / name;
    ScratchRoot::WriteText(path, bytes);
    return path;
  }
  // gtest builds a new fixture for every test, so files and captured lines never carry over
  // between tests, though they do pile up between the cases of a loop inside one.
  ScratchRoot dir_;
  LogCapture log_;
};

TEST_F(DynamicLibraryVersionTest, ThinImageGivesItsBundleVersion) {
  const std::string path = write("thin.dylib", ThinImageWithPlist(InfoPlistText("1.2.3.4")));
  VersionParts v;
  ASSERT_TRUE(DynamicLibraryVersion::getDynamicLibraryVersion(path, v, nullptr));
  EXPECT_EQ(parts(v), (std::vector<int64_t>{1, 2, 3, 4, 0}));
  EXPECT_TRUE(log_.contains("Version for the dylib " + path + " successfully obtained"));
  // Without a logger the lines go through the framework log with the component FileUtils.
  ASSERT_FALSE(log_.lines().empty());
  EXPECT_EQ(log_.lines().back().component, "FileUtils");
  EXPECT_EQ(log_.lines().back().level, 30);
}

TEST_F(DynamicLibraryVersionTest, GivenLoggerGetsTheLinesWithTheFileUtilsSubTag) {
  const std::string path = write("text.dylib", "just some text\n");
  zevozo::Logger logger("zz.test.capture");
  VersionParts v;
  EXPECT_FALSE(DynamicLibraryVersion::getDynamicLibraryVersion(path, v, &logger));
  auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The two spaces before "version" belong to the expected message; the comparison is exact.
  EXPECT_EQ(lines[0].message, "Error Failed to get the dylib " + path + "  version");
  EXPECT_EQ(lines[0].subTag, "FileUtils");
  EXPECT_EQ(lines[0].errorId, "");
  EXPECT_EQ(lines[0].level, 50);
}

TEST_F(DynamicLibraryVersionTest, WalkSkipsOtherCommandsAndSegmentsWithoutThePlist) {
  const std::string plist = InfoPlistText("5.6.7");
  // header, LC_UUID, __DATA (with an __info_plist that does not count: wrong
  // segment), __TEXT without the section, __TEXT with it.
  const uint32_t commands = 24 + (72 + 80) + (72 + 80) + (72 + 80);
  // The plist follows the load commands directly: 24 + 3 * 152 = 480 bytes of commands after a
  // 32-byte header put it at 512. A segment command takes 72 bytes and each section record 80, so
  // adding a section here means changing this sum too.
  const uint32_t plistAt = 32 + commands;
  // The __DATA record points at the same plist but claims just 10 bytes. A reader that ignored the
  // segment name would take that fragment and fail, so success shows that the walk went on to the
  // last command.
  const std::string image = MachHeader64(4) + LoadCommand(kLcUuid, 24) +
                            SegmentCommand64("__DATA", {{"__info_plist", 10, plistAt}}) +
                            SegmentCommand64("__TEXT", {{"__text", 0, 0}}) +
                            SegmentCommand64("__TEXT", {{"__info_plist", plist.size(), plistAt}}) +
                            plist;
  VersionParts v;
  ASSERT_TRUE(
      DynamicLibraryVersion::getDynamicLibraryVersion(write("walk.dylib", image), v, nullptr));
  EXPECT_EQ(parts(v), (std::vector<int64_t>{5, 6, 7, 0, 0}));
}

// Each image must give no version, leave the output alone, read nothing
// outside the file (ASan watches the mapping's edge) and end with the failure line.
TEST_F(DynamicLibraryVersionTest, ImagesWithoutAReadableVersion) {
  const std::string plist = InfoPlistText("1.2.3.4");
  const std::string good = ThinImageWithPlist(plist);
  // Offset of the plist inside the good image: header 32, LC_UUID 24, segment command 72 and two
  // section records 160 make 288. The cuts below count from this layout; 288 - 40 = 248 falls in
  // the middle of the second section record, which spans 208 to 288.
  const uint32_t plistAt = 32 + 24 + 72 + 160;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Some cases aim at arithmetic. A cmdsize of 0xfffffff0 added to offset 32 wraps to 16 in 32
  // bits, back inside the header. A cmdsize of 0 never advances, so the huge ncmds must not keep
  // the walk going. Size 0xffffffffffffff00 plus offset 0xffffffff wraps to 0xfffffeff in 64 bits.
  // In images with one segment and one section the plist sits at 32 + 152 = 184.
  const std::vector<Case> cases = {
      {"text file", "hello, I am not a library\n"},
      {"three bytes", "abc"},
      {"32-bit image", ThinImageWithPlist(plist, kMhMagic32)},
      {"no __info_plist section", MachHeader64(1) + SegmentCommand64("__TEXT", {{"__text", 0, 0}})},
      {"no load commands",
       MachHeader64(0) + SegmentCommand64("__TEXT", {{"__info_plist", plist.size(), 32 + 152}}) +
           plist},
      {"plist without CFBundleVersion",
       ThinImageWithPlist(
           "<plist version=\"1.0\"><dict><key>X</key><string>1</string></dict></plist>")},
      {"CFBundleVersion not a text",
       ThinImageWithPlist(
           "<plist "
           "version=\"1.0\"><dict><key>CFBundleVersion</key><integer>3</integer></dict></plist>")},
      {"plist not a dictionary",
       ThinImageWithPlist("<plist version=\"1.0\"><array><string>1.2</string></array></plist>")},
      {"header cut short", MachHeader64(1).substr(0, 20)},
      {"more commands than the file holds", good.substr(0, 32 + 24 + 30)},
      {"section records cut off", good.substr(0, plistAt - 40)},
      {"plist cut off", good.substr(0, good.size() - 20)},
      {"cmdsize jumps past the end",
       MachHeader64(2) + LoadCommand(kLcUuid, 0xfffffff0u) +
           SegmentCommand64("__TEXT", {{"__info_plist", plist.size(), plistAt}}) + plist},
      {"cmdsize 0 with a huge ncmds",
       MachHeader64(0xffffffffu) + LoadCommand(kLcUuid, 0) +
           SegmentCommand64("__TEXT", {{"__info_plist", plist.size(), plistAt}}) + plist},
      {"nsects far beyond the file",
       MachHeader64(1) + SegmentCommand64("__TEXT", {{"__text", 0, 0}}, 0, 0xffffffffLL)},
      {"section offset plus size overflows",
       MachHeader64(1) +
           SegmentCommand64("__TEXT", {{"__info_plist", 0xffffffffffffff00ull, 0xffffffffu}})},
      {"section size past the end",
       MachHeader64(1) + SegmentCommand64("__TEXT", {{"__info_plist", 1u << 20, 32 + 152}}) +
           plist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("bad.dylib", c.bytes);
    VersionParts v = sentinel();
    EXPECT_FALSE(DynamicLibraryVersion::getDynamicLibraryVersion(path, v, nullptr));
    EXPECT_EQ(parts(v), parts(sentinel()));
    // The log also holds the lines of earlier cases, so the last line is the one compared; it must
    // be this case's failure line, with nothing logged after it.
    EXPECT_EQ(log_.lines().back().message, "Error Failed to get the dylib " + path + "  version");
  }
}

TEST_F(DynamicLibraryVersionTest, OpenAndMapFailures) {
  VersionParts v = sentinel();
  const std::string missing = dir_ / "missing.dylib";
  EXPECT_FALSE(DynamicLibraryVersion::getDynamicLibraryVersion(missing, v, nullptr));
  EXPECT_TRUE(
      log_.contains("Error Failed open the dylib " + missing + " while getting its version"));
  // An empty file opens normally, but a mapping of length zero is refused, so this reaches the map
  // failure and not the open failure.
  const std::string empty = write("empty.dylib", "");
  EXPECT_FALSE(DynamicLibraryVersion::getDynamicLibraryVersion(empty, v, nullptr));
  EXPECT_TRUE(log_.contains("Error Failed map the dylib " + empty + " while getting its version"));
  EXPECT_FALSE(DynamicLibraryVersion::getDynamicLibraryVersion(dir_.path(), v, nullptr));
  // One sentinel goes through all three calls, so this single check covers the missing file, the
  // empty file and the directory.
  EXPECT_EQ(parts(v), parts(sentinel()));
}

TEST_F(DynamicLibraryVersionTest, UniversalFileUsesTheFirstSliceOnly) {
  const std::string slice = ThinImageWithPlist(InfoPlistText("2.7.0.15"));
  const std::string other = ThinImageWithPlist(InfoPlistText("9.9.9.9"));
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "magic in little-endian order" : "magic in big-endian order");
    const std::string path = write("fat.dylib", FatFile({slice, other}, swapped));
    VersionParts v;
    ASSERT_TRUE(DynamicLibraryVersion::getDynamicLibraryVersion(path, v, nullptr));
    EXPECT_EQ(parts(v), (std::vector<int64_t>{2, 7, 0, 15, 0}));
    EXPECT_TRUE(log_.contains(
        "Dynamic library is universal so calling the GetUniversalDynamicLibraryVersion method"));
    // 0x1b is LC_UUID, the command in front of the segment, so the line shows that the walk logs
    // commands it then skips.
    EXPECT_TRUE(log_.contains("Type of load command 0x1b"));
    EXPECT_TRUE(log_.contains("Segment loaded: __TEXT and it contains sections: 2"));
    EXPECT_TRUE(log_.contains("Version for the dylib " + path + " successfully obtained"));
  }
}

TEST_F(DynamicLibraryVersionTest, UniversalFileWhoseFirstSliceIsNot64Bit) {
  const std::string path =
      write("fat32.dylib", FatFile({ThinImageWithPlist(InfoPlistText("1.0"), kMhMagic32),
                                    ThinImageWithPlist(InfoPlistText("2.0"))}));
  VersionParts v = sentinel();
  EXPECT_FALSE(DynamicLibraryVersion::getDynamicLibraryVersion(path, v, nullptr));
  EXPECT_EQ(parts(v), parts(sentinel()));
  auto lines = log_.target().messages();
  // Must hold before the next line: with fewer than two messages the unsigned size() - 2 would
  // wrap around.
  ASSERT_GE(lines.size(), 2u);
  // feedface is the 32-bit Mach-O magic. The second slice is a valid 64-bit image, so ending here
  // shows that the reader does not move on to it.
  EXPECT_EQ(lines[lines.size() - 2], "magic value of dylib not matched feedface");
  EXPECT_EQ(lines.back(), "Error Failed to get the dylib " + path + "  version");
}

TEST_F(DynamicLibraryVersionTest, UniversalFileWithBrokenRecords) {
  const std::string slice = ThinImageWithPlist(InfoPlistText("1.0"));
  std::string outside = FatFile({slice});
  // A universal header takes 8 bytes and each big-endian record starts with two 4-byte CPU fields,
  // so the first slice's offset sits at 8 + 8 = 16.
  outside.replace(16, 4, Be32(0x7ffffff0u));  // slice offset far past the end
  std::string cut = FatFile({slice});
  // The slice starts at 4096; 40 bytes keep its 32-byte header and 8 bytes of the first load
  // command.
  cut.resize(4096 + 40);  // the slice's commands are cut off
  // The first input is just the four magic bytes, without even a slice count.
  for (const std::string& bytes : {std::string(Be32(0xcafebabe)), outside, cut}) {
    const std::string path = write("broken-fat.dylib", bytes);
    VersionParts v = sentinel();
    EXPECT_FALSE(DynamicLibraryVersion::getDynamicLibraryVersion(path, v, nullptr));
    // Called directly as well, so the universal reader has to check its own bounds and cannot lean
    // on the caller that picks it by magic.
    EXPECT_FALSE(DynamicLibraryVersion::GetUniversalDynamicLibraryVersion(path, v, nullptr));
    EXPECT_EQ(parts(v), parts(sentinel()));
  }
}

std::string infoPlistLibrary() {
  return zztestbed::BinaryDir() + "/core/tests/libs/info_plist_library.so";
}

TEST_F(DynamicLibraryVersionTest, ElfSharedObjectWithAnInfoPlistSection) {
  VersionParts v;
  // Through the file-utilities group, as the installer calls it.
  ASSERT_TRUE(FileUtils::getDynamicLibraryVersion(infoPlistLibrary(), v));
  // This version is built into the fixture library, so the two have to change together.
  EXPECT_EQ(parts(v), (std::vector<int64_t>{7, 3, 0, 120, 0}));
  EXPECT_TRUE(log_.contains("successfully obtained"));
}

TEST_F(DynamicLibraryVersionTest, DamagedElfSharedObjects) {
  const std::string good = ScratchRoot::ReadText(infoPlistLibrary());
  // The patches below reach up to offset 0x3e + 2 = 64, the end of the ELF64 header, so the file
  // must be longer than that.
  ASSERT_GT(good.size(), 64u);
  ASSERT_EQ(good[4], 2) << "the fixture is a 64-bit ELF file";
  // Works on a fresh copy each time and replaces bytes one for one, so damage does not add up and
  // every later offset stays valid.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Offsets are ELF64 header fields: 0x28 section table offset, 0x3a entry size, 0x3c entry count,
  // 0x3e string table index. Values are little-endian, so "\xff\xfe" is a count of 65279 and
  // "\x10\x00" an entry size of 16 instead of 64. The explicit length 2 keeps the zero byte, which
  // would otherwise end the string.
  const std::vector<Case> cases = {
      {"cut after the file header", good.substr(0, 64)},
      {"section table cut off", good.substr(0, good.size() - 10)},
      {"section table offset past the end", patched(0x28, Le64(0xfffffffffffff000ull))},
      {"section count far too large", patched(0x3c, std::string("\xff\xfe", 2))},
      {"string table index out of range", patched(0x3e, std::string("\xfe\xff", 2))},
      {"section header size too small", patched(0x3a, std::string("\x10\x00", 2))},
      {"unknown class", patched(4, std::string("\x07", 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("bad.so", c.bytes);
    VersionParts v = sentinel();
    EXPECT_FALSE(DynamicLibraryVersion::getDynamicLibraryVersion(path, v, nullptr));
    EXPECT_EQ(parts(v), parts(sentinel()));
  }
}

}  // namespace
