// Archives as the ZIP writers packaged for Debian make them, made at test time
// from one source tree and unpacked on both roads (whole and overlapped):
// each must come out as the tree went in. Writers that stream their output
// defer CRCs and sizes to data descriptors, each writer in its own way.
// A writer that is not installed fails the test (scripts/deps.sh lists them).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "packages/IOverlappedExtraction.h"
#include "packages/ZipEntryLayout.h"
#include "packages/tests/support/TwoRoads.h"
#include "packages/tests/support/ZipBuilder.h"
#include "platform/FdGuard.h"
#include "platform/ToolRunner.h"
#include "testbed/TempFolder.h"

namespace {

using zzpackages::IOverlappedExtraction;
using zzpackages_test::readFile;

// Text that deflates well and spans many segments, bytes that do not, an
// empty file, a folder holding only a folder, and nesting.
void writeProducerSource(const zztestbed::TempFolder& dir) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " of the notes\n";
  std::string noise(20000, '\0');
  uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  ASSERT_TRUE(dir.write("src/a.txt", "hello\n"));
  ASSERT_TRUE(dir.write("src/notes/long.txt", text));
  ASSERT_TRUE(dir.write("src/notes/deeper/empty", ""));
  ASSERT_TRUE(dir.write("src/noise.bin", noise, 0755));
  ASSERT_EQ(::mkdir(dir.at("src/hollow").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.at("src/hollow/inner").c_str(), 0755), 0);
}

// Adds every folder and file under the source folder ($1) to the archive at
// $2 (a path, or "-" for standard output, which is then a pipe).
const char* const kPythonWriter = R"(
import os, sys, zipfile
source, target, zip64 = sys.argv[1], sys.argv[2], sys.argv[3] == "zip64"
class Pipe:  # a stream that cannot seek, as a pipe is
    def __init__(self, out): self.out = out
    def write(self, data): return self.out.write(data)
    def flush(self): self.out.flush()
out = Pipe(sys.stdout.buffer) if target == "-" else target
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
    for folder, folders, files in sorted(os.walk(source)):
        for name in sorted(folders):
            archive.write(os.path.join(folder, name), os.path.relpath(os.path.join(folder, name), source))
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, "rb") as data, archive.open(os.path.relpath(path, source), "w", force_zip64=zip64) as entry:
                entry.write(data.read())
)";

// Every central record of the archive (the directory found from the end
// record's size, as it ends where the end record begins) meets its local
// header as readZipEntryLayout judges them.
void expectLocalHeadersAgree(const std::string& path, const std::string& archive) {
  const size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  size_t end64 = archive.rfind(std::string("PK\x06\x06", 4), end);
  const size_t directoryEnd = end64 != std::string::npos && end - end64 == 76 ? end64 : end;
  size_t at = directoryEnd - zzpackages_test::readLe32(archive, end + 12);
  zzplatform::FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  int records = 0;
  while (at + 46 <= directoryEnd && zzpackages_test::readLe32(archive, at) == 0x02014b50) {
    zzpackages::ZipEntryLayout layout;
    std::string error;
    EXPECT_TRUE(zzpackages::readZipEntryLayout(fd.get(), archive.size(), at, layout, error))
        << "record " << records << ": " << error;
    auto le16 = [&](size_t i) {
      return static_cast<size_t>(static_cast<unsigned char>(archive[i]) |
                                 (static_cast<unsigned char>(archive[i + 1]) << 8));
    };
    at += 46 + le16(at + 28) + le16(at + 30) + le16(at + 32);
    ++records;
  }
  EXPECT_GT(records, 0);
}

TEST(ZipProducersTest, EveryWritersArchiveUnpacksToItsTreeOnBothRoads) {
  struct Producer {
    const char* what;
    std::vector<std::string> command;  // $1 the source folder, $2 the archive
    // Written through a pipe with -fz, zip 3.0 marks the end record's
    // directory offset as kept in a zip64 end record that it never writes:
    // unzip, 7-Zip, bsdtar and Python's zipfile all refuse the archive.
    bool readable = true;
  };
  auto sh = [](const std::string& script) {
    return std::vector<std::string>{"/bin/bash", "-c", "set -eo pipefail; cd \"$1\"; " + script};
  };
  // The writer's text is $3.
  auto python = [](const std::string& form, bool pipe) {
    return std::vector<std::string>{
        "/bin/bash", "-c",
        "set -eo pipefail; python3 -c \"$3\" \"$1\" " +
            (pipe ? "- " + form + " | cat > \"$2\"" : "\"$2\" " + form)};
  };
  const Producer producers[] = {
      {"zip to a file", sh("zip -q -r \"$2\" .")},
      {"zip to a pipe", sh("zip -q -r - . | cat > \"$2\"")},
      {"zip -fz to a file", sh("zip -q -r -fz \"$2\" .")},
      {"zip -fz to a pipe", sh("zip -q -r -fz - . | cat > \"$2\""), false},
      {"bsdtar deflated", sh("bsdtar --format zip -cf \"$2\" .")},
      {"bsdtar stored", sh("bsdtar --format zip --options zip:compression=store -cf \"$2\" .")},
      {"7z deflate", sh("7z a -bd -tzip -mm=Deflate \"$2\" . > /dev/null")},
      {"7z store", sh("7z a -bd -tzip -mm=Copy \"$2\" . > /dev/null")},
      {"python zipfile deflated", python("plain", false)},
      {"python zipfile force_zip64", python("zip64", false)},
      {"python zipfile force_zip64 to a pipe", python("zip64", true)},
  };
  zztestbed::TempFolder dir;
  writeProducerSource(dir);
  const auto source = zzpackages_test::treeOf(dir.at("src"));
  ASSERT_EQ(source.size(), 8u);
  int index = 0;
  for (const Producer& p : producers) {
    SCOPED_TRACE(p.what);
    const std::string archivePath = dir.at("archive" + std::to_string(index) + ".zip");
    std::vector<std::string> argv = p.command;
    argv.insert(argv.end(), {"producer", dir.at("src"), archivePath});
    if (argv[2].find("python3") != std::string::npos) argv.push_back(kPythonWriter);
    zzplatform::ToolResult result;
    ASSERT_EQ(zzplatform::RunTool(argv, &result, 120000), zzplatform::kToolRunOk);
    ASSERT_EQ(result.exitStatus, 0) << "the writer failed or is missing: " << result.errors;
    const std::string archive = readFile(archivePath);
    ASSERT_FALSE(archive.empty());
    expectLocalHeadersAgree(archivePath, archive);

    const std::string whole = dir.at("whole" + std::to_string(index));
    EXPECT_EQ(zzpackages_test::extractWhole(archivePath, whole), p.readable);
    const zztestbed::TempFolder download(dir.path());
    const std::string overlapped = dir.at("overlapped" + std::to_string(index));
    EXPECT_EQ(zzpackages_test::extractOverlappedTailFirst(archive, download.path(), overlapped),
              p.readable ? IOverlappedExtraction::kCompleted : IOverlappedExtraction::kFailed);
    const std::map<std::string, std::string> none;
    EXPECT_EQ(zzpackages_test::treeDifferences(zzpackages_test::treeOf(whole), p.readable ? source : none), "");
    EXPECT_EQ(zzpackages_test::treeDifferences(zzpackages_test::treeOf(overlapped), p.readable ? source : none),
              "");
    ++index;
  }
}

}  // namespace
