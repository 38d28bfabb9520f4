#pragma once
// ConfigXml: the installer's configuration model. One table of text settings
// (case-sensitive keys, UTF-8 values) read through named getters, plus the
// context parameters of the product details and the platform priority list.
//
// Filled during pre-initialisation, a later source replacing an earlier value:
// the bundle's config.xml (loadConfigXml, replaces the whole table), the
// product details embedded in the disk image (initWithEmbeddedJson), the
// N4Config.xml properties (setValue) and --environment= (setEnvironment).
// After that only setIgnoreProductInstall, setContextGuid and the first
// creation of the context guid write.
//
// Contract:
// - A missing key reads as ""; reading never adds a key. Getters return copies.
// - "true" flags compare case-sensitively against exactly "true".
// - Every access to the model's data takes one mutex, held only for the
//   lookup or the write, never while logging or calling the injected queries;
//   every member may be called from any thread.
// - Facts owned by other parts of the installer (processor kind, silent mode,
//   workflow state, catalogue and feature answers) come from the injected
//   ConfigXmlQueries; an unset query answers false / 0 / empty.
// - Log lines use the component "ConfigXml".

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace zzapp {

// Processor kinds as the application context records them (the process
// translation state): 1 native Intel, 2 translated on Apple silicon, other
// values unknown.
enum ProcessorKind { kProcessorUnknown = 0, kProcessorIntel = 1, kProcessorAppleSilicon = 2 };

struct ConfigXmlQueries {
  std::function<int()> processorKind;
  std::function<bool()> isSilentOrStubMode;
  // This run updates an installed desktop application.
  std::function<bool()> isUpdate;
  // The workflow's current state is LAUNCH_ZOR / LAUNCH_ZUD.
  std::function<bool()> isCurrentStateLaunchZor;
  std::function<bool()> isCurrentStateLaunchZud;
  // The desktop-application launcher has put a productInfo.xml into its
  // launch arguments.
  std::function<bool()> isProductInfoXmlSent;
  // The reference product list of the feature flags, in order.
  std::function<std::vector<std::string>()> refProductList;
  // The product catalogue reports that translation mode is enabled.
  std::function<bool()> isTranslationModeEnabled;
};

class ConfigXml {
 public:
  // The keys that name where the installer fetches from.
  static constexpr const char* kServiceAddressKeys[] = {"packageServiceUrl", "featureServiceUrl",
                                                        "productServiceUrl", "manifestUrl"};

  using TextMap = std::map<std::string, std::string>;

  // The prefix that feature-group entries of the product details must carry.
  static constexpr const char* kFeatureKeyPrefix = "com.zaruz.dud.fg.static.";

  ConfigXml();
  ConfigXml(const ConfigXml&) = delete;
  ConfigXml& operator=(const ConfigXml&) = delete;

  void setQueries(ConfigXmlQueries queries);

  // --- Filling -------------------------------------------------------------

  // Replaces the table with the child elements of the document's root (name ->
  // string value, the first of a repeated name wins; the root's own name is not
  // checked). Text that does not parse leaves an empty table. Always true.
  bool loadConfigXml(const std::string& xmlText);
  // Applies the product details JSON (comments allowed): the named members,
  // contextParams, the feature-group entries, then productSize. False, and
  // nothing changed, when the text does not parse. With keepServiceAddresses
  // (the elevated child: the details come from a disk image its user made)
  // the keys of kServiceAddressKeys keep their values, each one the details
  // tried to change logged.
  bool initWithEmbeddedJson(const std::string& jsonText, bool keepServiceAddresses = false);
  void setValue(const std::string& key, const std::string& value);
  void setEnvironment(const std::string& value);
  void setIgnoreProductInstall();
  // Stores "context_guid"; `created` exactly "true" sets the created flag.
  void setContextGuid(const std::string& guid, const std::string& created);

  // --- Getters -------------------------------------------------------------

  std::string getProdCode() const;  // upper case
  std::string getSecondaryProdCode() const;
  std::string getVersion() const;
  std::string getProductName() const;
  int64_t getProductSize() const;  // "0x"/"0X" hexadecimal, else decimal; 0 when absent
  std::string getLocale() const;
  std::string getActionList() const;
  std::string getEnvironment() const;  // upper case
  std::string getPackageServiceUrl() const;
  std::string getFeatureServiceUrl() const;
  std::string getProductServiceUrl() const;
  std::string getManifestUrl() const;
  std::string getContextId() const;
  std::string getComponent() const;
  std::string getVisitorGuid() const;
  std::string getCampaignId() const;
  std::string getVariationId() const;
  std::string getContextParams() const;       // "contextParams"
  std::string getContextParamsValue() const;  // "context_params"
  std::string getContextComName() const;
  std::string getContextSvcName() const;
  std::string getContextOrigin() const;
  std::string getUserGuid() const;
  std::string getBrowser() const;
  std::string getInstallerWaitTime() const;  // "300" when absent or empty
  bool isIgnoreProductInstall() const;
  bool shouldUpdateZOR() const;
  bool isLegacyDudarAvailable() const;
  // Any key, "" when absent.
  std::string getValue(const std::string& key) const;

  bool isStageEnvironment() const;  // STG, STAGE or TEST
  // The content service's base URL for the environment: the delivery form or
  // the direct form. Each of the six is a setting (see ServiceBaseUrlSetting).
  std::string getServiceBaseUrl(bool delivery) const;

  TextMap getContextParamMap() const;
  TextMap getDeepLinkParams() const;

  // The context guid; made (upper-case UUID, no braces) and stored on first
  // request. `created` is "true" when this process made it or the parent
  // reported that it did, else "false".
  std::string getContextGuidWithInitFlag(std::string& created);
  std::string getContextGuid();

  // Fills the list on first call (logs on every call); returns a copy.
  std::vector<std::string> initPlatformPriorityList();

  bool isDesktopAppProduct() const;
  bool isInAppInstaller() const;

  // Writes productInfo.xml at `path`: a new file (0644) beside it renamed over
  // it, so a link or an older file there is replaced and never written
  // through; handed to the console user when there is one. Callers pass a
  // path inside a folder of their own process (not a fixed shared one).
  bool createProductXml(const std::string& path, bool addActionList, bool addProdCode);

  // The six base URLs: ZADARIZIZO_CONTENT_<DELIVERY|DIRECT>_URL_<PROD|QE|STAGE>
  // (trailing slashes dropped) or the built-in origin.
  static std::string ServiceBaseUrlSetting(bool delivery, int environmentKind);
  // A deployment's base URL of a service: the environment variable's value
  // (scheme, host and port; trailing slashes dropped) when set and not empty,
  // else the built-in one.
  static std::string BaseUrlSetting(const char* variable, const std::string& builtIn);
  enum EnvironmentKind { kProduction = 0, kQE = 1, kStage = 2 };

  // Percent decoding of contextParams: "%" and two hex digits become the byte,
  // while at least three characters remain; the last two are copied as is.
  static std::string PercentDecode(const std::string& text);

 private:
  void applyEmbeddedJson(const Json::Value& root);
  std::string get(const char* key) const;
  bool has(const char* key, std::string* value) const;
  bool isTrue(const char* key) const;
  void store(const std::string& key, const std::string& value);
  ConfigXmlQueries queries() const;
  EnvironmentKind environmentKind() const;

  mutable std::mutex mutex_;
  TextMap values_;
  TextMap contextParamMap_;
  std::map<std::string, TextMap> nestedContextParams_;
  std::vector<std::string> platformPriorityList_;
  bool contextGuidCreated_ = false;
  ConfigXmlQueries queries_;
};

}  // namespace zzapp
