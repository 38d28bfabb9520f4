#pragma once
// CompatibilityCheck: whether a version of the product suits this machine.

#include <string>
#include <vector>

#include "app/ServiceTypes.h"

namespace zzapp {

// The script's verdict on the newest usable version: reasonIndex -1 none, 0
// "warn", 1 "fail"; reasons are the messages of its failing list, in order.
struct CompatibilityReason {
  int reasonIndex = -1;  // -1 when there is none
  std::vector<std::string> reasons;
};

// getLatestApplicableVersion results; other values mean compatible.
enum CompatibilityResult { kNotCompatible = 1, kOnlyOlderVersionCompatible = 2 };

class CompatibilityCheck {
 public:
  virtual ~CompatibilityCheck() = default;
  virtual void fetchHardwareSummary(bool asynchronous) = 0;
  virtual int getLatestApplicableVersion(CompatibilityReason& reason, std::string& minimumOs,
                                         ParamMap& zozovParams, ParamMap& ingestParams) = 0;
};

}  // namespace zzapp
