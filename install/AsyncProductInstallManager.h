#pragma once
// AsyncProductInstallManager: products installed besides the desktop
// application. Log component "AsyncProductInstallManager".
//
// - Offline layouts: "products.xml" of the layout's products folder names a
//   driver XML per product (//Products/Product/DriverXmlPath, relative to the
//   folder); the per-product setup tool of the desktop-common files
//   (<desktop-common>/ZXBox/Setup) installs each one, as root, one after the
//   other: "--install=1 --driverXML=<driver>". The tool is started only from a
//   private copy whose signature names the maker (VerifiedComponentCopy), and
//   only for a driver inside the products folder. A tool that cannot be
//   started or that exits non-zero counts as failed.
// - Desktop applications from 5.1 on: the desktop service installs them and
//   reports "ProductDeploymentEvent"s, which become page progress and end the
//   workflow state INSTALLING_ASYNC_PRODUCT.
//
// Threads: setProductsPath runs during pre-initialisation, parseProductsXml
// and installAsyncProducts on the workflow thread (the latter blocks it while
// the tools run); handleProductDeploymentEvent on the messaging library's
// thread, touching only the workflow.

#include <functional>
#include <string>
#include <vector>

#include "app/ports/AsyncProductInstallManagerPort.h"

namespace zzapp {
class WorkflowManager;
}

namespace zzinstall {

enum AsyncEventType {
  kAsyncEventUnknown = -1,
  kAsyncEventStart = 0,
  kAsyncEventProgress = 1,
  kAsyncEventEnd = 2,
  kAsyncEventError = 3,
};

struct AsyncProgressMsg {
  std::string productCode;
  int eventType = kAsyncEventUnknown;
  int progress = 0;
};

class AsyncProductInstallManager : public zzapp::AsyncProductInstallManager {
 public:
  struct Options {
    // The workflow reported to; may answer null (nothing is sent or changed).
    std::function<zzapp::WorkflowManager*()> workflow;
    // The version of the desktop application this run installs.
    std::function<std::string()> ruvVersion;
    // "": folder kind 35 + "ZXBox/Setup".
    std::string setupTool;
    // Where the checked copy of the tool is made: a folder only this user can
    // write ("": folder kind 21 + "AsyncProducts", made with mode 0700).
    std::string privateFolder;
  };

  explicit AsyncProductInstallManager(Options options);

  void setProductsPath(const std::string& path) override;
  int parseProductsXml() override;
  void installAsyncProducts() override;
  // True when every entry existed and none failed. Reads products.xml first
  // when no entries were collected yet (silent runs skip the state that reads it).
  bool installAll();
  bool isAsyncInstallSupported() override;
  void handleProductDeploymentEvent(const std::string& text) override;

  bool parseAsyncMessage(const std::string& text, AsyncProgressMsg& message);
  void processAsyncProgress(const AsyncProgressMsg& message);

  // Whether a desktop application of this version installs asynchronous
  // products itself (from 5.1 on).
  static bool versionSupportsAsyncInstall(const std::string& version);
  // The driver XML of an entry, or "" when the entry would leave the products
  // folder (absolute, "..", or a link out of it).
  static std::string driverPathInside(const std::string& productsPath, const std::string& entry);

  const std::vector<std::string>& driverXmlPaths() const { return driverXmlPaths_; }

 private:
  zzapp::WorkflowManager* workflow();
  void sendProgress(int percent);

  Options options_;
  std::string productsPath_;
  std::vector<std::string> driverXmlPaths_;
};

}  // namespace zzinstall
