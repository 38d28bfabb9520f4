#pragma once
// CompatibilityCheck: walks the catalogue's usable versions from the newest
// down and answers the newest one this machine can take. A version with a
// compatibility script is judged by running its function "checkCompatibility"
// on the hardware summary; one without by its operating-system range. Log
// component "CompatibilityCheck".
//
// A script runs with a time limit; a script that cannot run, throws, runs too
// long or answers nothing readable gives no verdict, and the version is
// accepted (the run is recorded as an execution error).

#include <functional>
#include <string>
#include <vector>

#include "app/ports/CompatibilityCheckPort.h"
#include "app/ports/ProductsDataPort.h"
#include "core/ThreadHelper.h"
#include "install/CatalogueInputs.h"

namespace zzinstall {

class CompatibilityCheck : public zzapp::CompatibilityCheck {
 public:
  // runCompatibilityScript's answers.
  enum ScriptVerdict {
    kScriptSuccess = 0,
    kScriptNoVerdict = 1,
    kScriptBlock = 2,
    kScriptWarn = 3,
    kScriptFail = 4
  };
  // The hardware summary JSON; false when it could not be gathered.
  using SummarySource = std::function<bool(std::string& json)>;

  // `products` is asked for the catalogue when it is needed (null: none).
  CompatibilityCheck(std::function<zzapp::ProductsData*()> products, CatalogueInputsSource inputs,
                     SummarySource summary);
  ~CompatibilityCheck() override;
  CompatibilityCheck(const CompatibilityCheck&) = delete;
  CompatibilityCheck& operator=(const CompatibilityCheck&) = delete;

  void fetchHardwareSummary(bool asynchronous) override;
  int getLatestApplicableVersion(zzapp::CompatibilityReason& result, std::string& minimumOs,
                                 zzapp::ParamMap& zozovParams,
                                 zzapp::ParamMap& ingestParams) override;

  int runCompatibilityScript(const std::string& script, zzapp::CompatibilityReason& result,
                             std::string& failingTypes);
  static bool checkOSRanges(const std::vector<std::string>& ranges, const std::string& osVersion,
                            std::string& minimumVersion);

 private:
  static void hardwareSummaryThreadProc(void* self);
  bool fetchSummarySynchronously();
  const CatalogueInputs& inputs();

  std::function<zzapp::ProductsData*()> products_;
  CatalogueInputsSource inputsSource_;
  bool haveInputs_ = false;
  CatalogueInputs inputs_;
  SummarySource summarySource_;
  std::string hardwareSummary_;
  zevozo::ThreadHelper summaryThread_;
};

}  // namespace zzinstall
