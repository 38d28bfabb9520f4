/*
 * Downloads an XML list of feature entries and folds the entries it knows into a handful of fields
 * that other threads read through the getters. fetchFeatures sends the request and hands the body
 * to checkFeatureList, which picks a handler by entry id: self-update rules, reference products or
 * the log collector settings. The service inputs are obtained lazily, once, and are read without
 * the mutex afterwards, while the results are written and read under it. The setters take that
 * non-recursive mutex themselves, so code that already holds it must not call them. After the
 * entries are processed, the highest matching self-update version goes out through setRuvVersion.
 */
#include "install/FeaturesData.h"

#include <strings.h>

#include <memory>

#include "app/BearerAuthorization.h"
#include "app/config/ConfigXml.h"
#include "core/HTTPConnector.h"
#include "core/StringUtils.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "install/CatalogueJson.h"
#include "zz/InstallerVersion.h"

namespace zzinstall {

namespace {

constexpr const char* kFeaturesDataTag = "FeaturesData";
constexpr const char* kSelfUpdateId = "com.zaruz.zor.update";
constexpr const char* kReferenceProductsId = "com.zaruz.dud.additional.reference.products";
constexpr const char* kEnableLctId = "com.zaruz.dud.fg.feature.enableLct";
constexpr const char* kLctPrecheckDisableId = "com.zaruz.dud.fg.feature.lctPrecheckDisable";
constexpr const char* kEnabled = "ENABLED";

// The isObject test comes first because JsonCpp rejects a lookup by name on an array or a string.
// A missing member, a member of another type and an empty string all come back as "", so callers
// treat the three alike.
std::string memberText(const Json::Value& object, const char* name) {
  if (!object.isObject()) return "";
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : "";
}

bool isHttps(const std::string& url) { return strncasecmp(url.c_str(), "https://", 8) == 0; }

}  // namespace

FeaturesData::FeaturesData(CatalogueInputsSource inputs) : inputsSource_(std::move(inputs)) {}

const CatalogueInputs& FeaturesData::inputs() {
  // The first caller runs the source and concurrent callers wait for it; later calls return the
  // same snapshot, including the access token it held. The source must not call back into
  // inputs(), which would block on the same once_flag. Without a source the default-constructed
  // inputs are used.
  std::call_once(inputsOnce_, [this] {
    if (inputsSource_) inputs_ = inputsSource_();
  });
  return inputs_;
}

// Blocks the caller until the request ends. False means an empty body or one that is not XML; true
// means the document was parsed, not that any feature in it was applied.
bool FeaturesData::fetchFeatures() {
  const CatalogueInputs& in = inputs();
  zevozo::HTTPConnectorRequest request;
  request.baseUrl = in.featureServiceUrl;
  request.method = "GET";
  request.timeoutSeconds = 60;
  request.headers["x-zaruz-app-id"] = "ZadarizizoInstaller";
  request.headers["x-zaruz-app-version"] = ZZ_INSTALLER_VERSION;
  request.headers["Accept"] = "application/xml";
  const std::string bearer = zzapp::getBearerAuthorizationValue(in.accessToken);
  // Without a bearer value the request still goes out, just with no Authorization header.
  if (!bearer.empty()) {
    if (isHttps(in.featureServiceUrl)) {
      request.headers["Authorization"] = bearer;
    } else {
      // The token would travel in the clear.
      AppLog(zevozo::kLogWarn, kFeaturesDataTag,
             "Feature service URL is not https; sending no access token");
    }
  }
  zevozo::HTTPConnector connector;
  connector.setProxyCredentials(in.proxyCredentials.userName, in.proxyCredentials.password);
  zevozo::HTTPHeaderMap headers;
  std::string responseText;
  // Whatever body comes back is read as the feature list.
  connector.SendHTTPRequest(request, &headers, &responseText);
  if (responseText.empty()) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag, "Could not get FeaturesData data since it is empty");
    return false;
  }
  return checkFeatureList(responseText);
}

// Entries are handled in document order. The handlers' own results are ignored, so one malformed
// entry does not stop the ones after it or change the return value.
bool FeaturesData::checkFeatureList(const std::string& text) {
  zevozo::XMLParser parser;
  if (!parser.initWithXMLString(text)) return false;
  int count = 0;
  zevozo::CDNodeList list = parser.getNodeListForXQuery("//feature-response/feature-entry", &count);
  for (int i = 0; i < count; ++i) {
    zevozo::CDNode node = parser.getNodeAtIndexFromNodeList(list, i);
    if (!node) continue;
    const auto attributes = parser.getAttributeMapFromNode(node);
    const auto children = parser.getMapFromNode(node);
    Entry entry;
    if (auto it = attributes.find("id"); it != attributes.end()) entry.id = it->second;
    if (auto it = attributes.find("state"); it != attributes.end()) entry.state = it->second;
    if (auto it = children.find("data"); it != children.end()) entry.data = it->second;
    if (entry.id.empty()) continue;
    // Self-update ids match on a substring, so several entries with longer ids can compete; the
    // other ids must match exactly. The entry's state is checked inside applySelfUpdateRule.
    if (entry.id.find(kSelfUpdateId) != std::string::npos) {
      applySelfUpdateRule(entry);
    } else if (entry.id == kReferenceProductsId) {
      parseReferenceProductList(entry.data);
    } else if (entry.id == kEnableLctId && entry.state == kEnabled) {
      // The flag is set before the list is parsed and stays set if parsing fails.
      setLctEnabled(true);
      parseLctErrorCodeList(entry.data);
    } else if (entry.id == kLctPrecheckDisableId && entry.state == kEnabled) {
      // Consent starts out prechecked, and an enabled entry with this id turns it off; its data is
      // not read.
      setLctConsentPrechecked(false);
    }
  }
  std::string version;
  std::string featureId;
  {
    // Both values are copied under one lock so they belong together, and the lock is released
    // before setRuvVersion runs, so a callback that uses a getter here does not deadlock. Doing
    // this after the loop passes on the highest version rather than each candidate.
    std::lock_guard<std::mutex> lock(mutex_);
    version = highestCompatibleSelfUpdateVersion_;
    featureId = selfUpdateFeatureId_;
  }
  if (!version.empty()) {
    AppLog(zevozo::kLogInfo, kFeaturesDataTag,
           "Inside checkFeatureList | SelfUpdateVersion found for user: %s for feature:%s",
           version.c_str(), featureId.c_str());
    if (inputs().setRuvVersion) inputs().setRuvVersion(version);
  }
  return true;
}

// For "[10.15-13.0)" the dash is at index 6, giving lower "10.15" and upper "13.0". OS 10.15 meets
// the lower bound with result 0 and is accepted because of "[", whereas 13.0 meets the upper bound
// with 0 and is refused because of ")".
bool FeaturesData::isVersionInRule(const std::string& rule, const std::string& osVersion) {
  using zevozo::StringUtils::compareVersionStrings;
  // The search starts at index 1 to skip the opening bracket, and the bounds are cut out relative
  // to this dash.
  const size_t dash = rule.find('-', 1);
  if (rule.size() < 2 || dash == std::string::npos) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag,
           "Inside checkFeatureList | Rule without a range: (%s)", rule.c_str());
    return false;
  }
  const bool lowerInclusive = rule.front() == '[';
  const bool upperInclusive = rule.back() == ']';
  const std::string lower = rule.substr(1, dash - 1);
  const std::string upper =
      dash + 1 < rule.size() - 1 ? rule.substr(dash + 1, rule.size() - dash - 2) : std::string();
  AppLog(zevozo::kLogTrace, kFeaturesDataTag,
         "Inside checkFeatureList | LowerBound:(%s) UpperBound:(%s) "
         "lowerBoundInclusive:(%d) upperBoundInclusive:(%d)",
         lower.c_str(), upper.c_str(), lowerInclusive ? 1 : 0, upperInclusive ? 1 : 0);
  // A missing bound is scored -1, the same as a bound that is satisfied, so "[10.15-)" has no
  // upper limit.
  const int lowerResult = lower.empty() ? -1 : compareVersionStrings(lower, osVersion);
  const int upperResult = upper.empty() ? -1 : compareVersionStrings(osVersion, upper);
  AppLog(zevozo::kLogTrace, kFeaturesDataTag,
         "Inside checkFeatureList | LowerBoundResult:(%d) UpperBoundResult:(%d)", lowerResult,
         upperResult);
  return (lowerResult == -1 || (lowerResult == 0 && lowerInclusive)) &&
         (upperResult == -1 || (upperResult == 0 && upperInclusive));
}

// Keeps a running maximum over the entries that are enabled, well formed and valid for this OS. If
// 6.1, 6.3 and 6.0 all match, 6.1 fills the empty slot, 6.3 replaces it and 6.0 is ignored.
void FeaturesData::applySelfUpdateRule(const Entry& entry) {
  const CatalogueInputs& in = inputs();
  // This is the key looked up in the entry's "rules" object; each processor kind other than Apple
  // Silicon uses "osx10".
  const std::string platform =
      in.processorKind == zzapp::kProcessorAppleSilicon ? "macarm64" : "osx10";
  AppLog(zevozo::kLogInfo, kFeaturesDataTag, "Platform:%s CurrentOSVersion: %s", platform.c_str(),
         in.currentOSVersion.c_str());
  if (entry.state != kEnabled) {
    AppLog(zevozo::kLogInfo, kFeaturesDataTag, "Update feature flag is disabled: %s",
           entry.id.c_str());
    return;
  }
  Json::Value feature;
  if (!ParseJsonText(entry.data, feature) || !feature.isObject()) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag,
           "Inside checkFeatureList | Unable to parse featureJsonStr");
    return;
  }
  const std::string version = memberText(feature, "version");
  if (version.empty()) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag,
           "Inside checkFeatureList | version is missing from featureValue");
    return;
  }
  if (!feature.isMember("rules")) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag,
           "Inside checkFeatureList | RulesNode is missing from featureValue");
    return;
  }
  const std::string rule = memberText(feature["rules"], platform.c_str());
  if (rule.empty()) {
    AppLog(zevozo::kLogTrace, kFeaturesDataTag,
           "Inside checkFeatureList | No rule is defined for current platform:(%s)",
           platform.c_str());
    return;
  }
  if (!isVersionInRule(rule, in.currentOSVersion)) return;
  AppLog(zevozo::kLogTrace, kFeaturesDataTag,
         "Inside checkFeatureList | Feature compatible with SUVersion:(%s)", version.c_str());
  // Version and id are replaced under the same lock so the id names the entry that supplied the
  // version. On a tie the earlier entry stays.
  std::lock_guard<std::mutex> lock(mutex_);
  if (highestCompatibleSelfUpdateVersion_.empty() ||
      zevozo::StringUtils::compareVersionStrings(version, highestCompatibleSelfUpdateVersion_) ==
          1) {
    AppLog(zevozo::kLogTrace, kFeaturesDataTag,
           "Inside checkFeatureList | Updating highestCompatibleSelfUpdateVersion with:(%s)",
           version.c_str());
    highestCompatibleSelfUpdateVersion_ = version;
    selfUpdateFeatureId_ = entry.id;
  }
}

// The entry's data is itself an XML document, so it gets a parser of its own. A product is kept
// when one of its parent codes is "*" or equals the primary or secondary product code.
bool FeaturesData::parseReferenceProductList(const std::string& data) {
  AppLog(zevozo::kLogInfo, kFeaturesDataTag, "Inside parseReferenceProductList. FeatureData: %s",
         data.c_str());
  if (data.empty()) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag,
           "Inside parseReferenceProductList. Ignoring parsing due to empty feature data");
    return false;
  }
  zevozo::XMLParser parser;
  if (!parser.initWithXMLString(data)) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag,
           "Inside parseReferenceProductList. Ignoring parsing due to invalid feature data");
    return false;
  }
  const CatalogueInputs& in = inputs();
  int count = 0;
  zevozo::CDNodeList list = parser.getNodeListForXQuery("//refProductList/refProduct", &count);
  // Held across the loop, so a reader sees none or all of the names this entry adds. The inputs
  // are obtained beforehand, which keeps their source from running under the mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count; ++i) {
    const auto fields = parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(list, i));
    const auto name = fields.find("name");
    const auto parents = fields.find("parentProductList");
    if (name == fields.end() || name->second.empty() || parents == fields.end() ||
        parents->second.empty()) {
      AppLog(zevozo::kLogWarn, kFeaturesDataTag,
             "Inside parseReferenceProductList. Invalid reference product");
      continue;
    }
    std::vector<std::string> codes;
    // With product code BBB, a parent list of "AAA{|}BBB" matches on BBB.
    zevozo::StringUtils::split(codes, parents->second, "{|}");
    for (const std::string& code : codes) {
      if (code == "*" || code == in.prodCode || code == in.secondaryProdCode) {
        AppLog(zevozo::kLogInfo, kFeaturesDataTag,
               "Inside parseReferenceProductList. Adding %s to the refProductList",
               name->second.c_str());
        refProductList_.push_back(name->second);
        // One match is enough; going on would add the name again when, say, both "*" and the
        // product code are listed.
        break;
      }
    }
  }
  AppLog(zevozo::kLogInfo, kFeaturesDataTag,
         "Inside parseReferenceProductList. %d reference product(s) added for %s",
         static_cast<int>(refProductList_.size()), in.prodCode.c_str());
  return true;
}

// Empty data or broken JSON leaves the previous list in place, but valid JSON without a usable
// "errorCodeList" replaces it with an empty one.
bool FeaturesData::parseLctErrorCodeList(const std::string& data) {
  AppLog(zevozo::kLogInfo, kFeaturesDataTag, "Inside parseLctErrorCodeList. FeatureData: %s",
         data.c_str());
  if (data.empty()) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag,
           "Inside parseLctErrorCodeList. Ignoring parsing due to empty feature data");
    return false;
  }
  Json::Value value;
  if (!ParseJsonText(data, value)) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag, "Inside parseLctErrorCodeList. Parsing failed");
    return false;
  }
  const std::string list = memberText(value, "errorCodeList");
  setLctErrorCodeList(list);
  if (list.empty()) {
    AppLog(zevozo::kLogWarn, kFeaturesDataTag,
           "Inside parseLctErrorCodeList. errorCodeList not found");
    return false;
  }
  return true;
}

bool FeaturesData::isLctEnabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return enableLct_;
}

// Reads the flag, the URL and the list under one lock so they are judged together. The feature
// response does not supply the manifest URL, so this stays false until setLctManifestUrl has
// stored one, even when isLctEnabled is true.
bool FeaturesData::isLctEnabledForError(const std::string& errorCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enableLct_ && !lctManifestUrl_.empty() &&
         zzapp::IsErrorCodeInList(lctErrorCodeList_, errorCode);
}

void FeaturesData::setLctEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enableLct_ = enabled;
}

bool FeaturesData::isLctConsentPrechecked() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lctConsentPrechecked_;
}

void FeaturesData::setLctConsentPrechecked(bool prechecked) {
  std::lock_guard<std::mutex> lock(mutex_);
  lctConsentPrechecked_ = prechecked;
}

std::string FeaturesData::getLctErrorCodeList() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lctErrorCodeList_;
}

void FeaturesData::setLctErrorCodeList(const std::string& list) {
  std::lock_guard<std::mutex> lock(mutex_);
  lctErrorCodeList_ = list;
}

std::string FeaturesData::getLctManifestUrl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lctManifestUrl_;
}

void FeaturesData::setLctManifestUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  lctManifestUrl_ = url;
}

// Returns a copy, so the caller can iterate after the lock is gone while another thread appends.
std::vector<std::string> FeaturesData::getRefProductList() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refProductList_;
}

// Empty until an enabled self-update entry has matched this machine's OS version.
std::string FeaturesData::getHighestCompatibleSelfUpdateVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  return highestCompatibleSelfUpdateVersion_;
}

std::string FeaturesData::getSelfUpdateFeatureId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return selfUpdateFeatureId_;
}

}  // namespace zzinstall
