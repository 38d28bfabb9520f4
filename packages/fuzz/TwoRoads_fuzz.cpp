// Fuzzing target (libFuzzer): one archive, both roads. The whole-archive
// extraction (what a ZIP asset's extract action runs once the download is
// complete) and the overlapped one (every segment reported, the tail first,
// then the download's end) must give one verdict and, when both unpack it,
// the same tree; the overlapped one must end. Any difference aborts, so the
// fuzzer keeps the input.
//
//   zz_fuzz_two_roads -max_total_time=600 -timeout=60 CORPUS_FOLDER

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "packages/FileExtractManager.h"
#include "packages/UnzipHandler.h"

namespace {

namespace fs = std::filesystem;

// Small segments, so that one small archive spans several of them.
constexpr uint32_t kSegment = 64;
// An overlapped extraction of a small archive that has not ended by then never will.
constexpr auto kEndWithin = std::chrono::seconds(20);

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root, error).string();
    if (it->is_symlink(error)) {
      tree[relative] = "-> " + fs::read_symlink(it->path(), error).string();
    } else if (it->is_directory(error)) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = readAll(it->path());
    }
  }
  return tree;
}

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "two roads: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zz-two-roads-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 0;
  const fs::path dir = pattern;
  const std::string archive(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream(dir / "a.zip", std::ios::binary) << archive;
    std::ofstream(dir / "asset.zip.vpxdownload", std::ios::binary) << archive;
  }

  zzpackages::UnzipHandler whole;
  whole.setRetryPolicy(1, std::chrono::milliseconds(0));
  const bool wholeUnpacked =
      whole.extractAll((dir / "a.zip").c_str(), (dir / "whole").c_str(), false, -1);

  int32_t state = -1;
  {
    zzpackages::FileExtractManager manager;
    manager.setPollInterval(std::chrono::milliseconds(1));
    zzpackages::ExtractionParameters parameters;
    parameters.assetSize = size;
    parameters.segmentSize = kSegment;
    parameters.extractionFolder = (dir / "overlapped").string();
    if (manager.setup("http://h/asset.zip", dir.string(), "asset.zip", parameters) && manager.start()) {
      for (uint64_t index = (size - 1) / kSegment + 1; index-- > 0;) manager.segmentWritten(index);
      manager.downloadComplete();
      const auto deadline = std::chrono::steady_clock::now() + kEndWithin;
      while (manager.state() == zzpackages::IOverlappedExtraction::kRunning &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      state = manager.state();
      manager.stop();
    }
  }
  if (state == zzpackages::IOverlappedExtraction::kRunning) disagree("the overlapped extraction does not end");
  const bool overlappedUnpacked = state == zzpackages::IOverlappedExtraction::kCompleted;
  if (wholeUnpacked != overlappedUnpacked) {
    disagree(wholeUnpacked ? "only the whole-archive road unpacks it" : "only the overlapped road unpacks it");
  }
  if (wholeUnpacked && treeOf(dir / "whole") != treeOf(dir / "overlapped")) disagree("the trees differ");

  std::error_code error;
  fs::remove_all(dir, error);
  return 0;
}
