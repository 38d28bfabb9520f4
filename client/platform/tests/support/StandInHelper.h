#pragma once
// The stand-in helper application (testbed/ruvodiu) installed in a private
// root where the command channel finds it, and what it leaves behind: its
// journal (mode, caller and the SHA-256 of each value) and the sign-in
// notice it writes.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/platform/tests/support/FileFacts.h"
#include "platform/AesGcm.h"
#include "platform/ConsoleUser.h"
#include "platform/HexText.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/TestPaths.h"

namespace zztest {

class StandInHelper {
 public:
  explicit StandInHelper(const TempRoot& root) {
    std::string app = root / "Library/Application Support/Zaruz/Zevozo/Rerida/P7/ruvodiu_helper.app";
    folder_ = app + "/Contents/MacOS";
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(
        zztestbed::BinaryDir() + "/testbed/ruvodiu/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper",
        folder_ + "/ruvodiu_helper");
    zzplatform::UserInfo self;
    zzplatform::LookupUserByUid(geteuid(), &self);
    notice_ = root.path() + self.homeInDb + "/Library/Application Support/Zaruz/.varnosessionnotice";
  }

  std::vector<std::string> Journal() const { return LinesOf(folder_ + "/journal"); }
  std::string Notice() const { return TempRoot::read(notice_); }
  static std::string Hash(const std::string& value) {
    return zzplatform::LowerHex(zzplatform::Sha256Bytes(value));
  }

 private:
  std::string folder_;
  std::string notice_;
};

}  // namespace zztest
