/*
 * Downloads the product catalogue as XML and answers questions about its versions with path
 * queries on the parsed document. A fetch builds the address from the machine's inputs, and
 * loadProductsXml parses the body and sets the fetch state that the readers check before they
 * query. Some readers first join a running fetch, while others answer at once with a default when
 * nothing is loaded yet. The version list and the latest usable version are worked out on first
 * need and then kept. Methods ending in "In" take the document to query, so the same rules serve
 * the whole catalogue and the small documents built while searching for the latest version.
 */
#include "install/ProductsData.h"

#include <strings.h>

#include <algorithm>
#include <map>

#include "app/config/ConfigXml.h"
#include "core/HTTPConnector.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"

namespace zzinstall {

namespace {

constexpr const char* kProductsDataTag = "ProductsData";
constexpr const char* kVersionsQuery = "/channels/channel/products/product/@version";
constexpr const char* kProductsQuery = "/channels/channel/products/product";
// The envelope must repeat the path that versionQuery starts with, or the queries would find
// nothing in a document built from single products.
constexpr const char* kCatalogueOpen = "<channels><channel><products>";
constexpr const char* kCatalogueClose = "</products></channel></channels>";

// Anything but the word itself counts as false, so a missing entry, which is read as "", is false,
// and so is "1".
bool isTrueIgnoringCase(const std::string& value) { return strcasecmp(value.c_str(), "true") == 0; }

}  // namespace

ProductsData::ProductsData(CatalogueInputsSource inputs) : inputsSource_(std::move(inputs)) {}

// A running fetch writes to this object's members, so it has to end before they are destroyed.
ProductsData::~ProductsData() { joinFetch(); }

// Asks the source on the first call only and keeps the answer; without a source the default inputs
// stay. Concurrent first calls wait until the one that reads them is done.
const CatalogueInputs& ProductsData::inputs() {
  std::call_once(inputsOnce_, [this] {
    if (inputsSource_) inputs_ = inputsSource_();
  });
  return inputs_;
}

// Does nothing when there is no thread, so readers may call it at any time. Code that runs on the
// fetch thread itself (fetchSynchronously, loadProductsXml) must not call it, since a thread
// cannot wait for its own end.
void ProductsData::joinFetch() {
  if (fetchThread_.hasThread()) fetchThread_.joinThread(nullptr, false);
}

// Each part begins with "&", so the service address must already hold the start of its query. On
// an Intel machine with product code "ABC" the address gains
// "&platform=macuniversal,osx10-64,osx10&_type=xml&productType=Desktop&payload=true&prodCode=ABC".
std::string ProductsData::buildProductsQueryUrl() {
  const CatalogueInputs& in = inputs();
  std::string url = in.productServiceUrl;
  if (in.processorKind == zzapp::kProcessorAppleSilicon) {
    url += "&platform=macarm64,macuniversal,osx10-64,osx10&filterTranslatedApps=true";
  } else if (in.processorKind == zzapp::kProcessorIntel) {
    url += "&platform=macuniversal,osx10-64,osx10";
  } else {
    url += "&platform=osx10";
  }
  url += "&_type=xml&productType=Desktop";
  url += "&payload=true";
  if (!prodCode_.empty()) url += "&prodCode=" + prodCode_;
  return url;
}

// With asynchronous set, true means only that the thread was started; whether the catalogue
// arrived shows later in the fetch state. A loaded catalogue is not fetched again, but after a
// failure another call tries anew. An empty product code keeps the one from an earlier call.
bool ProductsData::fetchProductsData(const std::string& productCode, bool asynchronous) {
  if (isLoaded()) return true;
  // The inputs are read here, on the caller's thread, before a fetch thread
  // could need them.
  inputs();
  if (!productCode.empty()) prodCode_ = productCode;
  if (asynchronous) {
    // An earlier fetch may still be running; waiting for it keeps two fetch threads from writing
    // the document at once and frees the thread holder for the new one.
    joinFetch();
    if (!fetchThread_.createThread(&ProductsData::fetchThreadProc, this)) {
      AppLog(zevozo::kLogWarn, kProductsDataTag,
             "failed to create a new thread for getting products data.");
      return false;
    }
    return true;
  }
  return fetchSynchronously();
}

void ProductsData::fetchThreadProc(void* self) {
  static_cast<ProductsData*>(self)->fetchSynchronously();
}

bool ProductsData::fetchSynchronously() {
  AppLog(zevozo::kLogInfo, kProductsDataTag, "Getting Products Data");
  zevozo::HTTPConnectorRequest request;
  request.baseUrl = buildProductsQueryUrl();
  request.method = "GET";
  request.headers["x-zaruz-app-id"] = "ZadarizizoInstaller";
  request.headers["Accept"] = "application/xml";
  request.timeoutSeconds = 60;
  request.compression = false;
  zevozo::HTTPConnector connector;
  const zzapp::ProxyCredentials& proxy = inputs().proxyCredentials;
  connector.setProxyCredentials(proxy.userName, proxy.password);
  zevozo::HTTPHeaderMap headers;
  std::string body;
  // Only the body counts: an error page fails at parsing.
  connector.SendHTTPRequest(request, &headers, &body);
  return loadProductsXml(body);
}

bool ProductsData::loadProductsXml(const std::string& body) {
  if (body.empty()) {
    AppLog(zevozo::kLogWarn, kProductsDataTag,
           "Could not get ProductSpecific data since it is empty");
    fetchState_.store(kFailed);
    return false;
  }
  if (!productsXml_.initWithXMLString(body)) {
    AppLog(zevozo::kLogWarn, kProductsDataTag, "failed in to init products data with XML Parser");
    fetchState_.store(kFailed);
    return false;
  }
  // Published last: readers that do not join see the document only now.
  fetchState_.store(kLoaded);
  return true;
}

// Says no only when a catalogue was loaded and lists no version. If the fetch failed or was never
// started the answer is yes, so a missing catalogue does not block the install.
bool ProductsData::isProductAvailableForPlatform() {
  if (fetchState_.load() == kNotFetched) joinFetch();
  if (fetchState_.load() != kLoaded) return true;
  return !getProductVersions().empty();
}

// Keeps the sorted list after the first success. An empty result is not kept, so the next call
// queries again. A version carried by two product elements appears twice.
std::vector<std::string> ProductsData::getProductVersions() {
  if (!versions_.empty()) return versions_;
  joinFetch();
  if (!isLoaded()) return {};
  std::vector<std::string> versions;
  int count = 0;
  productsXml_.stringValueListForXQuery(kVersionsQuery, versions, &count);
  AppLog(zevozo::kLogDebug, kProductsDataTag, "Product Versions Count is: %d",
         static_cast<int>(versions.size()));
  // The comparison is turned round to put the newest first: "1.0", "3.0", "2.0" become "3.0",
  // "2.0", "1.0". getLatestVersion relies on this order to stop judging after its first hit.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const std::string& a, const std::string& b) {
                     return zevozo::StringUtils::compareVersionStrings(a, b) > 0;
                   });
  versions_ = versions;
  return versions_;
}

// "0.0" stands for "none found yet" and is also what the caller gets when no version is usable; in
// that case the next call searches again.
std::string ProductsData::getLatestVersion() {
  if (latestVersion_ != "0.0") return latestVersion_;
  const std::vector<std::string> versions = getProductVersions();
  if (!versions.empty() && isLoaded()) {
    // A version query scans the whole catalogue, and a version takes several
    // to judge: with many unusable versions the search grew with the square
    // of the catalogue. The products are gathered by version in one pass, and
    // each version is judged on a document of its own products only, with the
    // same queries, so the answer stays that of the whole catalogue.
    std::map<std::string, std::vector<zevozo::CDNode>> productsOf;
    int count = 0;
    zevozo::CDNodeList products = productsXml_.getNodeListForXQuery(kProductsQuery, &count);
    for (int i = 0; i < count; ++i) {
      zevozo::CDNode product = productsXml_.getNodeAtIndexFromNodeList(products, i);
      const std::map<std::string, std::string> attributes =
          productsXml_.getAttributeMapFromNode(product);
      const auto version = attributes.find("version");
      if (version != attributes.end()) productsOf[version->second].push_back(product);
    }
    for (const std::string& version : versions) {
      // As the list runs from newest to oldest, the first usable version wins and the rest are
      // skipped. With 5.2 (disabled), 5.1 and 4.9, 5.2 is judged and rejected, 5.1 is taken, and
      // 4.9 is passed over because 5.1 is not below it.
      if (zevozo::StringUtils::compareVersionStrings(latestVersion_, version) >= 0) continue;
      std::string text = kCatalogueOpen;
      for (zevozo::CDNode product : productsOf[version]) {
        std::string one;
        if (productsXml_.getNodeXMLStringOfNode(product, one)) text += one;
      }
      text += kCatalogueClose;
      zevozo::XMLParser own;
      if (own.initWithXMLString(text) && isVersionApplicableIn(own, version)) {
        latestVersion_ = version;
      }
    }
  }
  AppLog(zevozo::kLogDebug, kProductsDataTag, "Latest version for the product is %s",
         latestVersion_.c_str());
  return latestVersion_;
}

// An empty version means the latest usable one. getLatestVersion reaches this method through
// isVersionApplicableIn, so it must hand down a version that is not empty, or the two would call
// each other without end.
std::string ProductsData::resolveVersion(const std::string& version) {
  return version.empty() ? getLatestVersion() : version;
}

// The version is quoted as a path literal because a quote character inside it would otherwise end
// the literal early. The tail is added unchanged and must start with "/" or be empty.
std::string ProductsData::versionQuery(const std::string& version, const std::string& tail) const {
  return "/channels/channel/products/product[@version=" +
         zevozo::XMLParser::quoteXPathLiteral(version) + "]" + tail;
}

bool ProductsData::isVersionApplicable(const std::string& version) {
  return isVersionApplicableIn(productsXml_, version);
}

// A version is usable when it is not disabled, has a French build if the locale is fr_FR, and
// offers a platform this machine accepts. When the catalogue could not be loaded the last test
// fails, so the answer is false.
bool ProductsData::isVersionApplicableIn(zevozo::XMLParser& catalogue,
                                         const std::string& version) {
  if (isVersionDisabledIn(catalogue, version)) return false;
  if (inputs().locale == "fr_FR" && !isFrenchBuildAvailableIn(catalogue, version)) return false;
  zevozo::CDNode node = nullptr;
  return getApplicablePlatformNodeIn(catalogue, version, node);
}

bool ProductsData::isVersionDisabled(const std::string& version) {
  return isVersionDisabledIn(productsXml_, version);
}

// The entry may stand at the product or at the chosen platform, and either one is enough to
// disable the version. A version without a fitting platform is not reported as disabled here;
// isVersionApplicableIn rejects it in its platform test.
bool ProductsData::isVersionDisabledIn(zevozo::XMLParser& catalogue,
                                       const std::string& version) {
  if (isTrueIgnoringCase(getCustomEntryValueIn(catalogue, "isVersionDisabled", version, false)))
    return true;
  if (isTrueIgnoringCase(getCustomEntryValueIn(catalogue, "isVersionDisabled", version, true))) {
    AppLog(zevozo::kLogDebug, kProductsDataTag,
           "Product Version %s Disabled. So skipping this version.", version.c_str());
    return true;
  }
  return false;
}

bool ProductsData::isFrenchBuildAvailable(const std::string& version) {
  return isFrenchBuildAvailableIn(productsXml_, version);
}

// One matching locale under any platform of the version is enough, not just under the platform
// this machine would use. Without a loaded catalogue the build counts as available.
bool ProductsData::isFrenchBuildAvailableIn(zevozo::XMLParser& catalogue,
                                            const std::string& version) {
  if (!isLoaded()) return true;
  int count = 0;
  catalogue.getNodeListForXQuery(
      versionQuery(version,
                   "/platforms/platform/languageSet/locales/locale[@name='fr_FR' or @name='mul']"),
      &count);
  if (count > 0) return true;
  AppLog(zevozo::kLogDebug, kProductsDataTag,
         "French build unavailable for product Version %s : . So skipping this version",
         version.c_str());
  return false;
}

// The list is cleared first, so a caller never goes on with an old one, and a null list gives 0
// whatever count the query set.
int ProductsData::platformNodes(zevozo::XMLParser& catalogue, const std::string& path,
                                const std::string& version, zevozo::CDNodeList& list) {
  joinFetch();
  list = nullptr;
  if (!isLoaded()) {
    AppLog(zevozo::kLogError, kProductsDataTag,
           "Inside isPlatformsKeyNodeListType, productDataXMLParser init failed ");
    return 0;
  }
  int count = 0;
  list = catalogue.getNodeListForXQuery(versionQuery(version, "/platforms" + path), &count);
  return list ? count : 0;
}

bool ProductsData::getApplicablePlatformNode(const std::string& version, zevozo::CDNode& node) {
  return getApplicablePlatformNodeIn(productsXml_, version, node);
}

bool ProductsData::getApplicablePlatformNodeIn(zevozo::XMLParser& catalogue,
                                               const std::string& version,
                                               zevozo::CDNode& node) {
  joinFetch();
  const std::string v = resolveVersion(version);
  zevozo::CDNodeList list = nullptr;
  const int count = platformNodes(catalogue, "/platform", v, list);
  // The priority list is the outer loop, so its order decides and not the order in the catalogue.
  // With priorities "MACARM64", "MACUNIVERSAL" and platforms macuniversal, macarm64, the second
  // platform is chosen. Only the catalogue's id is put in upper case, so the priority ids must
  // already be so. Without a match the caller's node stays unchanged.
  for (const std::string& priorityId : inputs().platformPriority) {
    for (int i = 0; i < count; ++i) {
      zevozo::CDNode candidate = catalogue.getNodeAtIndexFromNodeList(list, i);
      if (!candidate) continue;
      const std::map<std::string, std::string> attributes =
          catalogue.getAttributeMapFromNode(candidate);
      const auto id = attributes.find("id");
      if (id != attributes.end() && zevozo::StringUtils::toUpper(id->second) == priorityId) {
        node = candidate;
        return true;
      }
    }
  }
  AppLog(zevozo::kLogWarn, kProductsDataTag,
         "Inside getApplicablePlatformNode, no Supported platformID present for version %s",
         v.c_str());
  return false;
}

// Turns the node into a document of its own, so the query must start at "/platform" and cannot
// reach other platforms. Every failure gives "", which a caller cannot tell from an empty value.
std::string ProductsData::getValueForKeyFromPlatformNode(const std::string& query,
                                                         zevozo::CDNode node) {
  if (query.empty()) {
    AppLog(zevozo::kLogError, kProductsDataTag,
           "Inside getValueForKeyFromPlatformNode, key is empty");
    return "";
  }
  std::string text;
  if (!productsXml_.getNodeXMLStringOfNode(node, text)) {
    AppLog(zevozo::kLogError, kProductsDataTag,
           "Inside getValueForKeyFromPlatformNode, Error in getting XML string of platformNode");
    return "";
  }
  zevozo::XMLParser platform;
  if (!platform.initWithXMLString(text)) {
    AppLog(zevozo::kLogError, kProductsDataTag,
           "Inside getValueForKeyFromPlatformNode, Invalid/corrupt platformNodeXMLString : %s",
           text.c_str());
    return "";
  }
  std::string value;
  if (!platform.stringValueForXQuery(query, value)) return "";
  AppLog(zevozo::kLogInfo, kProductsDataTag,
         "Inside getValueForKeyFromPlatformNode, Value For key %s is: %s", query.c_str(),
         value.c_str());
  return value;
}

std::string ProductsData::getCustomEntryValue(const std::string& key, const std::string& version,
                                              bool platformLevel) {
  return getCustomEntryValueIn(productsXml_, key, version, platformLevel);
}

std::string ProductsData::getCustomEntryValueIn(zevozo::XMLParser& catalogue,
                                                const std::string& key,
                                                const std::string& version, bool platformLevel) {
  if (!isLoaded()) return "";
  const std::string v = resolveVersion(version);
  // The same path hangs below a product and below a platform; only the part put in front of it
  // differs between the two levels.
  const std::string entry =
      "/custom-data/custom-entry[@key=" + zevozo::XMLParser::quoteXPathLiteral(key) + "]/value";
  if (platformLevel) {
    zevozo::CDNode node = nullptr;
    if (!getApplicablePlatformNodeIn(catalogue, v, node)) return "";
    return getValueForKeyFromPlatformNode("/platform" + entry, node);
  }
  std::string value;
  catalogue.stringValueForXQuery(versionQuery(v, entry), value);
  AppLog(zevozo::kLogDebug, kProductsDataTag, "Custom Entry Value For key %s is: %s", key.c_str(),
         value.c_str());
  return value;
}

// getCustomEntryValue does not wait before its loaded check, so without the join a call during the
// fetch would answer "" as if the version had no script.
std::string ProductsData::getCompatibilityCheckScript(const std::string& version) {
  joinFetch();
  return getCustomEntryValue("compatibilityCheckScript", version, false);
}

std::string ProductsData::getSystemRequirementURL() {
  joinFetch();
  if (!isLoaded()) return "";
  return getCustomEntryValue("systemRequirementURL", getLatestVersion(), false);
}

// Does not wait for a running fetch: until the catalogue is published the answer is false. A range
// found is added to the caller's list, whose earlier content stays.
bool ProductsData::getOSRanges(const std::string& version, std::vector<std::string>& ranges) {
  if (!isLoaded()) return false;
  zevozo::CDNode node = nullptr;
  if (!getApplicablePlatformNode(version, node)) return false;
  const std::string range =
      getValueForKeyFromPlatformNode("/platform/systemCompatibility/operatingSystem/range", node);
  if (range.empty()) return false;
  ranges.push_back(range);
  return true;
}

// The caller's bundleId is written only on success, so a value set beforehand survives a false.
bool ProductsData::getLanguageSetBundleId(std::string& bundleId) {
  if (!isLoaded()) return false;
  std::string value;
  if (!productsXml_.stringValueForXQuery(
          versionQuery(getLatestVersion(), "/platforms/platform/languageSet/@bundleId"), value)) {
    return false;
  }
  bundleId = value;
  return true;
}

bool ProductsData::isTranslationModeEnabled() {
  if (inputs().processorKind != zzapp::kProcessorAppleSilicon) return false;
  // The comparison is exact, unlike the one for disabled versions, so "TRUE" leaves the mode off.
  // Working out the latest version comes first and waits for a running fetch when no version is
  // known yet.
  return getCustomEntryValue("translationModeEnabled", getLatestVersion(), true) == "true";
}

}  // namespace zzinstall
