// The overlapped extraction without a network: a complete archive under the
// partial file's name, its segments reported written in chosen orders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "packages/FileExtractManager.h"
#include "packages/ZipEntryLayout.h"
#include "packages/tests/support/TwoRoads.h"
#include "packages/tests/support/ZipBuilder.h"
#include "testbed/TempFolder.h"
#include "testbed/Eventually.h"

namespace {

using namespace zzpackages;
using zzpackages_test::readFile;
using zzpackages_test::ZipBuilder;
namespace fs = std::filesystem;

constexpr uint32_t kSegment = 4096;



class FileExtractManagerTest : public ::testing::Test {
 protected:
  // Writes the archive as the engine's partial file and sets the manager up.
  uint64_t prepare(const ZipBuilder& zip) {
    EXPECT_TRUE(zip.write(dir_.at("asset.zip.vpxdownload")));
    const uint64_t size = fs::file_size(dir_.at("asset.zip.vpxdownload"));
    setUpManager(size);
    return size;
  }
  void setUpManager(uint64_t size) {
    ExtractionParameters parameters;
    parameters.assetSize = size;
    parameters.segmentSize = kSegment;
    parameters.extractionFolder = dir_.at("out");
    manager_.setPollInterval(std::chrono::milliseconds(2));
    EXPECT_TRUE(manager_.setup("http://h/asset.zip", dir_.path(), "asset.zip", parameters));
  }
  uint64_t lastSegment(uint64_t size) const { return (size - 1) / kSegment; }
  void writeRange(uint64_t first, uint64_t last) {
    for (uint64_t i = first; i <= last; ++i) manager_.segmentWritten(i);
  }
  bool ended() const {
    return manager_.state() == IOverlappedExtraction::kCompleted ||
           manager_.state() == IOverlappedExtraction::kFailed;
  }

  zztestbed::TempFolder dir_;
  FileExtractManager manager_;
};

TEST_F(FileExtractManagerTest, SmallAssetWaitsOnlyForItsOneSegment) {
  const uint64_t size = prepare(ZipBuilder().file("a.txt", "alpha").folder("d/", 040700));
  ASSERT_EQ(lastSegment(size), 0u);
  ASSERT_TRUE(manager_.start());
  manager_.segmentWritten(0);
  ASSERT_TRUE(zztestbed::eventually([&] { return ended(); }));
  EXPECT_EQ(manager_.state(), IOverlappedExtraction::kCompleted);
  EXPECT_EQ(readFile(dir_.at("out/a.txt")), "alpha");
  EXPECT_EQ(fs::status(dir_.at("out/d")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(manager_.extractedBytes(), 5u);
}

TEST_F(FileExtractManagerTest, EntriesWaitForEveryByteOfThemselves) {
  // "early" lies in the first segment, "big" spans many, "late" follows it;
  // the archive's tail (where its end records are looked for) holds the end
  // of "big", "late" and the directory.
  const std::string big(25 * kSegment, 'b');
  const uint64_t size = prepare(ZipBuilder()
                                    .file("early.txt", "e", 0100644, true)
                                    .file("big.bin", big, 0100644, true)
                                    .file("late.txt", "l", 0100644, true)
                                    .link("link", "late.txt"));
  const uint64_t last = lastSegment(size);
  const uint64_t tail = (size - zzpackages::kZipTailSize) / kSegment;
  ASSERT_GE(tail, 4u);
  ASSERT_TRUE(manager_.start());
  // The tail first: the central directory and "late" arrive, "big" does not.
  writeRange(tail, last);
  manager_.segmentWritten(0);
  ASSERT_TRUE(zztestbed::eventually([&] { return fs::exists(dir_.at("out/late.txt")); }));
  ASSERT_TRUE(zztestbed::eventually([&] { return fs::exists(dir_.at("out/early.txt")); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(dir_.at("out/big.bin")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.at("out/link"))));  // links come last
  writeRange(1, last);
  ASSERT_TRUE(zztestbed::eventually([&] { return ended(); }));
  EXPECT_EQ(manager_.state(), IOverlappedExtraction::kCompleted);
  EXPECT_EQ(readFile(dir_.at("out/big.bin")), big);
  EXPECT_EQ(fs::read_symlink(dir_.at("out/link")), "late.txt");
}

TEST_F(FileExtractManagerTest, LocalHeadersNotYetOnDiskAreWaitedFor) {
  // As the engine leaves it fetching the tail first: the file has its full
  // size, and the segments not written yet hold zeros, local headers included.
  const std::string a(2 * kSegment, 'a'), b(2 * kSegment, 'b');
  ASSERT_TRUE(ZipBuilder()
                  .file("a.bin", a, 0100644, true)
                  .file("b.bin", b, 0100644, true)
                  .file("c.txt", "c", 0100644, true)
                  .write(dir_.at("full.zip")));
  const std::string archive = readFile(dir_.at("full.zip"));
  const uint64_t size = archive.size();
  const uint64_t last = lastSegment(size);
  ASSERT_GE(last, 4u);
  const std::string partial = dir_.at("asset.zip.vpxdownload");
  ASSERT_TRUE(zzpackages_test::writeFile(partial, std::string(size, '\0')));
  setUpManager(size);
  auto deliver = [&](uint64_t index) {
    std::fstream file(partial, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(index * kSegment));
    const uint64_t length = std::min<uint64_t>(kSegment, size - index * kSegment);
    file.write(archive.data() + index * kSegment, static_cast<std::streamsize>(length));
    file.close();
    manager_.segmentWritten(index);
  };
  ASSERT_TRUE(manager_.start());
  deliver(last);
  deliver(last - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(manager_.state(), IOverlappedExtraction::kRunning);
  for (uint64_t i = last - 1; i-- > 0;) deliver(i);
  ASSERT_TRUE(zztestbed::eventually([&] { return ended(); }));
  EXPECT_EQ(manager_.state(), IOverlappedExtraction::kCompleted);
  EXPECT_EQ(readFile(dir_.at("out/a.bin")), a);
  EXPECT_EQ(readFile(dir_.at("out/b.bin")), b);
  EXPECT_EQ(readFile(dir_.at("out/c.txt")), "c");
}

TEST_F(FileExtractManagerTest, ADirectoryOverSeveralSegmentsIsReadOnceItIsOnDisk) {
  // Many entries make a directory over several segments, which the engine
  // fetches tail first: the archive is opened while most of it is still zeros.
  ZipBuilder zip;
  for (int i = 0; i < 300; ++i)
    zip.file("folder-with-a-long-name/entry-" + std::to_string(1000 + i) + ".txt",
             std::to_string(i) + std::string(300, 'x'), 0100644, true);
  zip.file("late.txt", "late");
  ASSERT_TRUE(zip.write(dir_.at("full.zip")));
  const std::string archive = readFile(dir_.at("full.zip"));
  const uint64_t size = archive.size();
  const uint64_t last = lastSegment(size);
  const size_t eocd = archive.rfind(std::string("PK\x05\x06", 4));
  const uint64_t directory = zzpackages_test::readLe32(archive, eocd + 16);
  const uint64_t lateHeader = archive.rfind(std::string("PK\x03\x04", 4), directory);
  ASSERT_GE(last - directory / kSegment, 3u);
  const std::string partial = dir_.at("asset.zip.vpxdownload");
  ASSERT_TRUE(zzpackages_test::writeFile(partial, std::string(size, '\0')));
  setUpManager(size);
  auto deliver = [&](uint64_t index) {
    std::fstream file(partial, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(index * kSegment));
    const uint64_t length = std::min<uint64_t>(kSegment, size - index * kSegment);
    file.write(archive.data() + index * kSegment, static_cast<std::streamsize>(length));
    file.close();
    manager_.segmentWritten(index);
  };
  ASSERT_TRUE(manager_.start());
  // The directory's segments and the last entry's, last first: the list is
  // read and "late.txt" written while the first entries are still zeros.
  // The archive's tail is read for its end records first.
  const uint64_t tail = size - zzpackages::kZipTailSize;
  const uint64_t first = std::min({directory, lateHeader, tail}) / kSegment;
  ASSERT_GT(first, 0u);
  for (uint64_t i = last + 1; i-- > first;) deliver(i);
  ASSERT_TRUE(zztestbed::eventually([&] { return fs::exists(dir_.at("out/late.txt")) || ended(); }));
  EXPECT_EQ(manager_.state(), IOverlappedExtraction::kRunning);
  EXPECT_FALSE(fs::exists(dir_.at("out/folder-with-a-long-name/entry-1000.txt")));
  for (uint64_t i = first; i-- > 0;) deliver(i);
  ASSERT_TRUE(zztestbed::eventually([&] { return ended(); }));
  EXPECT_EQ(manager_.state(), IOverlappedExtraction::kCompleted);
  EXPECT_EQ(readFile(dir_.at("out/late.txt")), "late");
  for (int i : {0, 150, 299})
    EXPECT_EQ(readFile(dir_.at("out/folder-with-a-long-name/entry-" + std::to_string(1000 + i) + ".txt")),
              std::to_string(i) + std::string(300, 'x'));
}

TEST_F(FileExtractManagerTest, ExactMultipleWaitsForItsLastTwoSegments) {
  // A stored entry grows the archive byte for byte: pad it to whole segments.
  ASSERT_TRUE(ZipBuilder().file("p.bin", "", 0100644, true).write(dir_.at("probe.zip")));
  const uint64_t empty = fs::file_size(dir_.at("probe.zip"));
  const std::string pad(3 * kSegment - empty, 'p');
  const uint64_t size = 3 * kSegment;
  ASSERT_EQ(prepare(ZipBuilder().file("p.bin", pad, 0100644, true)), size);
  ASSERT_TRUE(manager_.start());
  const uint64_t last = lastSegment(size);
  manager_.segmentWritten(last);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(manager_.state(), IOverlappedExtraction::kRunning);
  writeRange(0, last - 1);
  ASSERT_TRUE(zztestbed::eventually([&] { return ended(); }));
  EXPECT_EQ(manager_.state(), IOverlappedExtraction::kCompleted);
}

TEST_F(FileExtractManagerTest, FailuresAndStops) {
  struct Case {
    const char* what;
    ZipBuilder zip;
    bool corrupt;
  };
  std::vector<Case> cases;
  cases.push_back({"entry leaving the folder", ZipBuilder().file("../escape.txt", "x"), false});
  cases.push_back({"damaged entry", ZipBuilder().file("a.bin", std::string(5000, 'a'), 0100644, true), true});
  cases.push_back({"entries sharing bytes",
                   ZipBuilder().file("a", "same", 0100644, true).file("b", "same", 0100644, true), false});
  for (Case& c : cases) {
    zztestbed::TempFolder dir;
    FileExtractManager manager;
    manager.setPollInterval(std::chrono::milliseconds(2));
    ASSERT_TRUE(c.zip.write(dir.at("asset.zip.vpxdownload")));
    if (std::string(c.what) == "entries sharing bytes") {
      std::string bytes = readFile(dir.at("asset.zip.vpxdownload"));
      const auto records = zzpackages_test::centralRecordOffsets(bytes);
      zzpackages_test::writeLe32(bytes, records[1] + 42, zzpackages_test::readLe32(bytes, records[0] + 42));
      zzpackages_test::writeFile(dir.at("asset.zip.vpxdownload"), bytes);
    }
    if (c.corrupt) {
      std::string bytes = readFile(dir.at("asset.zip.vpxdownload"));
      bytes[100] ^= 1;
      zzpackages_test::writeFile(dir.at("asset.zip.vpxdownload"), bytes);
    }
    ExtractionParameters parameters;
    parameters.assetSize = fs::file_size(dir.at("asset.zip.vpxdownload"));
    parameters.segmentSize = kSegment;
    parameters.extractionFolder = dir.at("out/inner");
    ASSERT_TRUE(manager.setup("u", dir.path(), "asset.zip", parameters));
    ASSERT_TRUE(manager.start());
    manager.markAllSegmentsWritten();
    ASSERT_TRUE(zztestbed::eventually([&] { return manager.state() == IOverlappedExtraction::kFailed; })) << c.what;
    EXPECT_FALSE(fs::exists(dir.at("out/escape.txt"))) << c.what;
  }

  // Not an archive: once the download is complete, it fails instead of waiting.
  zztestbed::TempFolder dir;
  ASSERT_TRUE(zzpackages_test::writeFile(dir.at("asset.zip.vpxdownload"), std::string(9000, 'z')));
  FileExtractManager never;
  never.setPollInterval(std::chrono::milliseconds(2));
  ExtractionParameters parameters;
  parameters.assetSize = 9000;
  parameters.segmentSize = kSegment;
  parameters.extractionFolder = dir.at("out");
  ASSERT_TRUE(never.setup("u", dir.path(), "asset.zip", parameters));
  ASSERT_TRUE(never.start());
  never.markAllSegmentsWritten();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(never.state(), IOverlappedExtraction::kRunning);
  never.downloadComplete();
  ASSERT_TRUE(zztestbed::eventually([&] { return never.state() == IOverlappedExtraction::kFailed; }));

  // A stop while entries wait for their segments ends the threads and stays 1.
  const uint64_t size = prepare(ZipBuilder().file("a.bin", std::string(4 * kSegment, 'a'), 0100644, true));
  ASSERT_TRUE(manager_.start());
  manager_.segmentWritten(lastSegment(size));
  manager_.segmentWritten(lastSegment(size) - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  manager_.stop();
  EXPECT_EQ(manager_.state(), IOverlappedExtraction::kStopRequested);
  EXPECT_FALSE(fs::exists(dir_.at("out/a.bin")));
}

// The whole archive on disk at once; the final state.
int32_t extractOverlapped(const std::string& archive, const zztestbed::TempFolder& dir,
                          const zzpackages::UnzipLimits& limits = {}) {
  EXPECT_TRUE(zzpackages_test::writeFile(dir.at("asset.zip.vpxdownload"), archive));
  FileExtractManager manager;
  manager.setPollInterval(std::chrono::milliseconds(2));
  manager.setLimits(limits);
  ExtractionParameters parameters;
  parameters.assetSize = archive.size();
  parameters.segmentSize = kSegment;
  parameters.extractionFolder = dir.at("out");
  EXPECT_TRUE(manager.setup("u", dir.path(), "asset.zip", parameters));
  EXPECT_TRUE(manager.start());
  manager.markAllSegmentsWritten();
  EXPECT_TRUE(zztestbed::eventually([&] {
    return manager.state() == IOverlappedExtraction::kCompleted ||
           manager.state() == IOverlappedExtraction::kFailed;
  }));
  return manager.state();
}

std::string archiveOf(const ZipBuilder& zip) {
  zztestbed::TempFolder dir;
  EXPECT_TRUE(zip.write(dir.at("a.zip")));
  return readFile(dir.at("a.zip"));
}

// The checks of the whole-archive extraction (UnzipHandler_test.cpp), here
// deciding the same way while the workers take entries in parallel.
TEST(FileExtractManagerChecksTest, DirectoryChecksDecideAsTheWholeArchiveDoes) {
  const std::string three = archiveOf(ZipBuilder().file("a", "1").file("b", "2").file("c", "3"));
  struct Case {
    const char* what;
    std::string archive;
    int endCount;  // -1: as written
    bool succeeds;
  } cases[] = {
      {"count as written", three, -1, true},
      {"count one over", three, 4, false},
      {"count one under", three, 2, false},
      {"count 0", three, 0, false},
      {"zip64 entries, stored",
       zzpackages_test::zip64Archive({{"a", "alpha"}, {"b", std::string(3 * kSegment, 'b')}}, false),
       -1, true},
      {"zip64 entries, deflated",
       zzpackages_test::zip64Archive({{"a", "alpha"}, {"b", std::string(3 * kSegment, 'b')}}, true),
       -1, true},
  };
  for (const Case& c : cases) {
    zztestbed::TempFolder dir;
    std::string archive = c.archive;
    if (c.endCount >= 0) zzpackages_test::setEndRecordCount(archive, static_cast<uint16_t>(c.endCount));
    EXPECT_EQ(extractOverlapped(archive, dir),
              c.succeeds ? IOverlappedExtraction::kCompleted : IOverlappedExtraction::kFailed)
        << c.what;
    if (c.succeeds) {
      EXPECT_EQ(readFile(dir.at("out/a")), c.archive == three ? "1" : "alpha") << c.what;
    } else {
      EXPECT_FALSE(fs::exists(dir.at("out/a"))) << c.what;
    }
  }
}

TEST(FileExtractManagerChecksTest, EntriesOfOneNameAreRefusedEveryTime) {
  // Entries 0 and 1 go to different workers, which wrote the file at once.
  const std::string archive = archiveOf(ZipBuilder()
                                            .file("a.txt", std::string(300000, 'f'))
                                            .file("a.txt", std::string(300000, 's')));
  for (int run = 0; run < 20; ++run) {
    zztestbed::TempFolder dir;
    ASSERT_EQ(extractOverlapped(archive, dir), IOverlappedExtraction::kFailed) << "run " << run;
    EXPECT_FALSE(fs::exists(dir.at("out/a.txt"))) << "run " << run;
  }
}

// The limit on what an archive unpacks to holds for the workers together:
// each of them kept its own count, so three workers could write three times
// what one handler may.
TEST(FileExtractManagerChecksTest, TheTotalLimitCountsEveryWorkersBytes) {
  ZipBuilder zip;
  for (const char* name : {"a", "b", "c", "d"}) zip.file(name, std::string(300000, *name));
  const std::string archive = archiveOf(zip);
  zzpackages::UnzipLimits limits;
  limits.maxTotalBytes = 1000000;
  zztestbed::TempFolder refused;
  EXPECT_EQ(extractOverlapped(archive, refused, limits), IOverlappedExtraction::kFailed);
  limits.maxTotalBytes = 1200000;
  zztestbed::TempFolder taken;
  EXPECT_EQ(extractOverlapped(archive, taken, limits), IOverlappedExtraction::kCompleted);
}

// Entries that name nothing are refused here too (UnzipHandler_test.cpp).
TEST(FileExtractManagerChecksTest, AnEntryWithoutANameOrALinkWithoutATargetIsRefused) {
  for (const ZipBuilder& zip : {ZipBuilder().file("a", "ok").file("", "nameless"),
                                ZipBuilder().file("a", "ok").link("l", "")}) {
    zztestbed::TempFolder dir;
    EXPECT_EQ(extractOverlapped(archiveOf(zip), dir), IOverlappedExtraction::kFailed);
    EXPECT_FALSE(fs::exists(dir.at("out/l")));
  }
}

// A local header that runs past the archive's end can never be read whole:
// the whole-archive road refuses it, and the overlapped one fails as soon as
// it meets it rather than wait for bytes no segment will bring.
struct HeaderNearTheEnd {
  const char* what;
  int64_t beforeEnd;  // where the last entry's local header starts
};
void PrintTo(const HeaderNearTheEnd& row, std::ostream* out) { *out << row.what; }

class LocalHeaderPastTheEndTest : public ::testing::TestWithParam<HeaderNearTheEnd> {};

TEST_P(LocalHeaderPastTheEndTest, FailsOnBothRoadsWithoutWaiting) {
  const std::string archive = zzpackages_test::archiveWithLastHeaderNearTheEnd(GetParam().beforeEnd);
  zztestbed::TempFolder dir;
  ASSERT_TRUE(zzpackages_test::writeFile(dir.at("a.zip"), archive));
  EXPECT_FALSE(zzpackages_test::extractWhole(dir.at("a.zip"), dir.at("whole")));

  // Every segment written, the download's end not reported yet: it fails already.
  {
    zztestbed::TempFolder work;
    ASSERT_TRUE(zzpackages_test::writeFile(work.at("asset.zip.vpxdownload"), archive));
    FileExtractManager manager;
    manager.setPollInterval(std::chrono::milliseconds(2));
    ExtractionParameters parameters;
    parameters.assetSize = archive.size();
    parameters.segmentSize = kSegment;
    parameters.extractionFolder = work.at("out");
    ASSERT_TRUE(manager.setup("u", work.path(), "asset.zip", parameters));
    ASSERT_TRUE(manager.start());
    for (uint64_t i = 0; i <= (archive.size() - 1) / kSegment; ++i) manager.segmentWritten(i);
    EXPECT_TRUE(zztestbed::eventually(
        [&] { return manager.state() == IOverlappedExtraction::kFailed; }, std::chrono::seconds(30)))
        << manager.state();
  }
  // An asset announced one byte larger than the file, every segment written
  // and the download complete: the header stays short for good, and that is
  // no header still to come.
  {
    zztestbed::TempFolder work;
    ASSERT_TRUE(zzpackages_test::writeFile(work.at("asset.zip.vpxdownload"), archive));
    FileExtractManager manager;
    manager.setPollInterval(std::chrono::milliseconds(2));
    ExtractionParameters parameters;
    parameters.assetSize = archive.size() + 1;
    parameters.segmentSize = kSegment;
    parameters.extractionFolder = work.at("out");
    ASSERT_TRUE(manager.setup("u", work.path(), "asset.zip", parameters));
    ASSERT_TRUE(manager.start());
    for (uint64_t i = 0; i <= archive.size() / kSegment; ++i) manager.segmentWritten(i);
    manager.downloadComplete();
    EXPECT_TRUE(zztestbed::eventually(
        [&] { return manager.state() == IOverlappedExtraction::kFailed; }, std::chrono::seconds(30)))
        << manager.state();
  }
  // Segment by segment from the tail, then the download's end.
  for (uint32_t segment : {64u, kSegment}) {
    zztestbed::TempFolder work;
    EXPECT_EQ(zzpackages_test::extractOverlappedTailFirst(archive, work.path(), work.at("out"), segment),
              IOverlappedExtraction::kFailed)
        << "segments of " << segment;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LocalHeaderPastTheEndTest,
    ::testing::Values(HeaderNearTheEnd{"StraddlesTheEndByOneByte", 29},
                      HeaderNearTheEnd{"StraddlesTheEndInsideTheEndRecord", 10},
                      HeaderNearTheEnd{"StartsAtTheEnd", 0}),
    [](const ::testing::TestParamInfo<HeaderNearTheEnd>& info) { return std::string(info.param.what); });

}  // namespace
