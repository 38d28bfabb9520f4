#pragma once
// AsyncProductInstallManager: the offline layout's products, installed after
// the desktop application by their per-product setup tool.

#include <string>

namespace zzapp {

class AsyncProductInstallManager {
 public:
  virtual ~AsyncProductInstallManager() = default;
  // The offline layout's "products" folder.
  virtual void setProductsPath(const std::string& path) = 0;
  virtual bool isAsyncInstallSupported() = 0;
  // Number of product entries of "products.xml" (0 when none or unreadable).
  virtual int parseProductsXml() = 0;
  virtual void installAsyncProducts() = 0;
  // The data of a "ProductDeploymentEvent" message of the desktop service.
  // Called on the messaging library's thread.
  virtual void handleProductDeploymentEvent(const std::string& text) = 0;
};

}  // namespace zzapp
