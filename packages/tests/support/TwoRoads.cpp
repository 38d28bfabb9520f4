/*
 * Unpacks one archive by two routes and reduces the resulting folders to maps that can be
 * compared. The overlapped route plays the downloader: it lays down a zeroed partial file, starts
 * the manager on it, fills in segments from the tail and reports each one, then waits for a final
 * state. Both routes return only a status, so the caller reads the output with treeOf and passes
 * two such maps to treeDifferences.
 */
#include "packages/tests/support/TwoRoads.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "packages/FileExtractManager.h"
#include "packages/UnzipHandler.h"
#include "packages/tests/support/ZipBuilder.h"
#include "testbed/Eventually.h"

namespace zzpackages_test {

namespace fs = std::filesystem;

bool extractWhole(const std::string& archivePath, const std::string& destination) {
  zzpackages::UnzipHandler handler;
  handler.setRetryPolicy(1, std::chrono::milliseconds(0));
  return handler.extractAll(archivePath.c_str(), destination.c_str(), false, -1);
}

int32_t extractOverlappedTailFirst(const std::string& archive, const std::string& folder,
                                   const std::string& destination, uint32_t segmentSize,
                                   const HeldBack* held) {
  using zzpackages::IOverlappedExtraction;
  const std::string partial = folder + "/asset.zip.vpxdownload";
  // The file has its full size from the start, because deliver opens it for update, which neither
  // creates nor truncates it.
  if (!writeFile(partial, std::string(archive.size(), '\0'))) return -1;
  zzpackages::FileExtractManager manager;
  manager.setPollInterval(std::chrono::milliseconds(2));
  zzpackages::ExtractionParameters parameters;
  parameters.assetSize = archive.size();
  parameters.segmentSize = segmentSize;
  parameters.extractionFolder = destination;
  if (!manager.setup("http://h/asset.zip", folder, "asset.zip", parameters) || !manager.start())
    return -1;
  // Rounds up: 10000 bytes in segments of 4096 give 9999 / 4096 + 1 = 3. An empty archive is
  // handled apart, as size - 1 would wrap.
  const uint64_t segments = archive.empty() ? 0 : (archive.size() - 1) / segmentSize + 1;
  auto deliver = [&](uint64_t index) {
    std::fstream file(partial, std::ios::in | std::ios::out | std::ios::binary);
    const uint64_t at = index * segmentSize;
    // The last segment may be short: in that example index 2 starts at 8192 and has 1808 bytes.
    const uint64_t length = std::min<uint64_t>(segmentSize, archive.size() - at);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(archive.data() + at, static_cast<std::streamsize>(length));
    // Closing flushes the bytes to the file before the manager is told that they are there.
    file.close();
    manager.segmentWritten(index);
  };
  // With nothing held back both bounds equal the segment count, so the first loop delivers every
  // index.
  const uint64_t heldFrom = held ? held->from / segmentSize : segments;
  const uint64_t heldTo = held ? held->to / segmentSize : segments;
  for (uint64_t index = segments; index-- > 0;) {
    if (index < heldFrom || index > heldTo) deliver(index);
  }
  bool waited = true;
  if (held) {
    // A wait that fails is only remembered; the held segments still go out, so that the manager
    // can finish.
    if (held->until) waited = zztestbed::eventually(held->until);
    for (uint64_t index = std::min(heldTo + 1, segments); index-- > heldFrom;) deliver(index);
  }
  manager.downloadComplete();
  const bool ended = zztestbed::eventually([&] {
    return manager.state() == IOverlappedExtraction::kCompleted ||
           manager.state() == IOverlappedExtraction::kFailed;
  });
  manager.stop();
  return ended && waited ? manager.state() : -1;
}

std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  // A root that cannot be opened sets `error` and yields an empty map, so a folder that was never
  // made equals an empty expected tree.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Links are tested first because is_directory follows them and would report a link to a folder
    // as a folder.
    if (it->is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = readFile(it->path().string());
    }
  }
  return tree;
}

std::string treeDifferences(const std::map<std::string, std::string>& actual,
                            const std::map<std::string, std::string>& expected) {
  std::string out;
  for (const auto& [path, bytes] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      out += "missing " + path + "\n";
    } else if (found->second != bytes) {
      out += "differs " + path + "\n";
    }
  }
  for (const auto& entry : actual) {
    if (expected.count(entry.first) == 0) out += "extra " + entry.first + "\n";
  }
  return out;
}

}  // namespace zzpackages_test
