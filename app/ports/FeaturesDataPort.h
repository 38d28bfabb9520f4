#pragma once
// FeaturesData: the feature flags of the feature service, and the fields the
// application core reads and writes.

#include <string>
#include <vector>

namespace zzapp {

// `errorCode` is exactly one of the items of the "|"-separated list.
bool IsErrorCodeInList(const std::string& errorCodeList, const std::string& errorCode);

class FeaturesData {
 public:
  virtual ~FeaturesData() = default;
  virtual bool fetchFeatures() = 0;

  virtual bool isLctEnabled() = 0;  // feature enableLct
  // The log collector is offered for this error code: enableLct, a known
  // collector manifest URL and the code in the error code list.
  virtual bool isLctEnabledForError(const std::string& errorCode) = 0;
  virtual void setLctEnabled(bool enabled) = 0;
  virtual bool isLctConsentPrechecked() = 0;  // default true
  virtual void setLctConsentPrechecked(bool prechecked) = 0;
  virtual std::string getLctErrorCodeList() = 0;
  virtual void setLctErrorCodeList(const std::string& list) = 0;
  virtual std::string getLctManifestUrl() = 0;
  virtual void setLctManifestUrl(const std::string& url) = 0;
  // Product codes of "refProductList" for this product, in order.
  virtual std::vector<std::string> getRefProductList() = 0;
};

}  // namespace zzapp
