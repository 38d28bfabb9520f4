#pragma once
// The library as the ingest tests use it: a private root (fixed clock and
// time zone, the test's user at the console), no proxy settings in the way of
// the loopback stand-ins, and the library's storage over a fake keychain.
// Going, it shuts ingest down and resets the library.

#include <memory>
#include <vector>

#include "client/controller/RuvodiIngestManager.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/DataStorage.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/FakeKeychain.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/ScopedEnv.h"

namespace zztest {

class IngestTestLibrary {
 public:
  IngestTestLibrary() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    zaruz::ruvodi::RuvodiLibFactory::SetStorageManagerMaker([keychain = keychain](int environment, bool vdi, int kind) {
      return std::make_unique<zaruz::ruvodi::internal::StorageManager>(
          environment, vdi, kind, [keychain] { return std::make_unique<zaruz::ruvodi::internal::DataStorage>(keychain); });
    });
  }
  ~IngestTestLibrary() {
    zaruz::ruvodi::internal::RuvodiIngestManager::Shutdown();
    zaruz::ruvodi::RuvodiLibFactory::SetStorageManagerMaker(nullptr);
    zaruz::ruvodi::RuvodiLibFactory::Reset();
  }
  IngestTestLibrary(const IngestTestLibrary&) = delete;
  IngestTestLibrary& operator=(const IngestTestLibrary&) = delete;

  LogRoot root;
  std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();

 private:
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
};

}  // namespace zztest
