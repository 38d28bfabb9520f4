/*
 * Pins down the byte layout of a download's resume file and how it reads back. An 18-byte
 * signature comes first, then one 21-byte record per segment, then a block of key-value text at 18
 * + 21 * (whole segments + 1). Writing the block therefore needs the number of whole segments,
 * while a record is found by its index alone. The tests work both ways: they write through a
 * manager and compare raw bytes, or plant raw bytes and read them. A damaged record reads as 0,
 * whereas a block without its enclosing tags is an error.
 */
#include "download/VPXDFileManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "download/LocalFileAccess.h"
#include "download/tests/support/EngineLogCapture.h"
#include "download/tests/support/FakeClock.h"
#include "download/tests/support/TempDir.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;
using testing::FakeClock;
using testing::TempDir;
using Map = VPXDFileManager::KeyValueMap;

// The download of the examples: N = 5,000,000 bytes in segments of
// S = 2,097,152 bytes, i.e. two whole segments and a short one.
const Map kBlock = {
    {"SERVER_PATH", "http://127.0.0.1:8080/f.bin?x=1"},
    {"SEGMENT_SIZE", "2097152"},
    {"NO_Of_BYTES_TO_DOWNLOAD", "5000000"},
    {"FILE_SIZE", "5000000"},
    {"ETAG", "\"abc\""},
    {"DOWNLOAD_START_ADDRESS", "0"},
};

// The entries stand in ascending order of their keys, not in the order kBlock lists them, so the
// same map gives the same bytes each time.
const std::string kBlockText =
    "<headers>"
    "@START@DOWNLOAD_START_ADDRESS{|}0@END@"
    "@START@ETAG{|}\"abc\"@END@"
    "@START@FILE_SIZE{|}5000000@END@"
    "@START@NO_Of_BYTES_TO_DOWNLOAD{|}5000000@END@"
    "@START@SEGMENT_SIZE{|}2097152@END@"
    "@START@SERVER_PATH{|}http://127.0.0.1:8080/f.bin?x=1@END@"
    "</headers>";

// A fresh file: signature and newline at 0, records 0..2 (18, 39, 60) not yet
// written (a hole), the block at 18 + 21 * 3 = 81.
const std::string kFreshFile =
    std::string("Zaruz_Download_001\n") + std::string(62, '\0') + kBlockText;

// The same file once every segment is on disk.
const std::string kCompleteFile = std::string("Zaruz_Download_001") +
                                  "             2097152\n"  // segment 0 at 18
                                  "             2097152\n"  // segment 1 at 39
                                  "              805696\n"  // segment 2 at 60
                                  + kBlockText;

// Gives each test its own directory and clock. The managers are locals of the tests, so they are
// gone before the directory is.
class VPXDFileManagerTest : public ::testing::Test {
 protected:
  // The file has to exist beforehand, because open fails on a missing one and does not create it.
  std::string createEmpty(const std::string& name) {
    std::string path = dir.file(name);
    TempDir::write(path, "");
    return path;
  }
  TempDir dir;
  FakeClock clock;
};

TEST_F(VPXDFileManagerTest, FreshFileLayoutIsExact) {
  std::string path = createEmpty("f.bin.vpxdownload.vpxd");
  VPXDFileManager manager(clock);
  ASSERT_TRUE(manager.open(path));
  ASSERT_TRUE(manager.writeHeader());
  // The division gives 2 whole segments. One more slot is reserved for the short last segment,
  // which puts the block at 18 + 21 * 3 = 81.
  ASSERT_TRUE(manager.writeKeyValueBlock(kBlock, 5000000 / 2097152));
  EXPECT_EQ(TempDir::read(path), kFreshFile);
  EXPECT_EQ(kBlockText.find("<headers>"), 0u);
  EXPECT_EQ(kFreshFile.find("<headers>"), 81u);

  ASSERT_TRUE(manager.writeSegmentRecord(1, 262144));
  std::string bytes = TempDir::read(path);
  // A record is the number right-aligned in 20 characters plus a newline: 14 spaces and 6 digits
  // here. Slot 1 starts at 18 + 21 = 39.
  EXPECT_EQ(bytes.substr(39, 21), std::string(14, ' ') + "262144\n");
  // The newline after the signature lies at offset 18, inside slot 0. Writing record 0 replaces
  // it, which is why the complete file has no newline directly after the signature.
  EXPECT_EQ(bytes[18], '\n');  // slot 0 not written yet
  ASSERT_TRUE(manager.writeSegmentRecord(0, 2097152));
  ASSERT_TRUE(manager.writeSegmentRecord(1, 2097152));
  ASSERT_TRUE(manager.writeSegmentRecord(2, 805696));
  EXPECT_EQ(TempDir::read(path), kCompleteFile);
}

TEST_F(VPXDFileManagerTest, WholeMultipleLeavesOneUnusedSlot) {
  // N = 4 * S: records 0..3, slot 4 a hole, the block at 18 + 21 * 5 = 123.
  std::string path = createEmpty("g.vpxd");
  VPXDFileManager manager(clock);
  ASSERT_TRUE(manager.open(path));
  ASSERT_TRUE(manager.writeHeader());
  ASSERT_TRUE(manager.writeKeyValueBlock({{"K", "V"}}, 4));
  ASSERT_TRUE(manager.writeSegmentRecord(3, 2097152));
  std::string bytes = TempDir::read(path);
  // Slot 3 starts at 18 + 21 * 3 = 81, and the spare slot 4 follows at 102.
  EXPECT_EQ(bytes.substr(81, 21), std::string(13, ' ') + "2097152\n");
  EXPECT_EQ(bytes.substr(102, 21), std::string(21, '\0'));
  EXPECT_EQ(bytes.substr(123), "<headers>@START@K{|}V@END@</headers>");
  uint64_t value = 1;
  // A hole reads as zero bytes, which is no valid record: the call succeeds and overwrites the 1
  // with 0.
  ASSERT_TRUE(manager.readSegmentRecord(4, value));
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(manager.readSegmentRecord(3, value));
  EXPECT_EQ(value, 2097152u);
}

TEST_F(VPXDFileManagerTest, FileOfAnEarlierRunReadsBack) {
  std::string path = dir.file("complete.vpxd");
  TempDir::write(path, kCompleteFile);
  VPXDFileManager manager(clock);
  ASSERT_TRUE(manager.open(path));
  EXPECT_TRUE(manager.checkHeader());
  Map block;
  ASSERT_TRUE(manager.readKeyValueBlock(block));
  EXPECT_EQ(block, kBlock);
  const uint64_t expected[] = {2097152, 2097152, 805696};
  for (uint64_t i = 0; i < 3; ++i) {
    uint64_t value = 0;
    // The third argument is the highest value accepted. A whole segment is exactly at that limit
    // and still counts.
    ASSERT_TRUE(manager.readSegmentRecord(i, value, 2097152));
    EXPECT_EQ(value, expected[i]) << i;
  }

  std::string fresh = dir.file("fresh.vpxd");
  TempDir::write(fresh, kFreshFile);
  VPXDFileManager second(clock);
  ASSERT_TRUE(second.open(fresh));
  EXPECT_TRUE(second.checkHeader());
  for (uint64_t i = 0; i < 3; ++i) {
    uint64_t value = 7;
    ASSERT_TRUE(second.readSegmentRecord(i, value)) << i;  // slot 0 holds "\n" and zeros
    EXPECT_EQ(value, 0u) << i;
  }
  block.clear();
  ASSERT_TRUE(second.readKeyValueBlock(block));
  EXPECT_EQ(block, kBlock);
}

// A bad record is not a failed read: the call returns true and reports 0, so a caller can't tell
// it from a segment that was not started.
TEST_F(VPXDFileManagerTest, RecordsThatCannotBeTrustedReadAsZero) {
  const std::string header = "Zaruz_Download_001";
  struct Case {
    std::string record;
    uint64_t limit;
    uint64_t value;
  };
  // A record counts only if its 20 characters are spaces followed by digits and the newline is in
  // place. The newline comes last, so a write cut short leaves it out and the digits before it are
  // not believed. The last row fills all 20 characters with the largest 64-bit value.
  const Case cases[] = {
      {std::string(13, ' ') + "2097152\n", 2097152, 2097152},
      {std::string(13, ' ') + "2097153\n", 2097152, 0},     // more than the segment
      {std::string(13, ' ') + "20x7152\n", UINT64_MAX, 0},  // not a number
      {std::string(14, ' ') + "262144" + std::string(1, '\0'), UINT64_MAX, 0},  // torn
      {"   262" + std::string(15, '\0'), UINT64_MAX, 0},                        // torn
      {std::string(20, ' ') + "\n", UINT64_MAX, 0},                             // no digits
      {"18446744073709551615\n", UINT64_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.record.size(), 21u);
    std::string path = dir.file("r.vpxd");
    TempDir::write(path, header + c.record);
    VPXDFileManager manager(clock);
    ASSERT_TRUE(manager.open(path));
    uint64_t value = 99;
    EXPECT_TRUE(manager.readSegmentRecord(0, value, c.limit));
    EXPECT_EQ(value, c.value) << c.record;
    value = 99;
    // Record 5 would start at 18 + 21 * 5 = 123, but the file is only 39 bytes long.
    EXPECT_TRUE(manager.readSegmentRecord(5, value));  // past the end of the file
    EXPECT_EQ(value, 0u);
  }
}

TEST_F(VPXDFileManagerTest, HeaderCheck) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Only the 18 signature bytes are compared, including their case. The newline is optional
  // because record 0 overwrites it.
  const Case cases[] = {
      {"Zaruz_Download_001\n", true},  {"Zaruz_Download_001", true},
      {"Zaruz_Download_002\n", false}, {"zaruz_Download_001\n", false},
      {"Zaruz_Download_00", false},    {"", false},
  };
  for (const auto& c : cases) {
    std::string path = dir.file("h.vpxd");
    TempDir::write(path, c.bytes);
    VPXDFileManager manager(clock);
    ASSERT_TRUE(manager.open(path));
    EXPECT_EQ(manager.checkHeader(), c.valid) << c.bytes;
  }
}

TEST_F(VPXDFileManagerTest, BlockParserTable) {
  struct Case {
    std::string text;
    bool ok;
    Map block;
  };
  // The tags around the block decide whether parsing succeeds; trouble inside them only costs
  // entries. The first separator splits key from value, so later ones belong to the value, and a
  // repeated key keeps its last value. An @END@ ahead of the first @START@ yields nothing, even
  // with a whole entry behind it. The last row needs its explicit length of 37, since the text has
  // a zero byte in front of the closing tag.
  const Case cases[] = {
      {"<headers>@START@A{|}1@END@@START@B{|}2@END@</headers>", true, {{"A", "1"}, {"B", "2"}}},
      {"<headers>@START@A{|}1@START@B{|}2</headers>", true, {}},  // no @END@
      {"<headers>@START@A{|}x{|}y@END@</headers>", true, {{"A", "x{|}y"}}},
      {"<headers>@START@noseparator@END@@START@B{|}2@END@</headers>", true, {{"B", "2"}}},
      {"<headers>@START@A{|}1@END@@START@A{|}2@END@</headers>", true, {{"A", "2"}}},
      {"<headers>@END@@START@A{|}1@END@</headers>", true, {}},
      {"<headers>@START@A{|}@END@</headers>", true, {{"A", ""}}},
      {"<headers></headers>", true, {}},
      {"noise\n<headers>@START@A{|}1@END@</headers>trailing", true, {{"A", "1"}}},
      {"<headers>@START@A{|}1@END@", false, {}},
      {"</headers><headers>", false, {}},
      {"@START@A{|}1@END@", false, {}},
      {std::string("<headers>@START@A{|}1@END@\0</headers>", 37), false, {}},
  };
  for (const auto& c : cases) {
    EngineLogCapture log;
    Map block;
    EXPECT_EQ(VPXDFileManager::parseKeyValueBlock(c.text, block), c.ok) << c.text;
    EXPECT_EQ(block, c.block) << c.text;
    // The message is logged exactly when parsing fails; dropped entries don't cause it.
    EXPECT_EQ(log.contains("header xml is malformed."), !c.ok) << c.text;
  }
}

TEST_F(VPXDFileManagerTest, AnyValueReadsBackAndPlainValuesAreWrittenAsBefore) {
  // The values contain the format's own markers, a zero byte and a newline, any of which could end
  // an entry or the block too early if written as they are.
  const std::string values[] = {
      "\"a@END@b\"",
      "\"x</headers>y\"",
      "http://h/p?q=@START@&r={|}",
      "<headers>",
      std::string("nul\0and\nnewline", 15),
      "\"plain\"",
      "",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    Map block = kBlock;
    block["ETAG"] = value;
    // The awkward value goes into two entries, one near the start of the block and one at its end,
    // with plain entries between them that must survive as well.
    block["SERVER_PATH"] = value;
    std::string path = createEmpty("v.vpxd");
    VPXDFileManager manager(clock);
    ASSERT_TRUE(manager.open(path));
    ASSERT_TRUE(manager.writeHeader());
    ASSERT_TRUE(manager.writeKeyValueBlock(block, 2));
    Map back;
    ASSERT_TRUE(manager.readKeyValueBlock(back, 2));
    EXPECT_EQ(back, block);
  }
  // A value without such characters keeps the old form, so every file an
  // earlier version wrote reads the same.
  EXPECT_EQ(VPXDFileManager::formatKeyValueBlock(kBlock), kBlockText);
  // The @ makes the value unfit for plain form, so the key gets the suffix .hex and each byte
  // becomes two digits: quote 22, a 61, @ 40, b 62, quote 22. Reading removes the suffix again.
  EXPECT_EQ(VPXDFileManager::formatKeyValueBlock({{"ETAG", "\"a@b\""}}),
            "<headers>@START@ETAG.hex{|}2261406222@END@</headers>");
  Map parsed;
  ASSERT_TRUE(VPXDFileManager::parseKeyValueBlock(
      "<headers>@START@ETAG.hex{|}zz@END@@START@A{|}1@END@</headers>", parsed));
  EXPECT_EQ(parsed, (Map{{"A", "1"}})) << "an entry that is not hex is dropped";
}

TEST_F(VPXDFileManagerTest, AFileLongerThanItsFormatAllowsIsRefusedUnread) {
  // For 2 whole segments this is the signature, 3 record slots and the longest block allowed. Huge
  // segment counts end at the overall maximum instead of overflowing the multiplication.
  EXPECT_EQ(VPXDFileManager::maxFileLength(2), 18 + 21 * 3 + kMaxResumeBlockLength);
  EXPECT_EQ(VPXDFileManager::maxFileLength(UINT64_MAX), kMaxResumeFileLength);
  EXPECT_EQ(VPXDFileManager::maxFileLength(kMaxResumeFileLength), kMaxResumeFileLength);

  std::string path = dir.file("sparse.vpxd");
  TempDir::write(path, kFreshFile);
  VPXDFileManager manager(clock);
  ASSERT_TRUE(manager.open(path));
  Map block;
  EXPECT_TRUE(manager.readKeyValueBlock(block, 2));
  EXPECT_EQ(block, kBlock);
  struct Case {
    uint64_t length;
    uint64_t wholeSegments;
    bool ok;
  };
  // A few GiB of holes (nothing on disk): refused before a byte is read.
  const Case cases[] = {
      {VPXDFileManager::maxFileLength(2), 2, true},
      {VPXDFileManager::maxFileLength(2) + 1, 2, false},
      {uint64_t{3} << 30, 2, false},
      {uint64_t{3} << 30, UINT64_MAX, false},
  };
  // Growing the file with truncate adds zero bytes after the block, so its content stays readable.
  // A length exactly at the limit is accepted, and one byte more is refused. With UINT64_MAX as
  // the segment count only the overall maximum applies, and 3 GiB is above that too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.length)), 0);
    EngineLogCapture log;
    block.clear();
    EXPECT_EQ(manager.readKeyValueBlock(block, c.wholeSegments), c.ok);
    EXPECT_EQ(log.contains("more than the"), !c.ok);
  }
}

TEST_F(VPXDFileManagerTest, ResetKeepsTheDownloadResumable) {
  std::string path = dir.file("f.bin.vpxdownload.vpxd");
  TempDir::write(path, kCompleteFile + "stale tail");
  VPXDFileManager manager(clock);
  ASSERT_TRUE(manager.open(path));
  // Reset brings a finished file back to the fresh layout: the signature and block are written
  // again, the records become a hole, and the old tail is gone. The manager stays open, so records
  // can be written straight away.
  ASSERT_TRUE(manager.reset(kBlock, 2));
  EXPECT_TRUE(manager.isOpen());
  EXPECT_EQ(TempDir::read(path), kFreshFile);
  EXPECT_TRUE(manager.checkHeader());
  ASSERT_TRUE(manager.writeSegmentRecord(2, 805696));
  uint64_t value = 0;
  ASSERT_TRUE(manager.readSegmentRecord(2, value));
  EXPECT_EQ(value, 805696u);
}

TEST_F(VPXDFileManagerTest, OpenCloseAndDelete) {
  EngineLogCapture log;
  VPXDFileManager manager(clock);
  EXPECT_TRUE(manager.deleteFile());  // no path yet
  EXPECT_FALSE(manager.open(dir.file("missing.vpxd")));
  EXPECT_FALSE(manager.isOpen());
  EXPECT_TRUE(log.contains("Failed to initialize the vpxd file"));

  std::string path = createEmpty("d.vpxd");
  ASSERT_TRUE(manager.open(path));
  // Returns true although that file doesn't exist, so success here doesn't mean the given path is
  // the open one; path() tells which file it is.
  EXPECT_TRUE(manager.open(dir.file("other")));  // already open: nothing changes
  EXPECT_EQ(manager.path(), path);
  manager.close();
  EXPECT_FALSE(manager.isOpen());
  ASSERT_TRUE(manager.open(path));
  // Deleting an open file closes it as well. A file that is already gone, or a manager that never
  // had a path, counts as success.
  EXPECT_TRUE(manager.deleteFile());
  EXPECT_FALSE(manager.isOpen());
  EXPECT_FALSE(fileExists(path));
  EXPECT_TRUE(manager.deleteFile());  // already gone
}

// Without an open file every read and write returns false and touches nothing.
TEST_F(VPXDFileManagerTest, CallsOnAClosedManagerFail) {
  EngineLogCapture log;
  VPXDFileManager manager(clock);
  uint64_t value = 0;
  Map block;
  EXPECT_FALSE(manager.writeSegmentRecord(0, 1));
  EXPECT_TRUE(log.contains("VPXDFileManager: unintialized. Invalid params"));
  EXPECT_FALSE(manager.readSegmentRecord(0, value));
  EXPECT_TRUE(log.contains("vpxd file manager is not initialized. Hence invalid parameters"));
  EXPECT_FALSE(manager.writeHeader());
  EXPECT_TRUE(log.contains("writeVPXDMetaInfoString: unintialized. Invalid params"));
  EXPECT_FALSE(manager.writeKeyValueBlock(kBlock, 2));
  // The header and the block report the same message, so the second failure brings the count to 2.
  EXPECT_EQ(log.count("writeVPXDMetaInfoString: unintialized."), 2);
  EXPECT_FALSE(manager.checkHeader());
  EXPECT_FALSE(manager.readKeyValueBlock(block));
}

}  // namespace
}  // namespace zevado
