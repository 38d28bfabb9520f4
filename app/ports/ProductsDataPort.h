#pragma once
// ProductsData: the product catalogue. Its destructor joins its fetch thread.
// "version" arguments default to the latest usable version when empty.

#include <string>
#include <vector>

namespace zzapp {

class ProductsData {
 public:
  virtual ~ProductsData() = default;
  // Starts fetching the catalogue (once loaded it is kept for the run).
  virtual bool fetchProductsData(const std::string& productCode, bool asynchronous) = 0;
  // Waits for a pending fetch; true when the fetch failed or the catalogue
  // lists a version for this platform.
  virtual bool isProductAvailableForPlatform() = 0;
  virtual bool isTranslationModeEnabled() = 0;
  virtual bool getLanguageSetBundleId(std::string& bundleId) = 0;

  // Every catalogue version, newest first (empty without a catalogue).
  virtual std::vector<std::string> getProductVersions() = 0;
  // The newest usable version, or "0.0".
  virtual std::string getLatestVersion() = 0;
  // Not disabled, French build when the locale needs it, a platform entry
  // for this processor.
  virtual bool isVersionApplicable(const std::string& version) = 0;
  virtual std::string getCompatibilityCheckScript(const std::string& version) = 0;
  // Appends the operating-system range of the version's platform entry.
  virtual bool getOSRanges(const std::string& version, std::vector<std::string>& ranges) = 0;
  // The system-requirements link of the latest usable version, or "".
  virtual std::string getSystemRequirementURL() = 0;
};

}  // namespace zzapp
