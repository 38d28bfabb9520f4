#pragma once
// ProductsData: the product catalogue of the product service, fetched once
// (on a worker thread when asked) and kept for the run; it answers which
// versions exist, newest first, which is the newest usable one on this
// machine, and what each version demands. Log component "ProductsData".
//
// Threads: the fetch thread writes the document and then publishes the fetch
// state; readers that must wait join the thread, the others see the document
// only once it is published. The readers belong to one thread (the workflow).

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/ports/ProductsDataPort.h"
#include "core/ThreadHelper.h"
#include "core/XMLParser.h"
#include "install/CatalogueInputs.h"

namespace zzinstall {

class ProductsData : public zzapp::ProductsData {
 public:
  enum FetchState { kNotFetched = -1, kLoaded = 0, kFailed = 1 };

  explicit ProductsData(CatalogueInputsSource inputs);
  ~ProductsData() override;
  ProductsData(const ProductsData&) = delete;
  ProductsData& operator=(const ProductsData&) = delete;

  bool fetchProductsData(const std::string& productCode, bool asynchronous) override;
  bool isProductAvailableForPlatform() override;
  bool isTranslationModeEnabled() override;
  bool getLanguageSetBundleId(std::string& bundleId) override;
  std::vector<std::string> getProductVersions() override;
  std::string getLatestVersion() override;
  bool isVersionApplicable(const std::string& version) override;
  std::string getCompatibilityCheckScript(const std::string& version) override;
  bool getOSRanges(const std::string& version, std::vector<std::string>& ranges) override;
  std::string getSystemRequirementURL() override;

  std::string buildProductsQueryUrl();
  // Takes a response body as the catalogue (what a fetch does with it).
  bool loadProductsXml(const std::string& body);
  int fetchState() const { return fetchState_.load(); }

  bool isVersionDisabled(const std::string& version);
  bool isFrenchBuildAvailable(const std::string& version);
  bool getApplicablePlatformNode(const std::string& version, zevozo::CDNode& node);
  std::string getCustomEntryValue(const std::string& key, const std::string& version,
                                  bool platformLevel);

 private:
  static void fetchThreadProc(void* self);
  bool fetchSynchronously();
  const CatalogueInputs& inputs();
  bool isLoaded() const { return fetchState_.load() == kLoaded; }
  void joinFetch();
  std::string resolveVersion(const std::string& version);
  std::string versionQuery(const std::string& version, const std::string& tail) const;
  // The readers below query `catalogue`: the loaded document, or during the
  // search for the latest version a document holding one version's products.
  bool isVersionApplicableIn(zevozo::XMLParser& catalogue, const std::string& version);
  bool isVersionDisabledIn(zevozo::XMLParser& catalogue, const std::string& version);
  bool isFrenchBuildAvailableIn(zevozo::XMLParser& catalogue, const std::string& version);
  bool getApplicablePlatformNodeIn(zevozo::XMLParser& catalogue, const std::string& version,
                                   zevozo::CDNode& node);
  std::string getCustomEntryValueIn(zevozo::XMLParser& catalogue, const std::string& key,
                                    const std::string& version, bool platformLevel);
  int platformNodes(zevozo::XMLParser& catalogue, const std::string& path,
                    const std::string& version, zevozo::CDNodeList& list);
  std::string getValueForKeyFromPlatformNode(const std::string& query, zevozo::CDNode node);

  CatalogueInputsSource inputsSource_;
  std::once_flag inputsOnce_;
  CatalogueInputs inputs_;

  std::atomic<int> fetchState_{kNotFetched};
  std::string prodCode_;
  std::vector<std::string> versions_;
  std::string latestVersion_ = "0.0";
  zevozo::XMLParser productsXml_;
  zevozo::ThreadHelper fetchThread_;
};

}  // namespace zzinstall
