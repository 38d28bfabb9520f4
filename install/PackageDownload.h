#pragma once
// PackageDownload: one download of the package download manager, as the asset
// downloader drives it (PDMHandle's calls). The real one is
// PdmPackageDownload; tests script their own.
//
// Contract: one thread drives an object: init, start, then getStatus and
// getError until the state is final or the caller gives up; cancel ends a
// running download (its state then reads PDM_STATE_NOT_STARTED). The
// destructor stops whatever still runs and waits for it.

#include <cstdint>
#include <functional>
#include <memory>

#include "packages/PDMTypes.h"

namespace zzinstall {

class PackageDownload {
 public:
  virtual ~PackageDownload() = default;
  // 0, or the manager's error (-10 invalid init data).
  virtual int32_t init(const zzpackages::PDMInitData& data) = 0;
  // 0 running, else the manager's answer.
  virtual int32_t start() = 0;
  virtual void getStatus(zzpackages::PDMStatus& out) = 0;
  virtual void getError(zzpackages::PDMErrorInfo& out) = 0;
  virtual void cancel() = 0;
};

using PackageDownloadFactory = std::function<std::unique_ptr<PackageDownload>()>;

}  // namespace zzinstall
