/*
 * Hands its calls straight to a PDMHandle that it owns, so results and error codes are the
 * handle's own.
 */
#pragma once
// PdmPackageDownload: PackageDownload over the package download manager's
// handle (PDMHandle).

#include <memory>

#include "install/PackageDownload.h"
#include "packages/PDMHandle.h"

namespace zzinstall {

class PdmPackageDownload : public PackageDownload {
 public:
  int32_t init(const zzpackages::PDMInitData& data) override { return handle_.init(data); }
  int32_t start() override { return handle_.start(); }
  void getStatus(zzpackages::PDMStatus& out) override { handle_.getStatus(out); }
  void getError(zzpackages::PDMErrorInfo& out) override { handle_.getError(out); }
  void cancel() override { handle_.cancel(); }

  // Fits PackageDownloadFactory, so it can be passed as one; the caller owns the new download.
  static std::unique_ptr<PackageDownload> make() { return std::make_unique<PdmPackageDownload>(); }

 private:
  zzpackages::PDMHandle handle_;
};

}  // namespace zzinstall
