// ZIP extraction: plain entries with their modes, the containment of every name
// that becomes a path, links made last, the progress callback's answers, LZMA2
// entries, AppleDouble attributes, and archives that are damaged or built to
// unpack to more than they hold.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "packages/AppleDouble.h"
#include "packages/UnzipHandler.h"
#include "packages/ZipEntryLayout.h"
#include "packages/tests/support/ZipBuilder.h"
#include "platform/FdGuard.h"
#include "testbed/TempFolder.h"

namespace {

using zzpackages::UnzipEntryInfo;
using zzpackages::UnzipHandler;
using zzpackages::UnzipProgress;
using zzpackages_test::ZipBuilder;
using zzpackages_test::readFile;
using zzpackages_test::writeFile;

// Uses lstat, so a link counts as present even when its target is missing. The containment tests
// need this: a link that should not have been made must not pass as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The structure starts zeroed because the result of lstat is not checked; a missing path then does
// not return uninitialised memory. Links are not followed, so the mode is that of the path itself.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

// readlink writes no terminating zero, so the string is built from the returned length. An empty
// result means that there is no link at the path: it is missing, or it is a file or folder.
std::string linkTarget(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// Repeatable text that compresses well without being constant: the line number runs from 0 to 976
// and starts again. The last line may run past the wanted size, and resize cuts it to the exact
// length.
std::string sample(size_t size) {
  std::string s;
  s.reserve(size);
  for (size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i % 977) + " of text\n";
  s.resize(size);
  return s;
}

// Extraction with no retry pauses.
bool extract(const std::string& archive, const std::string& destination, int entryMode = 0,
             UnzipHandler* handler = nullptr) {
  // A caller passes its own handler to keep the limits or callback it has set. The retry policy
  // and entry mode are overwritten here in either case. A single attempt also means that a
  // callback does not see the same entry again through a retry.
  UnzipHandler local;
  UnzipHandler& h = handler ? *handler : local;
  h.setRetryPolicy(1, std::chrono::milliseconds(0));
  h.setEntryMode(entryMode);
  return h.extractAll(archive.c_str(), destination.c_str(), false, -1);
}

TEST(UnzipHandlerTest, EntriesModesAndNames) {
  zztestbed::TempFolder dir;
  const std::string big = sample(300000);
  // The mode 0104755 is a regular file (0100000) with set-uid (04000) and 0755, and 040750 is a
  // folder (040000) with 0750. The backslash in "win\c.txt" is taken as a separator, so the file
  // is expected in a folder "win".
  ASSERT_TRUE(ZipBuilder()
                  .file("a.txt", "alpha")
                  .folder("dir/", 040750)
                  .file("dir/b.bin", big, 0104755, true)  // set-uid in the archive
                  .file("win\\c.txt", "gamma")
                  .folder("__MACOSX/")
                  .write(dir.at("p.zip")));
  ASSERT_TRUE(extract(dir.at("p.zip"), dir.at("out")));
  EXPECT_EQ(readFile(dir.at("out/a.txt")), "alpha");
  EXPECT_EQ(readFile(dir.at("out/dir/b.bin")), big);
  EXPECT_EQ(readFile(dir.at("out/win/c.txt")), "gamma");
  EXPECT_EQ(modeOf(dir.at("out/dir")) & 07777, 0750u);
  EXPECT_EQ(modeOf(dir.at("out/dir/b.bin")) & 07777, 0755u);  // no set-uid bit
  // A folder entry named "__MACOSX/" is created like any other folder. Only the files below such a
  // folder are treated as metadata, as AppleDoubleBecomesAttributesOfItsCompanion shows.
  EXPECT_TRUE(S_ISDIR(modeOf(dir.at("out/__MACOSX"))));
}

// Two different answers are tested. A name that leaves the destination fails the whole extraction,
// while a link whose target lies outside is left out and the extraction still succeeds.
TEST(UnzipHandlerTest, NothingLeavesTheDestination) {
  struct Case {
    const char* what;
    ZipBuilder zip;
    bool succeeds;
  };
  std::vector<Case> cases;
  cases.push_back({"parent name", ZipBuilder().file("../x", "evil"), false});
  cases.push_back({"parent inside a name", ZipBuilder().file("a/../../x", "evil"), false});
  cases.push_back({"absolute name", ZipBuilder().file("/x", "evil"), false});
  cases.push_back({"AppleDouble companion outside", ZipBuilder().file("__MACOSX/../../._x", "evil"),
                   false});
  cases.push_back({"link to outside, then a file through it",
                   ZipBuilder().link("l", "OUTSIDE").file("l/f", "evil"), true});
  // Seen from dest/inner/sub, the target "../../outside" is dest/outside, one level above the
  // destination. The neighbouring file shows that the rest of the archive can still be extracted.
  cases.push_back({"link climbing out", ZipBuilder().file("a.txt", "ok").link("sub/l", "../../outside"),
                   true});
  for (Case& c : cases) {
    zztestbed::TempFolder dir;
    ASSERT_EQ(::mkdir(dir.at("outside").c_str(), 0755), 0);
    // Absolute link targets name the real outside folder.
    if (std::string(c.what).find("link to outside") == 0) {
      // The folder's path is known only once this round has made its temporary folder, so the
      // archive of this row is built here.
      c.zip = ZipBuilder().link("l", dir.at("outside")).file("l/f", "evil");
    }
    ASSERT_TRUE(c.zip.write(dir.at("p.zip"))) << c.what;
    // The destination lies two levels down, so a name that climbs out still lands inside the
    // temporary folder, where it can be looked for. "../x" would become dest/x, and the companion
    // of "__MACOSX/../../._x" would become x beside dest.
    EXPECT_EQ(extract(dir.at("p.zip"), dir.at("dest/inner")), c.succeeds) << c.what;
    EXPECT_FALSE(exists(dir.at("x"))) << c.what;
    EXPECT_FALSE(exists(dir.at("dest/x"))) << c.what;
    EXPECT_FALSE(exists(dir.at("outside/f"))) << c.what;
    // An empty target also fits the case where "l" is a real folder made for "l/f"; what must not
    // be there is a link.
    EXPECT_TRUE(linkTarget(dir.at("dest/inner/l")).empty()) << c.what;
    EXPECT_FALSE(exists(dir.at("dest/inner/sub/l"))) << c.what;
  }
}

// The links are in the destination before the extraction starts, one as a parent folder and one in
// the place of the file itself. Both extractions must fail without writing through the link. Each
// case has its own archive, so that one refusal cannot hide the other.
TEST(UnzipHandlerTest, LinksAlreadyInTheDestinationAreNotFollowed) {
  zztestbed::TempFolder dir;
  ASSERT_EQ(::mkdir(dir.at("outside").c_str(), 0755), 0);
  // The text "keep" lets the last check notice a write that went through dest/a.txt.
  ASSERT_TRUE(writeFile(dir.at("outside/target.txt"), "keep"));
  ASSERT_EQ(::mkdir(dir.at("dest").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.at("outside").c_str(), dir.at("dest/l").c_str()), 0);
  ASSERT_EQ(::symlink(dir.at("outside/target.txt").c_str(), dir.at("dest/a.txt").c_str()), 0);

  ASSERT_TRUE(ZipBuilder().file("l/f", "evil").write(dir.at("through-folder.zip")));
  EXPECT_FALSE(extract(dir.at("through-folder.zip"), dir.at("dest")));
  ASSERT_TRUE(ZipBuilder().file("a.txt", "evil").write(dir.at("onto-link.zip")));
  EXPECT_FALSE(extract(dir.at("onto-link.zip"), dir.at("dest")));

  EXPECT_FALSE(exists(dir.at("outside/f")));
  EXPECT_EQ(readFile(dir.at("outside/target.txt")), "keep");
}

struct Recorder {
  std::vector<std::pair<int, std::string>> events;
  std::string skip, abort;
};

// State 2 is left out of the list because it reports data and can come many times for one entry.
// State 1 is where the answer decides: 2 skips the entry, 1 aborts the extraction and 0 goes on.
int record(UnzipProgress* p) {
  auto* r = static_cast<Recorder*>(p->context);
  if (p->state != 2) r->events.emplace_back(p->state, p->entryName);
  if (p->state == 1 && p->entryName == r->skip) return 2;
  if (p->state == 1 && p->entryName == r->abort) return 1;
  return 0;
}

TEST(UnzipHandlerTest, LinksComeLastAndStayInside) {
  zztestbed::TempFolder dir;
  // The link is listed first, before its target and before the folder it lives in. It can be the
  // last event only if links are put off until the other entries are done.
  ASSERT_TRUE(ZipBuilder()
                  .link("docs/readme", "../a.txt")
                  .file("a.txt", "alpha")
                  .folder("docs/")
                  .write(dir.at("p.zip")));
  Recorder r;
  UnzipHandler h;
  h.setProgressCallback(&record, &r);
  ASSERT_TRUE(extract(dir.at("p.zip"), dir.at("out"), 0, &h));
  // The target is kept as written. From out/docs, "../a.txt" is out/a.txt, which is still inside
  // the destination, so a target may contain ".." as long as it does not climb out.
  EXPECT_EQ(linkTarget(dir.at("out/docs/readme")), "../a.txt");
  EXPECT_EQ(readFile(dir.at("out/docs/readme")), "alpha");
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(r.events.back(), std::make_pair(3, std::string("docs/readme")));
}

// A skipped entry leaves no file and the extraction still counts as a success. An abort makes
// extractAll return false, and the entries after it are not extracted.
TEST(UnzipHandlerTest, CallbackSkipsAndAborts) {
  zztestbed::TempFolder dir;
  ASSERT_TRUE(ZipBuilder().file("keep.txt", "k").file("skip.txt", "s").write(dir.at("skip.zip")));
  Recorder r;
  r.skip = "skip.txt";
  UnzipHandler h;
  h.setProgressCallback(&record, &r);
  EXPECT_TRUE(extract(dir.at("skip.zip"), dir.at("out1"), 0, &h));
  EXPECT_TRUE(exists(dir.at("out1/keep.txt")));
  EXPECT_FALSE(exists(dir.at("out1/skip.txt")));

  ASSERT_TRUE(ZipBuilder().file("abort.txt", "a").file("later.txt", "l").write(dir.at("abort.zip")));
  Recorder q;
  q.abort = "abort.txt";
  UnzipHandler g;
  g.setProgressCallback(&record, &q);
  EXPECT_FALSE(extract(dir.at("abort.zip"), dir.at("out2"), 0, &g));
  EXPECT_FALSE(exists(dir.at("out2/later.txt")));
}

TEST(UnzipHandlerTest, Lzma2Entries) {
  // The size is chosen to lie between the two dictionary limits tested below: 603,000 is over 512
  // KiB (524,288) and under 600 KiB (614,400).
  const std::string data = sample(603000);
  const std::string stream = zzpackages_test::encodeLzma2Entry(data);
  // The rows below replace the stream's first byte and cut 12 bytes from its end. This makes sure
  // there is enough of it for both.
  ASSERT_GT(stream.size(), 16u);
  // The uncompressed size travels as decimal text in the entry's extra field. That is why the row
  // with "x" there counts as having no declared size.
  const std::string size = std::to_string(data.size());
  // Each row spoils one thing and leaves the rest valid. The property row puts 41 in the first
  // byte, one more than the largest dictionary property LZMA2 allows. The row with the smaller
  // declaration says 533,000 bytes for a stream that yields 603,000, and the cap row allows 1,000
  // bytes.
  struct Case {
    const char* what;
    std::string stored;
    std::string extra;
    uint64_t cap;
    bool succeeds;
    uint64_t dictionaryCap = 64ull << 20;
  } cases[] = {
      {"round trip", stream, size, 1ull << 30, true},
      {"property not accepted", std::string(1, char(41)) + stream.substr(1), size, 1ull << 30, false},
      {"truncated, no end mark", stream.substr(0, stream.size() - 12), size, 1ull << 30, false},
      {"data after the end mark", stream + "x", size, 1ull << 30, false},
      {"declared size under the output", stream, std::to_string(data.size() - 70000), 1ull << 30,
       false},
      {"declared size over the cap", stream, size, 1000, false},
      {"no declared size", stream, "x", 1ull << 30, false},
      // The stream's 1 MiB dictionary, cut to the declared size, is still over.
      {"dictionary over the limit", stream, size, 1ull << 30, false, 512 << 10},
      {"dictionary cut to the declared size", stream, size, 1ull << 30, true, 600 << 10},
  };
  for (const Case& c : cases) {
    zztestbed::TempFolder dir;
    ASSERT_TRUE(ZipBuilder().storedWithExtra("big.bin", c.stored, c.extra).write(dir.at("p.zip")));
    UnzipHandler h;
    // Limits not set here keep their defaults, so a refusal in a cap row comes from the cap it
    // names.
    zzpackages::UnzipLimits limits;
    limits.maxLzma2EntryBytes = c.cap;
    limits.maxLzma2DictionaryBytes = c.dictionaryCap;
    h.setLimits(limits);
    // Entry mode 1 is what makes the handler decode these stored entries as LZMA2; the ordinary
    // archives in this file are extracted with mode 0.
    EXPECT_EQ(extract(dir.at("p.zip"), dir.at("out"), 1, &h), c.succeeds) << c.what;
    if (c.succeeds) {
      EXPECT_EQ(readFile(dir.at("out/big.bin")), data);
    }
  }
}

struct Growth {
  uint64_t reported = 0;
  std::vector<std::pair<uint64_t, uint64_t>> seen;  // bytes reported, bytes in the file
};

// Runs inside the extraction, each time a piece of data is reported. It adds up the bytes and
// looks at once at the size of the output file. Output still held in a buffer would make the file
// smaller than the running total.
int watchGrowth(UnzipProgress* p) {
  auto* g = static_cast<Growth*>(p->context);
  if (p->state != 2) return 0;
  g->reported += p->bytes;
  struct stat st {};
  ::stat(p->outputPath.c_str(), &st);
  g->seen.emplace_back(g->reported, static_cast<uint64_t>(st.st_size));
  return 0;
}

TEST(UnzipHandlerTest, Lzma2OutputReachesTheFileAsItIsDecoded) {
  // Several windows of output: what was decoded is in the file before the
  // next piece is, instead of the whole entry in memory first.
  const std::string data = sample(1500000);
  zztestbed::TempFolder dir;
  ASSERT_TRUE(ZipBuilder()
                  .storedWithExtra("big.bin", zzpackages_test::encodeLzma2Entry(data),
                                   std::to_string(data.size()))
                  .write(dir.at("p.zip")));
  Growth growth;
  UnzipHandler h;
  h.setProgressCallback(&watchGrowth, &growth);
  ASSERT_TRUE(extract(dir.at("p.zip"), dir.at("out"), 1, &h));
  EXPECT_EQ(readFile(dir.at("out/big.bin")), data);
  // One report at the very end would also show equal numbers, even if the whole entry had been
  // held in memory. Three or more reports are needed for the comparison below to mean anything.
  ASSERT_GE(growth.seen.size(), 3u);
  for (const auto& [reported, inFile] : growth.seen) EXPECT_EQ(inFile, reported);
}

// AppleDouble stores its numbers with the high byte first. Each cast keeps the low eight bits of
// the shifted value, so 0x00051607 becomes the bytes 00 05 16 07.
std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string be16(uint16_t v) { return {char(v >> 8), char(v)}; }

using zzpackages_test::appleDoubleFile;

// An AppleDouble file of `size` bytes whose entry table is `entries`
// ({id, offset, length} each); what lies after the table is filler.
std::string appleDoubleTable(const std::vector<std::array<uint32_t, 3>>& entries, size_t size) {
  // The fixed part takes 4 + 4 + 16 + 2 = 26 bytes and each entry 12 more, so the table ends at 38
  // with one entry, at 50 with two and at 62 with three. The offsets in the tests are chosen
  // against these numbers. The size must not be smaller than the table, or resize would cut it.
  std::string out = be32(0x00051607) + be32(0x00020000) + std::string(16, '\0') +
                    be16(static_cast<uint16_t>(entries.size()));
  for (const auto& e : entries) out += be32(e[0]) + be32(e[1]) + be32(e[2]);
  out.resize(size, 'r');
  return out;
}

// Each of the three entries is valid alone, since 100 + 400 ends exactly at the file's 500 bytes.
// What has to be refused is that they claim the same bytes.
TEST(UnzipHandlerTest, AppleDoubleBytesAreReadOnce) {
  // As the hostile archive had it (there with 65,535 entries): one range of
  // the file handed out again and again.
  const std::string repeated = appleDoubleTable({{2, 100, 400}, {2, 100, 400}, {2, 100, 400}}, 500);
  std::string twoAttributes = appleDoubleFile({{"one", "value"}, {"two", "other"}});
  // The second attribute's value offset made the first's.
  const size_t second = twoAttributes.find("two") - 11;
  // An attribute record starts 11 bytes before its name: 4 for the value's offset, 4 for its
  // length, 2 for flags and 1 for the name's length. The search works because neither "one" nor
  // "two" occurs in the values.
  const size_t first = twoAttributes.find("one") - 11;
  std::string sharedValue = twoAttributes;
  sharedValue.replace(second, 4, sharedValue.substr(first, 4));
  std::string repeatedName = appleDoubleFile({{"one", "value"}, {"one", "other"}});
  // In the accepted row the ranges touch without overlapping: 50 + 32 = 82, and 82 + 18 = 100, the
  // end of the file. In the third row the fork at 60 to 70 lies within 50 to 90. In the fourth the
  // entry starts at 20, before its table ends at 38.
  struct Case {
    const char* what;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"fork and Finder info apart", appleDoubleTable({{9, 50, 32}, {2, 82, 18}}, 100), true},
      {"one entry repeated", repeated, false},
      {"resource fork inside the Finder info", appleDoubleTable({{9, 50, 40}, {2, 60, 10}}, 100), false},
      {"entry over the entry table", appleDoubleTable({{2, 20, 40}}, 100), false},
      {"attributes sharing a value", sharedValue, false},
      {"attribute name repeated", repeatedName, false},
  };
  for (const Case& c : cases) {
    std::vector<zzpackages::AppleDoubleAttribute> attributes;
    bool skippedAcl = false;
    std::string error;
    EXPECT_EQ(zzpackages::parseAppleDouble(c.bytes, attributes, skippedAcl, error), c.accepted)
        << c.what << ": " << error;
  }
  zztestbed::TempFolder dir;
  // The same bytes as part of an archive, beside the file they belong to. The refusal by the
  // parser has to fail the extraction as a whole.
  ASSERT_TRUE(ZipBuilder().file("a", "data").file("__MACOSX/._a", repeated).write(dir.at("p.zip")));
  EXPECT_FALSE(extract(dir.at("p.zip"), dir.at("out")));
}

// Throws from inside the extraction, at the first report of data, as a failed allocation at that
// point would.
int throwOnData(UnzipProgress* p) {
  if (p->state == 2) throw std::bad_alloc();
  return 0;
}

// Both ways to extract must turn the exception into a false result. If it got through to the
// caller, the test would fail with an uncaught exception.
TEST(UnzipHandlerTest, AllocationFailureIsAnExtractionError) {
  zztestbed::TempFolder dir;
  ASSERT_TRUE(ZipBuilder().file("a.txt", "alpha").write(dir.at("p.zip")));
  UnzipHandler whole;
  whole.setProgressCallback(&throwOnData, nullptr);
  EXPECT_FALSE(extract(dir.at("p.zip"), dir.at("out1"), 0, &whole));
  // Extracting a single entry needs a handler opened on the archive and placed on an entry first,
  // while extractAll is given the path itself.
  UnzipHandler one(dir.at("p.zip").c_str());
  one.setProgressCallback(&throwOnData, nullptr);
  ASSERT_TRUE(one.goToFirstFile());
  EXPECT_FALSE(one.extractCurrentFile(dir.at("out2").c_str(), false, -1, true));
}

// Both extraction paths run the same directory checks; the overlapped one is
// tested with them in FileExtractManager_threads_test.cpp.
TEST(UnzipHandlerTest, DirectoryChecks) {
  // The archive really holds three entries. The count rows reuse it and change only the number
  // stored in the end record, so the count is the only thing that can decide them.
  const ZipBuilder three = ZipBuilder().file("a", "1").file("b", "2").file("c", "3");
  struct Case {
    const char* what;
    ZipBuilder zip;
    int endCount;  // -1: as written
    bool succeeds;
  };
  std::vector<Case> cases;
  cases.push_back({"count as written", three, -1, true});
  cases.push_back({"count one over", three, 4, false});
  cases.push_back({"count one under", three, 2, false});
  cases.push_back({"count 0", three, 0, false});
  cases.push_back({"same name twice", ZipBuilder().file("a.txt", "first").file("a.txt", "second"), -1,
                   false});
  // "d/x" and "d/./x" differ as text but lead to the same file, so comparing the raw names would
  // miss the repeat. A repeated folder entry, in contrast, is accepted.
  cases.push_back({"same path, spelt apart", ZipBuilder().file("d/x", "1").file("d/./x", "2"), -1,
                   false});
  cases.push_back({"a file and a link of one name", ZipBuilder().file("l", "1").link("l", "a"), -1,
                   false});
  cases.push_back({"folder listed twice", ZipBuilder().folder("d/").folder("d/").file("d/x", "1"), -1,
                   true});
  for (Case& c : cases) {
    zztestbed::TempFolder dir;
    ASSERT_TRUE(c.zip.write(dir.at("p.zip"))) << c.what;
    if (c.endCount >= 0) {
      // The count is changed in the finished file, because the builder writes the number of
      // entries it was given.
      std::string bytes = readFile(dir.at("p.zip"));
      zzpackages_test::setEndRecordCount(bytes, static_cast<uint16_t>(c.endCount));
      ASSERT_TRUE(writeFile(dir.at("p.zip"), bytes));
    }
    EXPECT_EQ(extract(dir.at("p.zip"), dir.at("out")), c.succeeds) << c.what;
    // In the rows with a wrong count, "a" is the first entry. Its absence shows that the count was
    // compared before anything was extracted, and not after the last entry.
    if (!c.succeeds) {
      EXPECT_FALSE(exists(dir.at("out/a"))) << c.what;
    }
  }
}

TEST(UnzipHandlerTest, Zip64Entries) {
  const std::string big = sample(200000);
  // Both forms are run because the size and data checks have to hold for stored and for deflated
  // zip64 entries.
  for (const bool deflate : {false, true}) {
    zztestbed::TempFolder dir;
    ASSERT_TRUE(writeFile(dir.at("p.zip"),
                          zzpackages_test::zip64Archive({{"a.txt", "alpha"}, {"d/big", big}}, deflate)));
    UnzipHandler h(dir.at("p.zip").c_str());
    UnzipEntryInfo info;
    // Moves to the second entry, "d/big", so that the size read below is that of the larger one.
    ASSERT_TRUE(h.goToFirstFile() && h.goToNextFile() && h.getCurrentFileInfo(info));
    EXPECT_EQ(info.uncompressedSize, big.size());
    ASSERT_TRUE(extract(dir.at("p.zip"), dir.at("out"))) << deflate;
    EXPECT_EQ(readFile(dir.at("out/a.txt")), "alpha");
    EXPECT_EQ(readFile(dir.at("out/d/big")), big);
    // Its data is still checked: the first byte of "a.txt"'s data (after the
    // 30-byte header, the name and the 20-byte extra field) changed.
    std::string bytes = readFile(dir.at("p.zip"));
    // The offset is 55. In the stored archive the flipped bit changes the text, so its CRC no
    // longer fits; in the deflated one it is the bit that marks the last block of the stream.
    bytes[30 + 5 + 20] ^= 1;
    ASSERT_TRUE(writeFile(dir.at("bad.zip"), bytes));
    EXPECT_FALSE(extract(dir.at("bad.zip"), dir.at("bad"))) << deflate;
  }
}

TEST(UnzipHandlerTest, AppleDoubleBecomesAttributesOfItsCompanion) {
  zztestbed::TempFolder dir;
  // The archive has no "Docs/readme.txt" of its own, only its metadata, so the file is created
  // empty to carry the attributes. The entry "notes" has no "._" prefix and therefore no
  // companion, and nothing of it is written.
  ASSERT_TRUE(ZipBuilder()
                  .file("__MACOSX/Docs/._readme.txt",
                        appleDoubleFile({{"com.example.one", "1st"}, {"two", "second value"}}))
                  .file("__MACOSX/Docs/notes", "metadata only")
                  .write(dir.at("p.zip")));
  ASSERT_TRUE(extract(dir.at("p.zip"), dir.at("out")));
  EXPECT_TRUE(exists(dir.at("out/Docs/readme.txt")));  // created empty
  EXPECT_EQ(readFile(dir.at("out/Docs/readme.txt")), "");
  EXPECT_FALSE(exists(dir.at("out/__MACOSX")));
  // Comes after the checks on files and folders, so those have run even where the file system
  // cannot store user attributes.
  if (!zzpackages_test::userAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
  char value[64] = {};
  const std::string path = dir.at("out/Docs/readme.txt");
  // Attribute names get the prefix "user.", the namespace Linux leaves to ordinary programs. The
  // call returns the value's length without a terminating zero: 3 for "1st", and 12 for "second
  // value" below.
  ASSERT_EQ(::getxattr(path.c_str(), "user.com.example.one", value, sizeof value), 3);
  EXPECT_EQ(std::string(value, 3), "1st");
  ASSERT_EQ(::getxattr(path.c_str(), "user.two", value, sizeof value), 12);
  EXPECT_GT(::getxattr(path.c_str(), "user.com.apple.FinderInfo", value, sizeof value), 0);

  // A damaged one fails the entry.
  ASSERT_TRUE(ZipBuilder().file("__MACOSX/._x", "not apple double").write(dir.at("bad.zip")));
  EXPECT_FALSE(extract(dir.at("bad.zip"), dir.at("out2")));
}

TEST(UnzipHandlerTest, DamagedArchives) {
  zztestbed::TempFolder dir;
  // An archive without entries is refused, although its end record is well formed.
  ASSERT_TRUE(ZipBuilder().write(dir.at("empty.zip")));
  EXPECT_FALSE(extract(dir.at("empty.zip"), dir.at("out")));

  ASSERT_TRUE(ZipBuilder().storedWithCrc("x", "payload", 0x12345678).write(dir.at("crc.zip")));
  EXPECT_FALSE(extract(dir.at("crc.zip"), dir.at("out")));

  // Two central records pointing at the same local entry.
  ASSERT_TRUE(ZipBuilder().file("a", "same", 0100644, true).file("b", "same", 0100644, true)
                  .write(dir.at("overlap.zip")));
  std::string bytes = readFile(dir.at("overlap.zip"));
  const auto records = zzpackages_test::centralRecordOffsets(bytes);
  ASSERT_EQ(records.size(), 2u);
  // Four bytes at offset 42 of a central record give the position of its local header. Copying the
  // first record's value makes "b" point at the header of "a". Both files hold the same data, so
  // CRC and sizes still agree and cannot be what gives the overlap away.
  zzpackages_test::writeLe32(bytes, records[1] + 42, zzpackages_test::readLe32(bytes, records[0] + 42));
  ASSERT_TRUE(writeFile(dir.at("overlap.zip"), bytes));
  EXPECT_FALSE(extract(dir.at("overlap.zip"), dir.at("out3")));
  // Even the first entry, which is intact by itself, must not have been written: the overlap is
  // found before extraction starts.
  EXPECT_FALSE(exists(dir.at("out3/a")));

  // A deflated entry that inflates to far more than it is stored in.
  ASSERT_TRUE(ZipBuilder().file("zeros", std::string(4 << 20, '\0')).write(dir.at("bomb.zip")));
  UnzipHandler h;
  zzpackages::UnzipLimits limits;
  // Four MiB of zeros deflate at close to 1,000 to 1, far over the ratio of 100, and the output is
  // also larger than the 1 MiB floor.
  limits.maxRatio = 100;
  limits.ratioFloorBytes = 1 << 20;
  h.setLimits(limits);
  EXPECT_FALSE(extract(dir.at("bomb.zip"), dir.at("out4"), 0, &h));
  UnzipHandler total;
  // Back to the defaults, so that only the total of 1 MiB can refuse the 4 MiB entry this time.
  limits = {};
  limits.maxTotalBytes = 1 << 20;
  total.setLimits(limits);
  EXPECT_FALSE(extract(dir.at("bomb.zip"), dir.at("out5"), 0, &total));
  // With the default limits the same archive is extracted, which shows that the two refusals came
  // from the limits and not from a fault in the archive.
  EXPECT_TRUE(extract(dir.at("bomb.zip"), dir.at("out6")));
}

// Names and targets that name nothing are refused, on both paths
// (FileExtractManager_threads_test.cpp holds the overlapped one).
TEST(UnzipHandlerTest, AnEntryWithoutANameOrALinkWithoutATargetIsRefused) {
  struct Case {
    const char* what;
    ZipBuilder zip;
  };
  // Each archive also has a good entry "a". Without it a refusal could be put down to the archive
  // having nothing to extract.
  const Case cases[] = {
      {"file without a name", ZipBuilder().file("a", "ok").file("", "nameless")},
      {"link without a target", ZipBuilder().file("a", "ok").link("l", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zztestbed::TempFolder dir;
    ASSERT_TRUE(c.zip.write(dir.at("p.zip")));
    EXPECT_FALSE(extract(dir.at("p.zip"), dir.at("out")));
    EXPECT_FALSE(exists(dir.at("out/l")));
  }
}

// Adds up only the bytes reported as written. The test compares this total with the size the entry
// declares, which also catches bytes that were written and later removed.
int countWrittenBytes(UnzipProgress* p) {
  if (p->state == zzpackages::kUnzipBytesWritten) *static_cast<uint64_t*>(p->context) += p->bytes;
  return 0;
}

// One entry "x" patched in place: the local header must tell the central
// record's story (CRC, sizes, the name's bytes), the data must be exactly what
// the sizes declare, and an entry that cannot be read writes nothing. One
// whose fault shows only once its data is read leaves an empty file, never
// more bytes than it declares.
TEST(UnzipHandlerTest, DamagedEntriesAreRefusedWithNothingWritten) {
  using zzpackages_test::writeLe32;
  const std::string data = sample(1000);
  // Both headers declare `size` uncompressed bytes.
  auto declare = [](uint32_t size) {
    // The size is captured by value because the patch runs long after declare has returned. The
    // archive has one entry, so its local header starts at 0 and the plain offsets are header
    // offsets: 14 is the CRC, 18 the compressed size, 22 the uncompressed size and 30 the name. In
    // the central record the two sizes are at 20 and 24.
    return [size](std::string& b, size_t central) {
      writeLe32(b, 22, size);
      writeLe32(b, central + 24, size);
    };
  };
  struct Case {
    const char* what;
    bool stored;
    std::function<void(std::string& bytes, size_t central)> patch;
    bool succeeds;
    bool leavesEmptyFile = false;  // when refused: an empty file, else none
  };
  const std::vector<Case> cases = {
      {"untouched, deflated", false, [](std::string&, size_t) {}, true},
      {"untouched, stored", true, [](std::string&, size_t) {}, true},
      {"local CRC differs", true,
       [](std::string& b, size_t) { writeLe32(b, 14, 0x12345678); }, false},
      {"local sizes 5, central 1000", true,
       [](std::string& b, size_t) { writeLe32(b, 18, 5); writeLe32(b, 22, 5); }, false},
      {"local name differs", true, [](std::string& b, size_t) { b[30] = 'y'; }, false},
      // A 0 defers a field to the data descriptor only where the flag says
      // there is one.
      {"local CRC 0, no data descriptor", true, [](std::string& b, size_t) { writeLe32(b, 14, 0); },
       false},
      {"local compressed size 0, no data descriptor", true,
       [](std::string& b, size_t) { writeLe32(b, 18, 0); }, false},
      {"local uncompressed size 0, no data descriptor", true,
       [](std::string& b, size_t) { writeLe32(b, 22, 0); }, false},
      {"local CRC and sizes 0 with the data-descriptor flag", true,
       [](std::string& b, size_t) {
         // Bit 3 of the flags says that CRC and sizes follow the data. Only the local header is
         // changed here; the central record keeps the real values, and the entry is accepted on
         // them.
         b[6] = static_cast<char>(b[6] | 8);
         for (size_t at : {14, 18, 22}) writeLe32(b, at, 0);
       },
       true},
      {"deflated data one byte longer than declared", false,
       [](std::string& b, size_t central) {
         // Both headers get the smaller size, so they agree with each other. The fault can be
         // found only when the data is read, which is why this row leaves an empty file behind.
         const uint32_t size = zzpackages_test::readLe32(b, central + 20) - 1;
         writeLe32(b, 18, size);
         writeLe32(b, central + 20, size);
       },
       false, true},
      // The data yields more than the entry declares: no byte past the
      // declared size is written, and what was written before goes again.
      {"more data than declared, 999 of 1000", false, declare(999), false, true},
      {"more data than declared, 0 of 1000", false, declare(0), false, true},
      {"more data than declared, stored, 0 of 1000", true, declare(0), false, true},
      {"encrypted", false,
       [](std::string& b, size_t central) {
         // Bit 0 marks an encrypted entry. It is set in both headers, so the refusal is not caused
         // by a difference between them.
         b[6] = static_cast<char>(b[6] | 1);
         b[central + 8] = static_cast<char>(b[central + 8] | 1);
       },
       false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zztestbed::TempFolder dir;
    ASSERT_TRUE(ZipBuilder().file("x", data, 0100644, c.stored).write(dir.at("p.zip")));
    std::string bytes = readFile(dir.at("p.zip"));
    const auto records = zzpackages_test::centralRecordOffsets(bytes);
    ASSERT_EQ(records.size(), 1u);
    c.patch(bytes, records[0]);
    ASSERT_TRUE(writeFile(dir.at("p.zip"), bytes));
    // Read after the patch, so it is the size the entry now claims: 999 or 0 in the rows that
    // lower it, otherwise 1,000.
    const uint64_t declared = zzpackages_test::readLe32(bytes, records[0] + 24);
    const std::string out = dir.at("out" + std::to_string(index++));
    UnzipHandler h;
    uint64_t written = 0;
    h.setProgressCallback(&countWrittenBytes, &written);
    EXPECT_EQ(extract(dir.at("p.zip"), out, 0, &h), c.succeeds);
    // Applies to accepted and refused rows alike: even an entry that fails later may not write
    // more than it declares at any time.
    EXPECT_LE(written, declared);
    if (c.succeeds) {
      EXPECT_EQ(readFile(out + "/x"), data);
    } else if (c.leavesEmptyFile) {
      EXPECT_TRUE(exists(out + "/x"));
      EXPECT_EQ(readFile(out + "/x"), "");
    } else {
      // No file at all is expected here, because the fault can be seen from the headers before the
      // output is opened.
      EXPECT_FALSE(exists(out + "/x")) << "refused only after writing";
    }
  }
}

// The directory's offset comes from the end record, whether or not the
// directory's own bytes can be read: a partial download knows what to wait for.
TEST(UnzipHandlerTest, TheDirectoryOffsetComesFromTheEndRecord) {
  zztestbed::TempFolder dir;
  // The lambda is called at once so that the string can be const. It uses EXPECT_TRUE because a
  // failing ASSERT returns without a value, which a lambda returning a string cannot do.
  const std::string plain = [&] {
    EXPECT_TRUE(ZipBuilder().file("a.txt", "alpha").file("b.txt", "beta").write(dir.at("p.zip")));
    return readFile(dir.at("p.zip"));
  }();
  // The search runs from the back because the end record is the last structure in the file. Its
  // field at offset 16 holds the start of the directory.
  const size_t eocd = plain.rfind(std::string("PK\x05\x06", 4));
  const uint32_t directory = zzpackages_test::readLe32(plain, eocd + 16);
  // Writes the low byte first, as ZIP does, in the given number of bytes: le(45, 2) gives 2D 00.
  auto le = [](uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  // A zip64 end record and its locator before the classic record, whose
  // offset field defers to them.
  std::string zip64 = plain.substr(0, eocd);
  const uint64_t zip64End = zip64.size();
  // The record is 56 bytes long, and its size field leaves out the first 12 (signature and the
  // field itself), hence 44. The two 2s are the entry counts, followed by the directory's size and
  // offset.
  zip64 += std::string("PK\x06\x06", 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
           le(2, 8) + le(2, 8) + le(eocd - directory, 8) + le(directory, 8);
  // The locator holds the position of the zip64 end record, which is where the classic record used
  // to be.
  zip64 += std::string("PK\x06\x07", 4) + le(0, 4) + le(zip64End, 8) + le(1, 4);
  std::string classic = plain.substr(eocd);
  // The value 0xFFFFFFFF says that the real offset is in the zip64 record. The row without such a
  // record uses the same value, and there no offset can be given.
  zzpackages_test::writeLe32(classic, 16, 0xFFFFFFFFu);
  zip64 += classic;
  // Zeros where the directory was: the end record still tells where it starts.
  std::string unread = plain;
  std::fill(unread.begin() + directory, unread.begin() + static_cast<std::ptrdiff_t>(eocd), '\0');
  std::string commented = plain;
  // The comment's length is at offset 20 of the end record and has to match the 5 bytes added
  // after it.
  commented[eocd + 20] = 5;
  commented += "hello";
  std::string pastTheEnd = plain;
  // One byte beyond the start of the end record, so the directory would begin where it must
  // already have ended.
  zzpackages_test::writeLe32(pastTheEnd, eocd + 16, static_cast<uint32_t>(eocd + 1));
  std::string noZip64 = plain;
  zzpackages_test::writeLe32(noZip64, eocd + 16, 0xFFFFFFFFu);
  // Only the count deferred: the offset alone would still point inside.
  std::string noZip64Count = plain;
  zzpackages_test::setEndRecordCount(noZip64Count, 0xFFFF);

  // The rows refer to the strings above instead of copying them. An offset of 0 can stand for
  // "none" because two entries come before the directory in these archives.
  struct Case {
    const char* name;
    const std::string& bytes;
    uint64_t offset;  // 0: none
  };
  const Case cases[] = {{"plain", plain, directory},     {"zip64", zip64, directory},
                        {"unread", unread, directory},   {"commented", commented, directory},
                        {"past the end", pastTheEnd, 0}, {"zip64 missing", noZip64, 0},
                        {"zip64 missing, the count deferred", noZip64Count, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.at(std::string(c.name) + ".zip");
    ASSERT_TRUE(zzpackages_test::writeFile(path, c.bytes));
    // The end records' own reading, whether or not minizip opens the archive.
    zzplatform::FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    uint64_t offset = 0;
    std::string error;
    EXPECT_EQ(zzpackages::readZipDirectoryOffset(fd.get(), c.bytes.size(), offset, error), c.offset != 0)
        << error;
    if (c.offset != 0) {
      EXPECT_EQ(offset, c.offset);
    }
    UnzipHandler h(path.c_str());
    // A handler may fail to open the archive only in the rows that expect no offset. Where an
    // offset is expected, the open has to succeed, even with the directory's bytes zeroed.
    if (!h.isOpen()) {
      EXPECT_EQ(c.offset, 0u);  // minizip refuses it as well
      continue;
    }
    EXPECT_EQ(h.getCentralDirectoryOffset(), c.offset);
  }
}

TEST(UnzipHandlerTest, EntrySearchPositionsAndDefaults) {
  zztestbed::TempFolder dir;
  // The folder's name has a dot as well, so the default destination is right only if the extension
  // is cut from the file name and not at an earlier dot in the path.
  ASSERT_EQ(::mkdir(dir.at("pkg.d").c_str(), 0755), 0);
  const std::string archive = dir.at("pkg.d/archive.zip");
  ASSERT_TRUE(ZipBuilder().file("a.txt", "a").file("b.DAT", "b").file("c.dat", "c").write(archive));
  UnzipHandler h(archive.c_str());
  ASSERT_TRUE(h.isOpen());
  EXPECT_EQ(h.defaultDestination(), dir.at("pkg.d/archive"));
  UnzipEntryInfo info;
  // The search goes by extension and ignores case: "dat" finds "b.DAT" first and then "c.dat".
  ASSERT_TRUE(h.goToFirstFile("dat"));
  ASSERT_TRUE(h.getCurrentFileInfo(info));
  EXPECT_EQ(info.name, "b.DAT");
  EXPECT_EQ(info.mode, 0100644);
  uint64_t position = 0, number = 0;
  ASSERT_TRUE(h.getFilePos(position, number));
  ASSERT_TRUE(h.goToNextFile("dat"));
  ASSERT_TRUE(h.getCurrentFileInfo(info));
  EXPECT_EQ(info.name, "c.dat");
  EXPECT_FALSE(h.goToNextFile("dat"));
  // The failed search has left the handler without a next match. Going back to the saved position
  // must still bring up "b.DAT".
  ASSERT_TRUE(h.goToFilePos(position, number));
  ASSERT_TRUE(h.getCurrentFileInfo(info));
  EXPECT_EQ(info.name, "b.DAT");
  // "a.txt" comes before this entry in the archive, so its local header cannot be at 0.
  EXPECT_GT(info.localHeaderOffset, 0u);

  const std::string bytes = readFile(archive);
  const size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
  EXPECT_EQ(h.getCentralDirectoryOffset(), zzpackages_test::readLe32(bytes, eocd + 16));
  ASSERT_TRUE(h.getCurrentFileInfo(info));
  EXPECT_EQ(info.name, "b.DAT");  // the position is kept

  // One entry by itself, as the overlapped extraction takes them.
  ASSERT_TRUE(h.checkEntryLayout());
  h.setRetryPolicy(1, std::chrono::milliseconds(0));
  ASSERT_TRUE(h.extractCurrentFile(dir.at("one").c_str(), false, -1, true));
  EXPECT_EQ(readFile(dir.at("one/b.DAT")), "b");
  // A mode of 0 is reported as not set.
  EXPECT_FALSE(h.setMode(dir.at("one/b.DAT"), 0));

  // A missing file and a folder in place of an archive both leave the handler closed; the
  // constructor throws nothing, so callers have to ask isOpen.
  EXPECT_FALSE(UnzipHandler(dir.at("missing.zip").c_str()).isOpen());
  EXPECT_FALSE(UnzipHandler(dir.path().c_str()).isOpen());
}

}  // namespace
