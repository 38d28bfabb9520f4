// Archives that minizip would read otherwise than the checks do are refused
// on both roads, before anything is written; archives that every reader reads
// one way, stray signature bytes and all, unpack alike on both. Folder, link
// and AppleDouble entries give one answer on both roads too, whichever order
// the overlapped one meets them in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "packages/FileExtractManager.h"
#include "packages/ZipEntryLayout.h"
#include "packages/tests/support/TwoRoads.h"
#include "packages/tests/support/ZipBuilder.h"
#include "platform/FdGuard.h"
#include "testbed/Eventually.h"
#include "testbed/TempFolder.h"

namespace {

using zzpackages::IOverlappedExtraction;
using namespace zzpackages_test;

std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Locator-shaped bytes (disk 0 of 1) naming offset 16, where no zip64 end record is.
std::string strayLocator() { return std::string("PK\x06\x07", 4) + le(0, 4) + le(16, 8) + le(1, 4); }

std::string withComment(std::string archive, const std::string& comment) {
  const size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  archive[end + 20] = static_cast<char>(comment.size() & 0xFF);
  archive[end + 21] = static_cast<char>(comment.size() >> 8);
  return archive + comment;
}

std::string builtArchive(const ZipBuilder& zip) {
  zztestbed::TempFolder dir;
  EXPECT_TRUE(zip.write(dir.at("a.zip")));
  return readFile(dir.at("a.zip"));
}

// Ends a directory for a reader that walks it record by record: the header
// of a directory signature record, of no bytes.
std::string directoryEnd() { return std::string("PK\x05\x05", 4) + le(0, 2); }

// "a.txt" and "b.txt" under a directory that names them, followed by a second
// directory of the same size that the end record does not name: minizip
// reads the second (the bytes between the first and the end record taken for
// bytes before the archive), where both entries are "a.txt".
std::string secondDirectoryBeforeTheEndRecord() {
  const std::string a = "first entry\n", b = "second entry\n";
  const std::string locals = rawLocalEntry("a.txt", a) + rawLocalEntry("b.txt", b);
  const uint64_t bAt = rawLocalEntry("a.txt", a).size();
  const std::string first = rawCentralRecord("a.txt", a, 0) + rawCentralRecord("b.txt", b, bAt);
  const std::string second = rawCentralRecord("a.txt", a, 0) + rawCentralRecord("a.txt", b, bAt);
  return locals + first + directoryEnd() + second +
         rawEndRecord(2, static_cast<uint32_t>(first.size()), static_cast<uint32_t>(locals.size()));
}

// One entry, "doc.md" in its local header and the directory the end record
// names; "run.sh" in the directory of the same size after it.
std::string nameOfAnotherDirectory() {
  const std::string data = "# notes\n";
  const std::string local = rawLocalEntry("doc.md", data);
  const std::string named = rawCentralRecord("doc.md", data, 0);
  return local + named + directoryEnd() + rawCentralRecord("run.sh", data, 0) +
         rawEndRecord(1, static_cast<uint32_t>(named.size()), static_cast<uint32_t>(local.size()));
}

// An archive behind a stub, its offsets counted from the stub's start when
// `adjusted`, else from the archive's own.
std::string behindAStub(bool adjusted) {
  const std::string stub = "#!/bin/sh\necho not a zip\nexit 0\n";
  const uint64_t shift = adjusted ? stub.size() : 0;
  const std::string data = "payload\n";
  const std::string local = rawLocalEntry("a.txt", data);
  const std::string directory = rawCentralRecord("a.txt", data, shift);
  return stub + local + directory +
         rawEndRecord(1, static_cast<uint32_t>(directory.size()),
                      static_cast<uint32_t>(shift + local.size()));
}

// Puts "c.bin" of locatorInTheComment a 4096-byte segment after the zip64
// end record.
const std::string kFiller(5000, 'd');

// "a.txt", "d.bin" and a large "c.bin" under the end record's directory;
// "b.txt" under a directory whose zip64 end record, far before the tail, a
// locator in the end record's comment names (minizip follows the last
// locator it finds). With `same`, the comment's locator names the archive's
// own zip64 end record instead, which the locator before the end record
// names too.
std::string locatorInTheComment(bool same) {
  const std::string a = "the end record's\n", b = "the comment's\n";
  const std::string c(100000, 'c');
  std::string out = rawLocalEntry("a.txt", a);
  const uint64_t bAt = out.size();
  out += rawLocalEntry("b.txt", b);
  const uint64_t otherDirectory = out.size();
  const std::string other = rawCentralRecord("b.txt", b, bAt);
  out += other;
  const uint64_t otherZip64 = out.size();
  out += rawZip64EndRecord(1, other.size(), otherDirectory);
  const uint64_t dAt = out.size();
  out += rawLocalEntry("d.bin", kFiller);
  const uint64_t cAt = out.size();
  out += rawLocalEntry("c.bin", c);
  const uint64_t directoryAt = out.size();
  const std::string directory = rawCentralRecord("a.txt", a, 0) +
                                rawCentralRecord("d.bin", kFiller, dAt) +
                                rawCentralRecord("c.bin", c, cAt);
  out += directory;
  if (!same) {
    return out + rawEndRecord(3, static_cast<uint32_t>(directory.size()),
                              static_cast<uint32_t>(directoryAt), rawZip64Locator(otherZip64));
  }
  const uint64_t ownZip64 = out.size();
  out += rawZip64EndRecord(3, directory.size(), directoryAt) + rawZip64Locator(ownZip64);
  return out + rawEndRecord(3, static_cast<uint32_t>(directory.size()), 0xFFFFFFFFu,
                            rawZip64Locator(ownZip64));
}

// As locatorInTheComment(false), the locator inside "c.bin"'s data instead,
// 30,000 bytes before the archive's end: in the tail minizip searches, well
// before its last two segments.
std::string locatorInEntryData() {
  const std::string a = "the end record's\n", b = "the locator's\n";
  std::string out = rawLocalEntry("a.txt", a);
  const uint64_t bAt = out.size();
  out += rawLocalEntry("b.txt", b);
  const uint64_t otherDirectory = out.size();
  const std::string other = rawCentralRecord("b.txt", b, bAt);
  out += other;
  const uint64_t otherZip64 = out.size();
  out += rawZip64EndRecord(1, other.size(), otherDirectory);
  std::string c(100000, 'c');
  c.replace(70000, 20, rawZip64Locator(otherZip64));
  const uint64_t cAt = out.size();
  out += rawLocalEntry("c.bin", c);
  const uint64_t directoryAt = out.size();
  const std::string directory = rawCentralRecord("a.txt", a, 0) + rawCentralRecord("c.bin", c, cAt);
  out += directory;
  return out + rawEndRecord(2, static_cast<uint32_t>(directory.size()),
                            static_cast<uint32_t>(directoryAt));
}

TEST(ZipOneReadingTest, ArchivesReadTwoWaysAreRefusedOnBothRoads) {
  struct Case {
    const char* what;
    std::string archive;
    std::map<std::string, std::string> tree;  // empty: refused
  };
  std::string noise(30000, 'n');
  noise.replace(20000, strayLocator().size(), strayLocator());
  const Case cases[] = {
      {"a second directory of the same size before the end record",
       secondDirectoryBeforeTheEndRecord(), {}},
      {"the name of another directory", nameOfAnotherDirectory(), {}},
      {"bytes before the archive, offsets not adjusted", behindAStub(false), {}},
      {"bytes before the archive, offsets adjusted", behindAStub(true), {{"a.txt", "payload\n"}}},
      {"a zip64 locator in the comment naming another directory", locatorInTheComment(false), {}},
      {"a zip64 locator in the comment naming the archive's own",
       locatorInTheComment(true),
       {{"a.txt", "the end record's\n"}, {"c.bin", std::string(100000, 'c')}, {"d.bin", kFiller}}},
      {"a locator signature in an entry's data",
       builtArchive(ZipBuilder().file("a.txt", "alpha").file("noise.bin", noise, 0100644, true)),
       {{"a.txt", "alpha"}, {"noise.bin", noise}}},
      {"a locator signature in the comment",
       withComment(builtArchive(ZipBuilder().file("a.txt", "alpha")), strayLocator() + " notes"),
       {{"a.txt", "alpha"}}},
      {"a bare locator signature at the comment's end",
       withComment(builtArchive(ZipBuilder().file("a.txt", "alpha")), "notes PK\x06\x07"),
       {{"a.txt", "alpha"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zztestbed::TempFolder dir;
    ASSERT_TRUE(writeFile(dir.at("p.zip"), c.archive));
    const bool readable = !c.tree.empty();
    EXPECT_EQ(extractWhole(dir.at("p.zip"), dir.at("whole")), readable);
    zztestbed::TempFolder download(dir.path());
    EXPECT_EQ(extractOverlappedTailFirst(c.archive, download.path(), dir.at("overlapped")),
              readable ? IOverlappedExtraction::kCompleted : IOverlappedExtraction::kFailed);
    // Nothing at all is written from an archive that is refused.
    EXPECT_EQ(treeDifferences(treeOf(dir.at("whole")), c.tree), "");
    EXPECT_EQ(treeDifferences(treeOf(dir.at("overlapped")), c.tree), "");
  }
}

// The overlapped road decides only once every byte that decides which end
// record minizip takes is on disk: the archive's last 65,557 bytes (where a
// locator may lie, in a comment or in entry data) and the zip64 end record
// such a locator names (here far before that tail). Until then it writes
// nothing, though much of the archive could be unpacked; then it refuses the
// archive as the whole-archive road does.
TEST(ZipOneReadingTest, TheOverlappedRoadDecidesOnlyOnceTheRecordsMinizipWouldTakeAreOnDisk) {
  constexpr uint32_t kSegment = 4096;
  struct Case {
    const char* what;
    std::string archive;
    size_t heldFrom, heldTo;  // the bytes whose segments come last
  };
  const std::string comment = locatorInTheComment(false);
  const std::string data = locatorInEntryData();
  const size_t zip64At = comment.find(std::string("PK\x06\x06", 4));
  const size_t locatorAt = data.rfind(std::string("PK\x06\x07", 4));
  ASSERT_NE(zip64At, std::string::npos);
  ASSERT_NE(locatorAt, std::string::npos);
  const Case cases[] = {
      {"the zip64 end record the comment's locator names", comment, 0, zip64At + 55},
      {"a zip64 locator in entry data within the tail", data, locatorAt, locatorAt + 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& archive = c.archive;
    const uint64_t last = (archive.size() - 1) / kSegment;
    const uint64_t heldFrom = c.heldFrom / kSegment, heldTo = c.heldTo / kSegment;
    ASSERT_LT(heldTo + 1, last);  // not among the last two segments
    zztestbed::TempFolder dir;
    ASSERT_TRUE(writeFile(dir.at("p.zip"), archive));
    EXPECT_FALSE(extractWhole(dir.at("p.zip"), dir.at("whole")));
    const std::string partial = dir.at("asset.zip.vpxdownload");
    ASSERT_TRUE(writeFile(partial, std::string(archive.size(), '\0')));
    zzpackages::FileExtractManager manager;
    manager.setPollInterval(std::chrono::milliseconds(2));
    zzpackages::ExtractionParameters parameters;
    parameters.assetSize = archive.size();
    parameters.segmentSize = kSegment;
    parameters.extractionFolder = dir.at("out");
    ASSERT_TRUE(manager.setup("http://h/asset.zip", dir.path(), "asset.zip", parameters));
    ASSERT_TRUE(manager.start());
    auto deliver = [&](uint64_t index) {
      std::fstream file(partial, std::ios::in | std::ios::out | std::ios::binary);
      const uint64_t at = index * kSegment;
      file.seekp(static_cast<std::streamoff>(at));
      file.write(archive.data() + at,
                 static_cast<std::streamsize>(std::min<uint64_t>(kSegment, archive.size() - at)));
      file.close();
      manager.segmentWritten(index);
    };
    for (uint64_t i = last + 1; i-- > 0;) {
      if (i < heldFrom || i > heldTo) deliver(i);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(manager.state(), IOverlappedExtraction::kRunning);
    EXPECT_EQ(treeDifferences(treeOf(dir.at("out")), {}), "");
    for (uint64_t i = heldTo + 1; i-- > heldFrom;) deliver(i);
    ASSERT_TRUE(zztestbed::eventually([&] {
      return manager.state() == IOverlappedExtraction::kFailed ||
             manager.state() == IOverlappedExtraction::kCompleted;
    }));
    EXPECT_EQ(manager.state(), IOverlappedExtraction::kFailed);
    EXPECT_EQ(treeDifferences(treeOf(dir.at("out")), {}), "");
  }
}

// minizip follows a zip64 locator only when it names disk 0 of 1 disks; the
// end records' own reading takes the zip64 end record whatever disk the
// locator names, so the one-way rule must see that minizip would not.
TEST(ZipOneReadingTest, ALocatorNamingAnotherDiskIsNotReadOneWay) {
  const std::string data = "payload\n";
  const std::string local = rawLocalEntry("a.txt", data);
  const std::string directory = rawCentralRecord("a.txt", data, 0);
  const uint64_t zip64At = local.size() + directory.size();
  const std::string archive = local + directory +
                              rawZip64EndRecord(1, directory.size(), local.size()) +
                              rawZip64Locator(zip64At) +
                              rawEndRecord(1, static_cast<uint32_t>(directory.size()), 0xFFFFFFFFu);
  const size_t locatorAt = archive.rfind(std::string("PK\x06\x07", 4));
  struct Case {
    const char* what;
    size_t field;  // in the locator
    uint32_t value;
    bool oneWay;
  } cases[] = {
      {"disk 0 of 1", 4, 0, true},
      {"the zip64 end record on disk 1", 4, 1, false},
      {"2 disks", 16, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = archive;
    writeLe32(bytes, locatorAt + c.field, c.value);
    zztestbed::TempFolder dir;
    ASSERT_TRUE(writeFile(dir.at("p.zip"), bytes));
    zzplatform::FdGuard fd(::open(dir.at("p.zip").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    zzpackages::ZipEndRecords records;
    std::string error;
    ASSERT_TRUE(zzpackages::readZipEndRecords(fd.get(), bytes.size(), records, error)) << error;
    EXPECT_TRUE(records.zip64);
    EXPECT_EQ(records.directoryOffset, local.size());
    EXPECT_EQ(zzpackages::zipReadOneWay(fd.get(), bytes.size(), records, error), c.oneWay) << error;
  }
}

// A stored entry alone at the archive's start, 90,000 bytes that no entry
// claims after it, then the directory: the overlapped road (tail first) gets
// the entry's segment last. The central record names `name` with `mode`, the
// local header `localName`.
std::string entryBeforeAGap(const std::string& name, const std::string& localName, uint32_t mode,
                            const std::string& data = std::string()) {
  const std::string local = rawLocalEntry(localName, data) + std::string(90000, 'g');
  const std::string record = rawCentralRecord(name, data, 0, mode);
  return local + record + rawEndRecord(1, static_cast<uint32_t>(record.size()),
                                       static_cast<uint32_t>(local.size()));
}

mode_t permissionsOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder entry's local header is checked on both roads (the overlapped one
// waits for its segment, as for a file), and an entry that is a folder by its
// name and a link by its mode is refused on both before anything is written.
TEST(ZipOneReadingTest, FolderAndLinkEntriesGiveOneAnswerOnBothRoads) {
  struct Case {
    const char* what;
    std::string archive;
    bool succeeds;
  };
  const Case cases[] = {
      {"a folder", entryBeforeAGap("d/", "d/", 040700), true},
      {"a link named as a folder", entryBeforeAGap("lnk/", "lnk/", 0120777, "a.txt"), false},
      {"a folder whose local header names another path", entryBeforeAGap("d/", "e/", 040755),
       false},
      {"the same with a link mode", entryBeforeAGap("d/", "e/", 0120777), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zztestbed::TempFolder dir;
    ASSERT_TRUE(writeFile(dir.at("p.zip"), c.archive));
    EXPECT_EQ(extractWhole(dir.at("p.zip"), dir.at("whole")), c.succeeds);
    zztestbed::TempFolder download(dir.path());
    EXPECT_EQ(extractOverlappedTailFirst(c.archive, download.path(), dir.at("overlapped")),
              c.succeeds ? IOverlappedExtraction::kCompleted : IOverlappedExtraction::kFailed);
    const std::map<std::string, std::string> tree =
        c.succeeds ? std::map<std::string, std::string>{{"d/", ""}} : std::map<std::string, std::string>{};
    for (const char* road : {"whole", "overlapped"}) {
      SCOPED_TRACE(road);
      EXPECT_EQ(treeDifferences(treeOf(dir.at(road)), tree), "");
      if (c.succeeds) {
        EXPECT_EQ(permissionsOf(dir.at(std::string(road) + "/d")), 0700u);
      }
    }
  }
}

// An entry whose name stands for the destination itself changes nothing of
// it on either road, whatever its kind: the destination keeps its own mode and
// the archive's other entries are unpacked.
TEST(ZipOneReadingTest, AnEntryNamedAsTheDestinationChangesNothingOnBothRoads) {
  struct Case {
    const char* name;
    uint32_t mode;
  };
  const Case cases[] = {
      {"./", 040777},
      {".", 0100777},
      {".//./", 040777},
      {".", 040777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zzpackages_test::ZipBuilder zip;
    if ((c.mode & 0170000) == 040000) {
      zip.folder(c.name, c.mode);
    } else {
      zip.file(c.name, "the destination", c.mode);
    }
    zip.file("a.txt", "alpha");
    zztestbed::TempFolder dir;
    ASSERT_TRUE(zip.write(dir.at("p.zip")));
    for (const char* road : {"whole", "overlapped"}) {
      ASSERT_EQ(::mkdir(dir.at(road).c_str(), 0700), 0);
    }
    EXPECT_TRUE(extractWhole(dir.at("p.zip"), dir.at("whole")));
    zztestbed::TempFolder download(dir.path());
    EXPECT_EQ(extractOverlappedTailFirst(readFile(dir.at("p.zip")), download.path(), dir.at("overlapped")),
              IOverlappedExtraction::kCompleted);
    for (const char* road : {"whole", "overlapped"}) {
      SCOPED_TRACE(road);
      EXPECT_EQ(treeDifferences(treeOf(dir.at(road)), {{"a.txt", "alpha"}}), "");
      EXPECT_EQ(permissionsOf(dir.at(road)), 0700u);
    }
  }
}

// A Mac writes "__MACOSX/._x" for a folder x with extended attributes: the
// folder gets them on both roads, whether the AppleDouble entry comes after
// the folder's entry or before it, and whether the folder has an entry of its
// own or only its files make it. 90,000 bytes of "pad.bin" between the two
// put the later one in the archive's tail: the overlapped road meets it
// first, and the earlier one's segment only once the later one is unpacked.
TEST(ZipOneReadingTest, AnAppleDoubleEntryOfAFolderGivesItsAttributesOnBothRoads) {
  const std::string attributes = appleDoubleFile({{"com.example.one", "1st"}, {"two", "second"}});
  const std::string pad(90000, 'p');
  auto folder = [&](ZipBuilder zip, bool entry) -> ZipBuilder {
    if (entry) zip.folder("x/", 040750);
    return zip.file("x/f", "inside");
  };
  struct Case {
    const char* what;
    ZipBuilder zip;
    bool folderEntry;
    const char* laterMade;  // what the later entry makes, before the earlier one's segment comes
  };
  const Case cases[] = {
      {"after its folder",
       folder(ZipBuilder(), true).file("pad.bin", pad, 0100644, true).file("__MACOSX/._x", attributes),
       true, "x"},
      {"before its folder",
       folder(ZipBuilder().file("__MACOSX/._x", attributes).file("pad.bin", pad, 0100644, true), true),
       true, "x/f"},
      {"after the files that make its folder",
       folder(ZipBuilder(), false).file("pad.bin", pad, 0100644, true).file("__MACOSX/._x", attributes),
       false, "x"},
      {"before the files that make its folder",
       folder(ZipBuilder().file("__MACOSX/._x", attributes).file("pad.bin", pad, 0100644, true), false),
       false, "x/f"},
  };
  const std::map<std::string, std::string> tree = {{"x/", ""}, {"x/f", "inside"}, {"pad.bin", pad}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zztestbed::TempFolder dir;
    ASSERT_TRUE(c.zip.write(dir.at("p.zip")));
    const std::string archive = readFile(dir.at("p.zip"));
    EXPECT_TRUE(extractWhole(dir.at("p.zip"), dir.at("whole")));
    zztestbed::TempFolder download(dir.path());
    const std::string laterMade = dir.at(std::string("overlapped/") + c.laterMade);
    const HeldBack earlier{0, 0, [&] { return std::filesystem::exists(laterMade); }};
    EXPECT_EQ(extractOverlappedTailFirst(archive, download.path(), dir.at("overlapped"), 4096, &earlier),
              IOverlappedExtraction::kCompleted);
    const bool attributesWork = userAttributesWork(dir.path());
    for (const char* road : {"whole", "overlapped"}) {
      SCOPED_TRACE(road);
      const std::string x = dir.at(std::string(road) + "/x");
      EXPECT_EQ(treeDifferences(treeOf(dir.at(road)), tree), "");
      if (c.folderEntry) {
        EXPECT_EQ(permissionsOf(x), 0750u);
      }
      if (attributesWork) {
        EXPECT_EQ(userAttribute(x, "com.example.one"), "1st");
        EXPECT_EQ(userAttribute(x, "two"), "second");
      }
    }
  }
}

// An empty folder's AppleDouble entry before the folder's own entry: nothing
// under the folder makes it one, its entry alone does, and the AppleDouble
// entry must make the folder (not an empty file the folder's entry then
// cannot become) on both roads. The overlapped road is held at the folder's
// entry (behind 90,000 bytes of "a.bin" and before as many of "z.bin", apart
// from the directory's segments) until the AppleDouble entry has made its
// companion, so that it too meets the AppleDouble entry first.
TEST(ZipOneReadingTest, AnEmptyFolderWhoseAppleDoubleEntryComesFirstIsAFolderOnBothRoads) {
  const std::string attributes = appleDoubleFile({{"com.example.one", "1st"}, {"two", "second"}});
  const std::string pad(90000, 'p');
  struct Case {
    const char* what;
    ZipBuilder zip;
    const char* folder;  // the empty folder, without its slash
  };
  const Case cases[] = {
      {"after the __MACOSX/ folder entry",
       ZipBuilder()
           .folder("__MACOSX/")
           .file("__MACOSX/._x", attributes)
           .file("a.bin", pad, 0100644, true)
           .folder("x/", 040750)
           .file("z.bin", pad, 0100644, true),
       "x"},
      {"in a folder its files make",
       ZipBuilder()
           .file("__MACOSX/d/._x", attributes)
           .file("a.bin", pad, 0100644, true)
           .folder("d/x/", 040750)
           .file("d/f", "inside")
           .file("z.bin", pad, 0100644, true),
       "d/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zztestbed::TempFolder dir;
    ASSERT_TRUE(c.zip.write(dir.at("p.zip")));
    const std::string archive = readFile(dir.at("p.zip"));
    std::map<std::string, std::string> tree = {{std::string(c.folder) + "/", ""}, {"a.bin", pad}, {"z.bin", pad}};
    if (std::string(c.folder) == "d/x") {
      tree.insert({{"d/", ""}, {"d/f", "inside"}});
    } else {
      tree.insert({"__MACOSX/", ""});  // a folder entry makes its folder, as any does
    }
    EXPECT_TRUE(extractWhole(dir.at("p.zip"), dir.at("whole")));
    // The folder's local header: its signature followed, 30 bytes on, by its name.
    const std::string name = std::string(c.folder) + "/";
    size_t folderEntry = 0;
    for (size_t at = archive.find("PK\x03\x04"); at != std::string::npos;
         at = archive.find("PK\x03\x04", at + 1)) {
      if (archive.compare(at + 30, name.size(), name) == 0) folderEntry = at;
    }
    ASSERT_GT(folderEntry, 0u);
    zztestbed::TempFolder download(dir.path());
    const std::string companion = dir.at(std::string("overlapped/") + c.folder);
    const HeldBack folderHeader{folderEntry, folderEntry + 30 + name.size(),
                                [&] { return std::filesystem::exists(companion); }};
    EXPECT_EQ(extractOverlappedTailFirst(archive, download.path(), dir.at("overlapped"), 4096,
                                         &folderHeader),
              IOverlappedExtraction::kCompleted);
    const bool attributesWork = userAttributesWork(dir.path());
    for (const char* road : {"whole", "overlapped"}) {
      SCOPED_TRACE(road);
      const std::string x = dir.at(std::string(road) + "/" + c.folder);
      EXPECT_EQ(treeDifferences(treeOf(dir.at(road)), tree), "");
      EXPECT_EQ(permissionsOf(x), 0750u);
      if (attributesWork) {
        EXPECT_EQ(userAttribute(x, "com.example.one"), "1st");
        EXPECT_EQ(userAttribute(x, "two"), "second");
      }
    }
  }
}

}  // namespace
