#pragma once
// A TempRoot (private folder that is also the root prefix) whose removal also
// copes with the read-only folders an attach leaves behind. Usable from any
// subsystem's tests (header only).

#include <fstream>
#include <string>

#include "platform/UnpackedTree.h"
#include "platform/tests/support/TempRoot.h"

namespace zzplatform::testing {

class ScratchRoot : public zztest::TempRoot {
 public:
  ScratchRoot() = default;
  ~ScratchRoot() {
    if (!path().empty()) zzplatform::RemoveUnpackedTree(path());
  }

  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string ReadText(const std::string& path) { return read(path); }
};

}  // namespace zzplatform::testing
