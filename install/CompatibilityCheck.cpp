/*
 * Finds the first product version in the catalogue's order that this machine can run, judging each
 * by its compatibility script or, when it has none, by its OS ranges. The hardware summary may be
 * collected on a separate thread beforehand; running a script first joins that thread, and this
 * join is what makes the stored summary ready to read. Verdicts then steer the walk through the
 * versions: accept, try the next one, or stop. Along the way the outcome is written to two
 * analytics maps, and the reasons shown to the user come only from the newest applicable version.
 */
#include "install/CompatibilityCheck.h"

#include <chrono>
#include <memory>

#include "core/js/JSUtils.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "install/CatalogueJson.h"

namespace zzinstall {

namespace {

constexpr const char* kCompatibilityCheckTag = "CompatibilityCheck";
constexpr const char* kErrorSourceName = "roz";

// "5.1.2" becomes "5_1_2", so a version used at the end of an analytics key adds no further dots
// to it.
std::string versionKey(std::string version) {
  zevozo::StringUtils::replaceAll(version, ".", "_");
  return version;
}

// Both analytics maps get the value: the older service under its own key, the
// ingest service under its "dud." key.
void putBoth(zzapp::ParamMap& a, zzapp::ParamMap& b, const std::string& keyA,
             const std::string& keyB, const std::string& value) {
  a[keyA] = value;
  b[keyB] = value;
}

void appendBoth(zzapp::ParamMap& a, zzapp::ParamMap& b, const std::string& keyA,
                const std::string& keyB, const std::string& value) {
  a[keyA] += value;
  b[keyB] += value;
}

// Type and code are overwritten, so they describe the latest error, while the description collects
// all of them with the latest in front. Skipping 5.2 by script and then 5.1 by OS range leaves
// code 707 and "VersionSkippedDueToOSRange:5.1 {{|}} VersionSkippedDueToScript:5.2 {{|}} ".
void recordError(zzapp::ParamMap& ingest, const char* code, const char* kind,
                 const std::string& version) {
  ingest["event.error_type"] = kErrorSourceName;
  ingest["event.error_code"] = code;
  ingest["event.error_desc"] = std::string(kind) + version + " {{|}} " + ingest["event.error_desc"];
}

}  // namespace

CompatibilityCheck::CompatibilityCheck(std::function<zzapp::ProductsData*()> products,
                                       CatalogueInputsSource inputs, SummarySource summary)
    : products_(std::move(products)),
      inputsSource_(std::move(inputs)),
      summarySource_(std::move(summary)) {}

CompatibilityCheck::~CompatibilityCheck() {
  // The thread works on this object through a plain pointer, so it has to end before the members
  // are destroyed.
  if (summaryThread_.hasThread()) summaryThread_.joinThread(nullptr, false);
}

const CatalogueInputs& CompatibilityCheck::inputs() {
  // The source is asked once and its answer kept for the object's lifetime, so later changes of
  // the locale or time limit are not seen. Without a source the default values are used.
  if (!haveInputs_ && inputsSource_) inputs_ = inputsSource_();
  haveInputs_ = true;
  return inputs_;
}

void CompatibilityCheck::fetchHardwareSummary(bool asynchronous) {
  if (!asynchronous) {
    fetchSummarySynchronously();
    return;
  }
  // An earlier fetch is waited for before a new one starts, so two threads never write the summary
  // at the same time.
  if (summaryThread_.hasThread()) summaryThread_.joinThread(nullptr, false);
  if (!summaryThread_.createThread(&CompatibilityCheck::hardwareSummaryThreadProc, this)) {
    AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
           "failed to create a new Fetch Hardware Summary Workflow thread.");
  }
}

void CompatibilityCheck::hardwareSummaryThreadProc(void* self) {
  static_cast<CompatibilityCheck*>(self)->fetchSummarySynchronously();
}

// The result is true even when no summary could be had; that failure shows only in the log and as
// an empty hardwareSummary_, which the script then receives.
bool CompatibilityCheck::fetchSummarySynchronously() {
  AppLog(zevozo::kLogInfo, kCompatibilityCheckTag, "Fetching Hardware Summary");
  std::string summary;
  if (!summarySource_ || !summarySource_(summary)) {
    AppLog(zevozo::kLogError, kCompatibilityCheckTag, "Failed to get HardwareUtils JSON");
    // The source may have written part of a text before it failed, and a partial summary must not
    // reach the script.
    summary.clear();
  }
  hardwareSummary_ = summary;
  AppLog(zevozo::kLogInfo, kCompatibilityCheckTag, "Fetching Hardware Summary done");
  return true;
}

// Turns the script's JSON answer into one of the kScript verdicts. kScriptNoVerdict covers an
// empty script, a failed or stopped run, an answer that is no JSON object and an unknown
// checkResult; getLatestApplicableVersion lets the version pass in these cases. On that verdict
// from a failed run, as on success, result and failingTypes are left untouched.
int CompatibilityCheck::runCompatibilityScript(const std::string& script,
                                               zzapp::CompatibilityReason& result,
                                               std::string& failingTypes) {
  AppLog(zevozo::kLogTrace, kCompatibilityCheckTag,
         "Waiting to executing script for hardware checks");
  // The wait comes before anything reads hardwareSummary_, since a fetch on the other thread may
  // still be writing it.
  if (summaryThread_.hasThread()) summaryThread_.joinThread(nullptr, false);
  if (script.empty()) {
    AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
           "Empty compatibilityCheckScript. Skipping check.");
    return kScriptNoVerdict;
  }
  Json::Value clientInfo(Json::objectValue);
  clientInfo["context"] = "ROZ";
  clientInfo["locale"] = inputs().locale;
  const std::string clientInfoText = CompactJson(clientInfo) + "\n";
  AppLog(zevozo::kLogInfo, kCompatibilityCheckTag,
         "clientInfoJsonString: %s:", clientInfoText.c_str());
  AppLog(zevozo::kLogTrace, kCompatibilityCheckTag, "Executing script for hardware checks");
  std::string output;
  const double limit = inputs().scriptTimeLimitSeconds;
  const auto started = std::chrono::steady_clock::now();
  if (!zevozo::JSUtils::ExecuteScriptFunctionWithTimeLimit(
          script, "checkCompatibility", {clientInfoText, hardwareSummary_}, output, limit)) {
    // The engine reports its stop like any exception; the elapsed time tells
    // a script that ran too long from one that failed.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    // The elapsed time changes only what is logged; both kinds of failure return the same verdict.
    if (elapsed.count() >= limit) {
      AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
             "Compatibility script stopped at its time limit of %g seconds", limit);
    }
    AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
           "Script execution for checking system requirements has failed. Assuming "
           "system requirements are satisfied");
    return kScriptNoVerdict;
  }
  AppLog(zevozo::kLogInfo, kCompatibilityCheckTag,
         "Script execution for checking system requirements has succeeded with result: %s.",
         output.c_str());
  Json::Value verdict;
  // The object test must come before the member lookups below, because JsonCpp does not allow
  // looking up a name in an array, a string or a number.
  if (!ParseJsonText(output, verdict) || !verdict.isObject()) return kScriptNoVerdict;
  const Json::Value& checkResult = verdict["checkResult"];
  const std::string check = checkResult.isString() ? checkResult.asString() : "";
  if (check == "success") return kScriptSuccess;

  zzapp::ProductsData* products = products_ ? products_() : nullptr;
  // The address is added to the local answer for the log line below and is not passed to the
  // caller.
  verdict["systemRequirementURL"] = products ? products->getSystemRequirementURL() : "";
  AppLog(zevozo::kLogInfo, kCompatibilityCheckTag,
         "New json as a result of js execution and sys Requiremnt url: %s.",
         CompactJson(verdict).c_str());

  std::string types;
  const Json::Value& failing = verdict["failingList"];
  if (failing.isArray()) {
    bool first = true;
    for (const Json::Value& entry : failing) {
      if (!entry.isObject()) continue;
      const Json::Value& message = entry["message"];
      const Json::Value& type = entry["type"];
      // A missing or non-text message still adds an empty reason, so reasons and types keep the
      // same number of entries.
      result.reasons.push_back(message.isString() ? message.asString() : "");
      // A flag is used instead of testing types for being empty, so an empty first type still gets
      // its separator: "A" and "B" give "A ,B", and "" and "B" give " ,B".
      if (!first) types += " ,";
      types += type.isString() ? type.asString() : "";
      first = false;
    }
  }
  failingTypes = types;
  const Json::Value& action = verdict["action"];
  if (check == "warn") {
    result.reasonIndex = 0;
    return kScriptWarn;
  }
  if (check == "fail") {
    result.reasonIndex = 1;
    // Only "fail" together with the action "block" blocks; the action has no effect on a "warn"
    // answer.
    return action.isString() && action.asString() == "block" ? kScriptBlock : kScriptFail;
  }
  return kScriptNoVerdict;
}

// True when osVersion lies in one of the ranges, both ends included. A range with one piece
// matches that version alone, and an empty upper piece means no upper limit. minimumVersion
// becomes the lowest start among the ranges looked at; since the loop stops at a match, it covers
// the whole list only when the result is false.
bool CompatibilityCheck::checkOSRanges(const std::vector<std::string>& ranges,
                                       const std::string& osVersion, std::string& minimumVersion) {
  using zevozo::StringUtils::compareVersionStrings;
  if (ranges.empty()) {
    AppLog(zevozo::kLogInfo, kCompatibilityCheckTag,
           "No range list to check. So assuming it to satisfy OS Requirements");
    return true;
  }
  auto lowerMinimum = [&](const std::string& lower) {
    if (lower.empty()) return;
    if (minimumVersion.empty() || compareVersionStrings(minimumVersion, lower) > 0) {
      minimumVersion = lower;
      AppLog(zevozo::kLogDebug, kCompatibilityCheckTag, "Updating minimumOSVersionRequired to: %s",
             lower.c_str());
    }
  };
  for (const std::string& range : ranges) {
    AppLog(zevozo::kLogDebug, kCompatibilityCheckTag, "Checking for Range is: %s", range.c_str());
    // Empty ranges neither match nor lower the minimum, so a list holding nothing else is refused,
    // unlike an empty list.
    if (range.empty()) continue;
    std::vector<std::string> pieces;
    zevozo::StringUtils::split(pieces, range, "-");
    bool matches = false;
    if (pieces.size() == 1) {
      lowerMinimum(pieces[0]);
      matches = compareVersionStrings(osVersion, pieces[0]) == 0;
    } else {
      const std::string& lower = pieces[0];
      const std::string& upper = pieces[1];
      lowerMinimum(lower);
      matches = compareVersionStrings(lower, osVersion) <= 0 &&
                (upper.empty() || compareVersionStrings(osVersion, upper) <= 0);
    }
    if (matches) {
      AppLog(zevozo::kLogDebug, kCompatibilityCheckTag, "Validated Range is: %s", range.c_str());
      return true;
    }
  }
  return false;
}

// Returns 0 when the newest applicable version can be installed or there is no version list,
// kOnlyOlderVersionCompatible when a later entry is the first to pass, and kNotCompatible
// otherwise. The walk relies on getProductVersions listing newer versions first.
int CompatibilityCheck::getLatestApplicableVersion(zzapp::CompatibilityReason& result,
                                                   std::string& minimumOs,
                                                   zzapp::ParamMap& zozovParams,
                                                   zzapp::ParamMap& ingestParams) {
  using zevozo::StringUtils::compareVersionStrings;
  const std::string current = inputs().currentOSVersion;
  zzapp::ProductsData* products = products_ ? products_() : nullptr;
  const std::vector<std::string> versions =
      products ? products->getProductVersions() : std::vector<std::string>();
  if (versions.empty()) {
    AppLog(zevozo::kLogInfo, kCompatibilityCheckTag,
           "Product Version List is empty. So returning true for OS Checks ");
    return 0;
  }
  // Stays true until an applicable version has been turned down. Versions that are not applicable
  // are passed over without changing it, so they do not make the next one count as older.
  bool newest = true;
  for (const std::string& v : versions) {
    if (!products->isVersionApplicable(v)) continue;
    if (newest) {
      putBoth(zozovParams, ingestParams, "latestApplicableVersion", "dud.latest_applicable_version",
              v);
    }
    AppLog(zevozo::kLogDebug, kCompatibilityCheckTag,
           "Getting CompatibilityCheckScript for version '%s'", v.c_str());
    const std::string script = products->getCompatibilityCheckScript(v);
    bool passes = false;
    if (!script.empty()) {
      // Each script run fills its own reasons, which are copied to result only for the newest
      // version; an older version's failing types reach the analytics maps alone.
      zzapp::CompatibilityReason fresh;
      std::string types;
      const int verdict = runCompatibilityScript(script, fresh, types);
      auto writeFailing = [&] {
        putBoth(zozovParams, ingestParams, "failingParams_" + versionKey(v),
                "dud.failing_params_" + versionKey(v), types);
      };
      if (verdict == kScriptSuccess) {
        passes = true;
      } else if (verdict == kScriptNoVerdict) {
        AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
               "Some error occured while executing script");
        putBoth(zozovParams, ingestParams, "executionError", "dud.execution_error", "true");
        recordError(ingestParams, "706", "ExecutionError:", v);
        // A script that gives no verdict is recorded as an execution error but does not keep the
        // version from being installed.
        passes = true;
      } else if (verdict == kScriptBlock) {
        AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
               "Current system is incompatibile for version '%s'. Showing error.", v.c_str());
        appendBoth(zozovParams, ingestParams, "versionBlocking", "dud.version_blocking", v);
        writeFailing();
        recordError(ingestParams, "706", "VersionBlocking:", v);
        if (newest) result = fresh;
        // A block ends the whole search: older versions are not tried, even if they would pass.
        return zzapp::kNotCompatible;
      } else {
        // kScriptWarn and kScriptFail both arrive here, so a warning also makes the search go on
        // to the next version.
        AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
               "Current system is incompatibile for version '%s'. Checking previous "
               "versions.",
               v.c_str());
        // The trailing comma separates the entries: skipping 5.2 and then 5.1 gives "5.2,5.1,".
        appendBoth(zozovParams, ingestParams, "versionsSkippedDueToScript",
                   "dud.versions_skipped_due_to_script", v + ",");
        writeFailing();
        recordError(ingestParams, "706", "VersionSkippedDueToScript:", v);
        if (newest) result = fresh;
        newest = false;
        continue;
      }
    } else {
      AppLog(zevozo::kLogInfo, kCompatibilityCheckTag,
             "CompatibilityCheckScript not present for version '%s'. Getting OS Range "
             "List.",
             v.c_str());
      std::vector<std::string> ranges;
      products->getOSRanges(v, ranges);
      std::string minimum;
      if (checkOSRanges(ranges, current, minimum)) {
        passes = true;
      } else {
        appendBoth(zozovParams, ingestParams, "versionsSkippedDueToOSRange",
                   "dud.versions_skipped_due_to_os_range", v + ",");
        recordError(ingestParams, "707", "VersionSkippedDueToOSRange:", v);
        if (newest) {
          // The system can also lie in a gap between ranges. With 11.0.0 and the ranges
          // 10.13.0-10.15.0 and 12.0.0-13.0.0 the minimum is 10.13.0, which 11.0.0 already
          // exceeds, so minimumOs is left unset instead of naming a version the system has passed.
          if (compareVersionStrings(current, minimum) < 0) {
            AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
                   "Current OS '%s' is incompatibile for version '%s'. Minimum required "
                   "OS is '%s'. Checking previous versions.",
                   current.c_str(), v.c_str(), minimum.c_str());
            minimumOs = minimum;
          } else {
            AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
                   "Current OS '%s' is incompatibile for version '%s' and it lies in "
                   "between required OS ranges. Checking previous versions.",
                   current.c_str(), v.c_str());
          }
          newest = false;
        } else {
          AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
                 "Current OS '%s' is incompatibile for version '%s'. Checking previous "
                 "versions.",
                 current.c_str(), v.c_str());
        }
        continue;
      }
    }
    if (passes) {
      putBoth(zozovParams, ingestParams, "versionGettingInstalled", "dud.version_getting_installed",
              v);
      if (newest) {
        AppLog(zevozo::kLogInfo, kCompatibilityCheckTag,
               "Latest product version '%s' can be installed", v.c_str());
        return 0;
      }
      AppLog(zevozo::kLogInfo, kCompatibilityCheckTag,
             "Previous product version '%s' can be installed", v.c_str());
      return zzapp::kOnlyOlderVersionCompatible;
    }
  }
  AppLog(zevozo::kLogWarn, kCompatibilityCheckTag,
         "All the versions are incompatibile. Showing Error.");
  // Also reached when the list has versions but none is applicable; result and minimumOs are then
  // untouched.
  return zzapp::kNotCompatible;
}

}  // namespace zzinstall
