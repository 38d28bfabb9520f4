/*
 * Holds the installer's settings in one text table, values_, and derives service addresses, flags
 * and a product info file from it. loadConfigXml replaces the table whole, while
 * initWithEmbeddedJson and the setters write over single keys, so the order of these calls decides
 * which value wins. mutex_ guards the shared tables and is not recursive: it is held for short
 * reads and writes, and the callbacks in ConfigXmlQueries run on a copy with it released.
 * createProductXml reads through the getters and replaces the file on disk with one rename.
 */
#include "app/config/ConfigXml.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "core/FileUtils.h"
#include "core/JsonDocument.h"
#include "core/StringUtils.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"
#include "platform/FdIo.h"
#include "platform/PercentEncoding.h"

namespace zzapp {

using zevozo::StringUtils::toLower;
using zevozo::StringUtils::toUpper;

namespace {

constexpr const char* kConfigXmlComponent = "ConfigXml";

// The text form of a scalar JSON value; nothing for arrays and objects, whose
// text the product details never define.
std::optional<std::string> scalarText(const Json::Value& v) {
  // A missing member reaches this switch as null, through memberOf, and becomes empty text.
  // Callers therefore test for empty to catch both cases; nullopt is left for arrays and objects.
  switch (v.type()) {
    case Json::nullValue:
      return std::string();
    case Json::stringValue:
    case Json::booleanValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return v.asString();
    default:
      return std::nullopt;
  }
}

// A member of an object; null for anything that is not an object.
const Json::Value& memberOf(const Json::Value& object, const char* name) {
  // Static, so the reference returned for a missing member stays valid after the call. A found
  // member is valid only as long as its object.
  static const Json::Value kNull;
  if (!object.isObject()) return kNull;
  const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found ? *found : kNull;
}

// Lets callers append a path that starts with a slash. Text made only of slashes becomes empty,
// which BaseUrlSetting treats as not set.
std::string stripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

ConfigXml::ConfigXml() = default;

void ConfigXml::setQueries(ConfigXmlQueries queries) {
  std::lock_guard<std::mutex> lock(mutex_);
  queries_ = std::move(queries);
}

// Gives a copy so that callers can run the callbacks without holding mutex_. A callback that used
// one of the getters would otherwise lock the same mutex twice.
ConfigXmlQueries ConfigXml::queries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queries_;
}

// ---------------------------------------------------------------- filling

bool ConfigXml::loadConfigXml(const std::string& xmlText) {
  // Parsing works on a local table, outside the lock. Text that does not parse leaves that table
  // empty, and the call still gives true.
  TextMap table;
  zevozo::XMLParser parser;
  zevozo::CDNode root = nullptr;
  if (parser.initWithXMLString(xmlText) && parser.getRootNode(root) && root) {
    table = parser.getMapFromNode(root);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the whole table, so values set earlier through the setters or the product details are
  // gone. contextParamMap_ and nestedContextParams_ keep their contents.
  values_ = std::move(table);
  return true;
}

void ConfigXml::store(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = value;
}

bool ConfigXml::initWithEmbeddedJson(const std::string& jsonText, bool keepServiceAddresses) {
  // Comments and text after the document are let through; a trailing comma or
  // a byte order mark is not.
  Json::CharReaderBuilder settings;
  settings["collectComments"] = false;
  settings["allowTrailingCommas"] = false;
  settings["skipBom"] = false;
  Json::Value root;
  // Returns before anything is stored, so a failed parse leaves the settings as they were.
  if (!zevozo::ParseJsonDocument(jsonText, root, nullptr, &settings)) return false;
  // The service addresses as they were, put back after the details applied.
  std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  if (keepServiceAddresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const char* key : kServiceAddressKeys) {
      const auto it = values_.find(key);
      // nullopt records that the key was absent, which is not the same as present but empty: the
      // address getters use a stored empty value and fall back only when the key is missing.
      kept.emplace_back(key, it == values_.end() ? std::nullopt
                                                 : std::optional<std::string>(it->second));
    }
  }
  // Must be called without mutex_ held, since store and the steps inside lock it for each write.
  applyEmbeddedJson(root);
  for (const auto& [key, before] : kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = values_.find(key);
    const std::optional<std::string> after =
        it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
    // An address the details left alone needs no warning. If it was "A" and is now "B", "A" is put
    // back; if it was absent and is now "B", the key is erased so that the getter's fallback
    // applies again.
    if (after == before) continue;
    AppLog(zevozo::kLogWarn, kConfigXmlComponent, "The product details' %s is not used here",
           key.c_str());
    if (before) {
      values_[key] = *before;
    } else {
      values_.erase(key);
    }
    // contextParams can carry a member with the same name as an address key, and step 2 copies it
    // into this map as well.
    contextParamMap_.erase(key);
  }
  return true;
}

// The four steps write to the same table, so a later one wins: a string member "version" in
// contextParams replaces the top-level version, and a feature of that name replaces both. Nothing
// is cleared first, so a key the details do not mention keeps its earlier value.
void ConfigXml::applyEmbeddedJson(const Json::Value& root) {

  // 1. Named members, only when their text is non-empty.
  static const struct {
    // The JSON member and the table key can differ in case: "prodcode" is stored as "prodCode",
    // the key getProdCode reads.
    const char* member;
    const char* key;
  } kNamed[] = {{"prodcode", "prodCode"},         {"version", "version"},
                {"rozFeature", "rozFeature"},     {"environment", "environment"},
                {"packageServiceUrl", "packageServiceUrl"}, {"win32Version", "win32Version"}};
  for (const auto& n : kNamed) {
    std::optional<std::string> text = scalarText(memberOf(root, n.member));
    if (text && !text->empty()) store(n.key, *text);
  }

  // 2. contextParams: its styled JSON, percent-decoded, without line breaks.
  const Json::Value& params = memberOf(root, "contextParams");
  // Decoding comes before the line breaks are removed, so a "%0A" inside a value is dropped too.
  // Without a contextParams member the value written is JSON null, and the stored text is "null".
  std::string styled = PercentDecode(Json::StyledWriter().write(params));
  std::string oneLine;
  for (char c : styled) {
    if (c != '\n' && c != '\r') oneLine += c;
  }
  store("contextParams", oneLine);
  if (params.isObject()) {
    for (Json::Value::const_iterator it = params.begin(); it != params.end(); ++it) {
      const std::string name = it.name();
      const Json::Value& v = *it;
      if (v.isString()) {
        // Taken from the parsed value, so unlike the one-line text above it is not
        // percent-decoded.
        std::string text = v.asString();
        if (text.empty()) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        values_[name] = text;
        contextParamMap_[name] = text;
      } else if (v.isObject()) {
        // Nested members go only to nestedContextParams_, under the outer name, and not to
        // values_. {"deepLinkParams": {"a": "1"}} is what getDeepLinkParams later returns as a =
        // 1.
        for (Json::Value::const_iterator m = v.begin(); m != v.end(); ++m) {
          if (!m->isString() || m->asString().empty()) continue;
          std::lock_guard<std::mutex> lock(mutex_);
          nestedContextParams_[name][m.name()] = m->asString();
        }
      } else if (v.isIntegral() && v.isInt()) {
        // isIntegral and isInt judge the value, not how it was written: 5.0 is stored as "5",
        // while 3000000000 does not fit an int and is skipped.
        std::string text = zevozo::StringUtils::intToString(v.asInt());
        std::lock_guard<std::mutex> lock(mutex_);
        values_[name] = text;
        contextParamMap_[name] = text;
      }
      // Booleans, arrays, fractions, null and numbers beyond 32 bits are skipped.
    }
  }

  // 3. Feature-group parameters.
  const Json::Value& features = memberOf(root, "features");
  if (!features.isArray() || features.empty()) {
    AppLog(zevozo::kLogWarn, kConfigXmlComponent,
           "Inside readValuesFromFGFeaturesList. featureList is empty");
  } else {
    const std::string prefix = kFeatureKeyPrefix;
    for (const Json::Value& entry : features) {
      if (!entry.isObject()) continue;
      std::optional<std::string> key = scalarText(memberOf(entry, "feature"));
      std::optional<std::string> value = scalarText(memberOf(entry, "data"));
      // Only an array or object ends here without a log line. A missing "feature" or "data"
      // arrives as empty text and gets its own warning below.
      if (!key || !value) continue;
      if (key->empty()) {
        AppLog(zevozo::kLogWarn, kConfigXmlComponent,
               "Inside readValuesFromFGFeaturesList. featureKey is empty");
      } else if (key->compare(0, prefix.size(), prefix) != 0 || key->size() < prefix.size()) {
        AppLog(zevozo::kLogWarn, kConfigXmlComponent,
               "Inside readValuesFromFGFeaturesList. featureKeyPrefix mismatch for key:%s",
               key->c_str());
      } else if (value->empty()) {
        AppLog(zevozo::kLogWarn, kConfigXmlComponent,
               "Inside readValuesFromFGFeaturesList. featureValue is empty for key %s",
               key->c_str());
      } else {
        // The table key is the part after the prefix, so a feature key made of the prefix and
        // "locale" sets what getLocale returns.
        std::string name = key->substr(prefix.size());
        store(name, *value);
        AppLog(zevozo::kLogInfo, kConfigXmlComponent,
               "Inside readValuesFromFGFeaturesList. Adding param:: %s : %s", name.c_str(),
               value->c_str());
      }
    }
  }

  // 4. Product size of the first platform the architectures list.
  const Json::Value& architectures = memberOf(root, "architectures");
  // Platforms are tried in priority order and looked up in lower case, so "MACUNIVERSAL" is found
  // as "macuniversal". An absent or empty entry passes the turn to the next platform.
  for (const std::string& platform : initPlatformPriorityList()) {
    const Json::Value& arch = memberOf(architectures, toLower(platform).c_str());
    if (!arch.isObject() || arch.empty()) continue;
    std::optional<std::string> size = scalarText(memberOf(arch, "productSize"));
    // A size that reads as zero is not stored, which leaves any earlier productSize in place.
    if (size && zevozo::StringUtils::getInt64FromString(*size) != 0) store("productSize", *size);
    // The first platform with a non-empty entry settles the search even if its size was unusable;
    // a size listed for a later platform is not taken instead.
    break;
  }
}

void ConfigXml::setValue(const std::string& key, const std::string& value) { store(key, value); }

void ConfigXml::setEnvironment(const std::string& value) { store("environment", value); }

void ConfigXml::setIgnoreProductInstall() { store("ignoreProductInstall", "true"); }

void ConfigXml::setContextGuid(const std::string& guid, const std::string& created) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_["context_guid"] = guid;
  // The flag is only ever raised here. Any text other than "true" leaves it as it was, so a guid
  // created earlier still counts as created.
  if (created == "true") contextGuidCreated_ = true;
}

// ---------------------------------------------------------------- getters

bool ConfigXml::has(const char* key, std::string* value) const {
  // The value is copied out under the lock, because a reference into the table could be
  // invalidated by another thread's write. value may be null when only presence matters.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  if (value) *value = it->second;
  return true;
}

// A missing key and a stored empty value both read as empty text. Code that must tell them apart
// uses has.
std::string ConfigXml::get(const char* key) const {
  std::string value;
  has(key, &value);
  return value;
}

// Exact match: "TRUE", "1" and a missing key are all false.
bool ConfigXml::isTrue(const char* key) const { return get(key) == "true"; }

std::string ConfigXml::getValue(const std::string& key) const { return get(key.c_str()); }

// Upper case whatever the source wrote, so that isDesktopAppProduct can compare against fixed
// codes. The secondary code is returned as stored.
std::string ConfigXml::getProdCode() const { return toUpper(get("prodCode")); }
std::string ConfigXml::getSecondaryProdCode() const { return get("secondaryProdCode"); }
std::string ConfigXml::getVersion() const { return get("version"); }
std::string ConfigXml::getProductName() const { return get("productName"); }
int64_t ConfigXml::getProductSize() const {
  return zevozo::StringUtils::parseHexOrDecimal(get("productSize"));
}
std::string ConfigXml::getLocale() const { return get("locale"); }
std::string ConfigXml::getActionList() const { return get("actionList"); }
std::string ConfigXml::getEnvironment() const { return toUpper(get("environment")); }
std::string ConfigXml::getManifestUrl() const { return get("manifestUrl"); }
std::string ConfigXml::getContextId() const { return get("contextID"); }
std::string ConfigXml::getComponent() const { return get("component"); }
std::string ConfigXml::getVisitorGuid() const { return get("visitor_guid"); }
std::string ConfigXml::getCampaignId() const { return get("campaign_id"); }
std::string ConfigXml::getVariationId() const { return get("variation_id"); }
// Key "contextParams", the one-line JSON written by applyEmbeddedJson. getContextParamsValue reads
// the separate key "context_params", and that is the one createProductXml writes out.
std::string ConfigXml::getContextParams() const { return get("contextParams"); }
std::string ConfigXml::getContextParamsValue() const { return get("context_params"); }
std::string ConfigXml::getContextComName() const { return get("contextComName"); }
std::string ConfigXml::getContextSvcName() const { return get("contextSvcName"); }
std::string ConfigXml::getContextOrigin() const { return get("contextOrigin"); }
std::string ConfigXml::getUserGuid() const { return get("userGuid"); }
std::string ConfigXml::getBrowser() const { return get("browser"); }
std::string ConfigXml::getInstallerWaitTime() const {
  std::string value = get("installerWaitTime");
  // An empty stored value counts as not set, just like a missing one.
  return value.empty() ? "300" : value;
}
bool ConfigXml::isIgnoreProductInstall() const { return isTrue("ignoreProductInstall"); }
bool ConfigXml::shouldUpdateZOR() const { return isTrue("updateZOR"); }
bool ConfigXml::isLegacyDudarAvailable() const { return isTrue("legacyDudarAvailable"); }

// getEnvironment has already made the text upper case, so "stage" and "Stg" both give kStage. An
// empty or unknown name gives kProduction.
ConfigXml::EnvironmentKind ConfigXml::environmentKind() const {
  std::string env = getEnvironment();
  if (env == "STG" || env == "STAGE" || env == "TEST") return kStage;
  if (env == "QE") return kQE;
  return kProduction;
}

bool ConfigXml::isStageEnvironment() const { return environmentKind() == kStage; }

std::string ConfigXml::ServiceBaseUrlSetting(bool delivery, int environmentKind) {
  // Rows are chosen by delivery (direct, then delivery) and columns by environment kind
  // (production, QE, stage). getServiceBaseUrl passes environmentKind() in as the column, so both
  // tables must keep the order of that enum's values.
  static const char* const kNames[2][3] = {
      {"ZADARIZIZO_CONTENT_DIRECT_URL_PROD", "ZADARIZIZO_CONTENT_DIRECT_URL_QE",
       "ZADARIZIZO_CONTENT_DIRECT_URL_STAGE"},
      {"ZADARIZIZO_CONTENT_DELIVERY_URL_PROD", "ZADARIZIZO_CONTENT_DELIVERY_URL_QE",
       "ZADARIZIZO_CONTENT_DELIVERY_URL_STAGE"}};
  static const char* const kDefaults[2][3] = {
      {"https://content.zaruz.example", "https://content-qe.zaruz.example",
       "https://content-stage.zaruz.example"},
      {"https://cdn.content.zaruz.example", "https://cdn.content-qe.zaruz.example",
       "https://cdn.content-stage.zaruz.example"}};
  // The kind is a plain int here, so it is checked before it indexes the tables; 7 or -1 selects
  // the production column.
  int env = (environmentKind >= 0 && environmentKind <= 2) ? environmentKind : 0;
  int form = delivery ? 1 : 0;
  return BaseUrlSetting(kNames[form][env], kDefaults[form][env]);
}

// The variable wins over builtIn unless it is unset, empty or only slashes. Its trailing slashes
// are removed because callers append paths that begin with one; builtIn is returned unchanged and
// should not end with one.
std::string ConfigXml::BaseUrlSetting(const char* variable, const std::string& builtIn) {
  const char* set = variable ? std::getenv(variable) : nullptr;
  std::string value = set ? stripTrailingSlashes(set) : "";
  return value.empty() ? builtIn : value;
}

std::string ConfigXml::getServiceBaseUrl(bool delivery) const {
  return ServiceBaseUrlSetting(delivery, environmentKind());
}

// Uses has rather than get, so a stored address is returned as it is, even when empty. Only a
// missing key leads to the delivery base address for the current environment plus the path.
std::string ConfigXml::getPackageServiceUrl() const {
  std::string value;
  if (has("packageServiceUrl", &value)) return value;
  return getServiceBaseUrl(true) + "/core/v1/applications";
}

std::string ConfigXml::getFeatureServiceUrl() const {
  // Same rule as getPackageServiceUrl, but the fallback is built on the direct base address, not
  // the delivery one.
  std::string value;
  if (has("featureServiceUrl", &value)) return value;
  return getServiceBaseUrl(false) + "/zaruz-jov-external/core/v3/features";
}

std::string ConfigXml::getProductServiceUrl() const {
  std::string value;
  if (has("productServiceUrl", &value)) return value;
  return getServiceBaseUrl(true) +
         "/core/v5/products/all?channel=duv&channel=sti&channel=services&channel=mobileApps";
}

ConfigXml::TextMap ConfigXml::getContextParamMap() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contextParamMap_;
}

ConfigXml::TextMap ConfigXml::getDeepLinkParams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nestedContextParams_.find("deepLinkParams");
  return it == nestedContextParams_.end() ? TextMap() : it->second;
}

std::string ConfigXml::getContextGuidWithInitFlag(std::string& created) {
  std::string fresh;
  // Generated before the lock is taken, even if it turns out not to be needed, which keeps the
  // locked part short. Braces are removed below: "{AB-12}" becomes "AB-12".
  zevozo::StringUtils::generateUUIDString(fresh);
  std::string guid;
  for (char c : fresh) {
    if (c != '{' && c != '}') guid += c;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // created tells where the guid came from, not whether this call made it. It stays "true" on
  // later calls once a guid was generated here, and is "false" for one that came from the loaded
  // configuration.
  created = contextGuidCreated_ ? "true" : "false";
  // Lookup and insertion share one lock, so two threads asking at the same time get the same guid.
  auto it = values_.find("context_guid");
  if (it != values_.end()) return it->second;
  values_["context_guid"] = guid;
  contextGuidCreated_ = true;
  created = "true";
  return guid;
}

std::string ConfigXml::getContextGuid() {
  std::string created;
  return getContextGuidWithInitFlag(created);
}

std::vector<std::string> ConfigXml::initPlatformPriorityList() {
  AppLog(zevozo::kLogInfo, kConfigXmlComponent, "Inside initPlatformPriorityList ");
  ConfigXmlQueries q = queries();
  // The callback runs before mutex_ is taken, so it may use this object. Without a callback the
  // processor counts as unknown.
  int kind = q.processorKind ? q.processorKind() : kProcessorUnknown;
  std::lock_guard<std::mutex> lock(mutex_);
  // Built once and then kept, so a later change of the processor callback has no effect. Apple
  // silicon gives MACUNIVERSAL, MACARM64, OSX10-64, OSX10, OSX; an unknown processor gives
  // MACUNIVERSAL, OSX10, OSX.
  if (platformPriorityList_.empty()) {
    platformPriorityList_.push_back("MACUNIVERSAL");
    if (kind == kProcessorAppleSilicon) {
      platformPriorityList_.push_back("MACARM64");
      platformPriorityList_.push_back("OSX10-64");
    } else if (kind == kProcessorIntel) {
      platformPriorityList_.push_back("OSX10-64");
    }
    platformPriorityList_.push_back("OSX10");
    platformPriorityList_.push_back("OSX");
  }
  return platformPriorityList_;
}

// True for two fixed product codes, or for any code once ignoreProductInstall is "true".
bool ConfigXml::isDesktopAppProduct() const {
  std::string code = getProdCode();
  return code == "ZIZU" || code == "ZODU" || isIgnoreProductInstall();
}

bool ConfigXml::isInAppInstaller() const {
  ConfigXmlQueries q = queries();
  // Silent or stub mode overrides the stored setting; without the callback only the table decides.
  if (q.isSilentOrStubMode && q.isSilentOrStubMode()) return false;
  std::string value = get("isInAppInstaller");
  return !value.empty() && !isIgnoreProductInstall() && value == "true";
}

std::string ConfigXml::PercentDecode(const std::string& text) {
  return zzplatform::PercentDecodeKeepingMalformed(text);
}

// ---------------------------------------------------------------- productInfo.xml

namespace {

// Writes `text` to a new file beside `path` and renames it over `path`; the
// new file is made 0644 and handed to the console user. Never follows a link
// at `path`: the rename replaces the link itself.
bool writeReplacing(const std::string& path, const std::string& text) {
  std::string folder = path;
  FileUtils::removeLastPathComponent(folder);
  std::string name;
  FileUtils::getLastPathComponent(path, name);
  std::string uuid;
  zevozo::StringUtils::generateUUIDString(uuid);
  // In the same folder as the target, so the rename stays on one file system and readers see
  // either the old file or the complete new one. The UUID keeps parallel writers from sharing a
  // name.
  std::string temp = folder + "/." + name + "." + uuid + ".tmp";

  // O_EXCL makes the call fail rather than reuse something already at the temporary name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = zzplatform::WriteAllToFd(fd, text);
  // The mode given to open is reduced by the process's umask, so it is set again here. A failure
  // is logged but does not stop the write.
  if (ok && ::fchmod(fd, 0644) != 0) {
    AppLog(zevozo::kLogWarn, kConfigXmlComponent,
           "Could not write set default permissions to file %s", path.c_str());
  }
  zzplatform::UserInfo console;
  if (ok && zzplatform::GetConsoleUser(&console)) {
    // Only root can give the file away; for anyone else it stays theirs.
    if (::fchown(fd, console.uid, console.gid) != 0) {
    }
  }
  // Flushed before the rename, so that the final name is not given to a file whose data has not
  // been written out.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Runs whatever happened before, so the descriptor is not leaked; an error reported at close
  // also counts as a failed write.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  // On failure the temporary file is removed and whatever was at path is still there unchanged.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

// Builds the tree in memory and touches the disk only at the end, so a false result leaves an
// existing file as it was. It can still change this object: asking for the context guid creates
// and stores one if there is none.
bool ConfigXml::createProductXml(const std::string& path, bool addActionList, bool addProdCode) {
  AppLog(zevozo::kLogInfo, kConfigXmlComponent,
         "Inside createProductXml. addActionList(%d) addProdCode(%d)", addActionList ? 1 : 0,
         addProdCode ? 1 : 0);
  zevozo::XMLParser parser;
  if (!parser.initWithXMLString("<product_info></product_info>")) {
    AppLog(zevozo::kLogWarn, kConfigXmlComponent, "Could not make root node with initWithString");
    return false;
  }
  zevozo::CDNode root = nullptr;
  if (!parser.getRootNode(root) || !root) {
    AppLog(zevozo::kLogWarn, kConfigXmlComponent, "Not able to retrieve rootnode of uriInfoXml");
    return false;
  }
  ConfigXmlQueries q = queries();
  // A callback that was not set counts as false.
  auto ask = [](const std::function<bool()>& f) { return f ? f() : false; };
  // Asked once, so the product code and the user guid below are decided on the same answer.
  const bool productInfoSent = ask(q.isProductInfoXmlSent);
  const bool desktopApp = isDesktopAppProduct();
  // A value XML cannot hold (a control character, bytes that are not UTF-8)
  // fails the whole file: a product info file missing a field or one that does
  // not parse would both mislead its reader.
  std::string refused;
  // Only the first refused name is kept for the log. Building goes on, and refused is checked once
  // before the write.
  auto add = [&](const char* name, const std::string& value) {
    if (!parser.createChildNodeWithNameAndValue(name, value, root) && refused.empty())
      refused = name;
  };

  // A desktop app product writes its secondary code, and nothing if that is empty. Others write
  // their own code, unless product info was already sent, this is an in-app installer and the
  // state is launching ZOR, all three together.
  if (addProdCode) {
    std::string secondary = getSecondaryProdCode();
    if (desktopApp) {
      if (!secondary.empty()) add("PRODCode", secondary);
    } else if (!(productInfoSent && isInAppInstaller() && ask(q.isCurrentStateLaunchZor))) {
      add("PRODCode", getProdCode());
      if (ask(q.isTranslationModeEnabled)) add("skipTranslatedAppDialog", "true");
    }
  }
  if (!ask(q.isCurrentStateLaunchZud)) {
    AppLog(zevozo::kLogInfo, kConfigXmlComponent,
           "Inside createProductXml. Adding params for ZOR UI");
    zevozo::CDNode list = nullptr;
    // The list element is written even when there are no reference products; it is left out only
    // while the state is launching ZUD.
    if (parser.createAndGetChildNodeWithNameAndValue("refProductList", "", root, list)) {
      std::vector<std::string> refs = q.refProductList ? q.refProductList()
                                                       : std::vector<std::string>();
      for (const std::string& code : refs) {
        if (!parser.createChildNodeWithNameAndValue("refProduct", code, list) && refused.empty())
          refused = "refProduct";
      }
    } else if (refused.empty()) {
      refused = "refProductList";
    }
  }
  if (addActionList) add("actionList", getActionList());
  add("locale", getLocale());
  std::string created;
  // created is not used here; the call is made for the guid, so that the file and later callers
  // share one value.
  add("context_guid", getContextGuidWithInitFlag(created));
  add("context_params", getContextParamsValue());
  std::string userGuid = getUserGuid();
  // Written only while product info has not been sent yet, and never as an empty element.
  if (!productInfoSent && !userGuid.empty()) add("context_user_guid", userGuid);
  std::string comName = getContextComName();
  // Adds this installer to the chain of origins: "ABC" becomes "ABC:DUD", and no name gives plain
  // "DUD". context_origin below follows the same pattern.
  add("context_com_name", comName.empty() ? "DUD" : comName + ":DUD");
  std::string svcName = getContextSvcName();
  if (!svcName.empty()) add("context_svc_name", svcName);
  std::string origin = getContextOrigin();
  add("context_origin", origin.empty() ? "DUD" : origin + ":DUD");
  // Without the isUpdate callback the mode is "fresh".
  add("context_zor_installation_mode", ask(q.isUpdate) ? "update" : "fresh");
  add("showCME", "true");

  if (!refused.empty()) {
    AppLog(zevozo::kLogWarn, kConfigXmlComponent,
           "Could not write xml at path=\"%s\": the value of %s is not text XML can hold",
           path.c_str(), refused.c_str());
    return false;
  }
  std::string text;
  // writeReplacing runs only if the tree could be turned into text; either failure ends in the
  // same log line and false.
  if (!parser.getXMLString(text) || !writeReplacing(path, text)) {
    AppLog(zevozo::kLogWarn, kConfigXmlComponent, "Could not write xml at path=\"%s\"",
           path.c_str());
    return false;
  }
  AppLog(zevozo::kLogInfo, kConfigXmlComponent, "Inside createProductXml. ProductXml data : %s",
         text.c_str());
  return true;
}

}  // namespace zzapp
