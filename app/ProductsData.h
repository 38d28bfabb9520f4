#pragma once
// ProductsData: the product catalogue. Its destructor joins its fetch thread.

#include <string>

namespace zzapp {

class ProductsData {
 public:
  virtual ~ProductsData() = default;
  virtual void fetchProductsData(const std::string& productCode, bool asynchronous) = 0;
  // Waits for a pending fetch; true when the fetch failed or the catalogue
  // lists a version for this platform.
  virtual bool isProductAvailableForPlatform() = 0;
  virtual bool isTranslationModeEnabled() = 0;
  virtual bool getLanguageSetBundleId(std::string& bundleId) = 0;
};

}  // namespace zzapp
