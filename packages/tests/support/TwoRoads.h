#pragma once
// The two roads an archive is unpacked by: whole, once all of it is on disk
// (the ZIP asset), and overlapped, entry by entry while a download that
// fetches the tail first delivers it segment by segment.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace zzpackages_test {

// UnzipHandler::extractAll into `destination`, with no retry pauses.
bool extractWhole(const std::string& archivePath, const std::string& destination);

// Segments kept back in extractOverlappedTailFirst: those holding the bytes
// `from` to `to` arrive after all others, once `until` holds (at once
// without it).
struct HeldBack {
  uint64_t from = 0, to = 0;
  std::function<bool()> until;
};

// The archive as the engine's partial file "asset.zip.vpxdownload" in
// `folder`: zeros where segments have not arrived, the segments delivered
// from the last to the first (those `held` keeps back last), then the
// download's end. The manager's final state (IOverlappedExtraction::State);
// -1 when it does not end, or `held->until` never holds.
int32_t extractOverlappedTailFirst(const std::string& archive, const std::string& folder,
                                   const std::string& destination, uint32_t segmentSize = 4096,
                                   const HeldBack* held = nullptr);

// Every folder ("path/" -> "") and file ("path" -> its bytes) under `root`,
// by path relative to it; a link is "path" -> "-> target".
std::map<std::string, std::string> treeOf(const std::string& root);

// The paths where two trees (treeOf) differ, one a line ("missing", "extra"
// or "differs" and the path); empty when they are the same.
std::string treeDifferences(const std::map<std::string, std::string>& actual,
                            const std::map<std::string, std::string>& expected);

}  // namespace zzpackages_test
