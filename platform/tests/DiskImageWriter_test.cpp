/*
 * Writes disk images to a scratch folder and checks them in two ways: by reading raw bytes at
 * fixed places and by opening them with DiskImageReader. Damaged copies of a good image must then
 * be refused. The last test covers the range check by itself, with values at the limits.
 */
#include "platform/DiskImageWriter.h"

#include <gtest/gtest.h>

#include "platform/DiskImageFormat.h"
#include "platform/DiskImageReader.h"
#include "platform/tests/support/ScratchRoot.h"

namespace {

using namespace zzplatform;
using zzplatform::testing::ScratchRoot;

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The embedded-product-details reader depends on this layout and nothing else:
// the last 512 bytes, the list's offset at 216 and its length at 224, big-endian.
TEST(DiskImageWriterTest, TrailerLocatesThePropertyListByteForByte) {
  ScratchRoot dir;
  const std::string plist =
      "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>ProductDetails</key>"
      "<string>eyJwcm9kdWN0IjoiWiJ9</string></dict></plist>\n";
  DiskImageWriter w;
  w.addDirectory("Install.app");
  w.addFile("Install.app/readme.txt", "hello");
  w.setPropertyList(plist);
  const std::string image = dir / "x.dmg";
  ASSERT_TRUE(w.writeTo(image));

  const std::string file = ScratchRoot::ReadText(image);
  ASSERT_GT(file.size(), 512u);
  const unsigned char* trailer = bytes(file) + file.size() - 512;
  const uint64_t offset = ReadBigEndian64(trailer + 216), length = ReadBigEndian64(trailer + 224);
  // The list must end before the trailer begins; an overlap would let one overwrite the other.
  ASSERT_LE(offset + length, file.size() - 512);
  EXPECT_EQ(file.substr(offset, length), plist);

  DiskImageReader reader;
  ASSERT_EQ(reader.open(image), kDiskImageOk);
  std::string xml;
  ASSERT_EQ(reader.readPropertyList(&xml), kDiskImageOk);
  EXPECT_EQ(xml, plist);
}

TEST(DiskImageWriterTest, ReaderRefusesFilesWithoutAValidTrailer) {
  ScratchRoot dir;
  DiskImageWriter w;
  w.addFile("a", "data");
  w.setPropertyList("<plist version=\"1.0\"><dict/></plist>");
  const std::string good = dir / "good.dmg";
  ASSERT_TRUE(w.writeTo(good));
  const std::string file = ScratchRoot::ReadText(good);
  // Start of the trailer, which is also the length of the body before it.
  const size_t t = file.size() - 512;

  // Returns a copy of the good image with one 8-byte big-endian number replaced, so each case
  // differs from a valid file in a single field.
  auto patched = [&](size_t at, uint64_t value) {
    std::string s = file;
    unsigned char b[8];
    WriteBigEndian64(b, value);
    s.replace(at, 8, reinterpret_cast<const char*>(b), 8);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Cutting one byte off the end shifts the last 512 bytes, so the magic is no longer where it is
  // looked for. In the payload case the length t + 1 is one more than the body holds.
  const std::vector<Case> cases = {
      {"shorter than a trailer", file.substr(file.size() - 100)},
      {"cut at the end", file.substr(0, file.size() - 1)},
      {"wrong magic", file.substr(0, t) + "XXXX" + file.substr(t + 4)},
      {"plist past the body", patched(t + 224, file.size())},
      {"plist offset plus length overflows", patched(t + 216, 0xffffffffffffff00ull)},
      {"payload past the body", patched(t + 24, t + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "bad.dmg";
    ScratchRoot::WriteText(path, c.bytes);
    DiskImageReader reader;
    EXPECT_EQ(reader.open(path), kDiskImageBadFormat);
  }
  DiskImageReader reader;
  // A path that cannot be read as a file gives an I/O error, kept apart from the bad format of a
  // readable file.
  EXPECT_EQ(reader.open(dir / "missing.dmg"), kDiskImageIoError);
  EXPECT_EQ(reader.open(dir.path()), kDiskImageIoError);
}

TEST(DiskImageWriterTest, RangeInsideHasNoOverflow) {
  EXPECT_TRUE(RangeInside(0, 10, 10));
  // An empty range exactly at the end is allowed; one starting at 11 is not.
  EXPECT_TRUE(RangeInside(10, 0, 10));
  EXPECT_FALSE(RangeInside(11, 0, 10));
  EXPECT_FALSE(RangeInside(5, 6, 10));
  // 1 + UINT64_MAX wraps to 0, which a check on the plain sum would accept as below 10. In the
  // next line the sum wraps to 1.
  EXPECT_FALSE(RangeInside(1, UINT64_MAX, 10));
  EXPECT_FALSE(RangeInside(UINT64_MAX, 2, UINT64_MAX));
}

}  // namespace
