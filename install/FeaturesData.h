#pragma once
// FeaturesData: the signed-in user's feature flags from the feature service,
// fetched once per run: the desktop-application self-update version this
// machine may take, the additional reference products, and whether the log
// collector is offered. Log component "FeaturesData".
//
// The access token goes only to an https feature service. The fields are
// read and written from several threads (page messages, the workflow, the
// gateway's reader), so they are kept under a lock.

#include <mutex>
#include <string>
#include <vector>

#include "app/ports/FeaturesDataPort.h"
#include "install/CatalogueInputs.h"

namespace zzinstall {

class FeaturesData : public zzapp::FeaturesData {
 public:
  explicit FeaturesData(CatalogueInputsSource inputs);

  bool fetchFeatures() override;
  bool isLctEnabled() override;
  bool isLctEnabledForError(const std::string& errorCode) override;
  void setLctEnabled(bool enabled) override;
  bool isLctConsentPrechecked() override;
  void setLctConsentPrechecked(bool prechecked) override;
  std::string getLctErrorCodeList() override;
  void setLctErrorCodeList(const std::string& list) override;
  std::string getLctManifestUrl() override;
  void setLctManifestUrl(const std::string& url) override;
  std::vector<std::string> getRefProductList() override;

  // Reads a feature-response document: true when it parses as XML.
  bool checkFeatureList(const std::string& text);
  std::string getHighestCompatibleSelfUpdateVersion();
  std::string getSelfUpdateFeatureId();

  // Whether an OS-version interval such as "[10.15-13.0)" holds the version;
  // an interval without "-" holds nothing.
  static bool isVersionInRule(const std::string& rule, const std::string& osVersion);

 private:
  struct Entry {
    std::string id;
    std::string state;
    std::string data;
  };
  void applySelfUpdateRule(const Entry& entry);
  bool parseReferenceProductList(const std::string& data);
  bool parseLctErrorCodeList(const std::string& data);
  const CatalogueInputs& inputs();

  CatalogueInputsSource inputsSource_;
  std::once_flag inputsOnce_;
  CatalogueInputs inputs_;

  std::mutex mutex_;
  std::string highestCompatibleSelfUpdateVersion_;
  std::string selfUpdateFeatureId_;
  std::vector<std::string> refProductList_;
  std::string lctErrorCodeList_;
  std::string lctManifestUrl_;
  bool enableLct_ = false;
  bool lctConsentPrechecked_ = true;
};

}  // namespace zzinstall
