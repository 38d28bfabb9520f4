/*
 * Folds environment ids and names onto the three that have endpoints, and looks for an override in
 * three places. Each raw value goes through ApplyEnvironmentOverrideValue, whose found flag both
 * stops the search and becomes the result.
 */
#include "client/identity/EnvironmentSelection.h"

#include "client/platform/OSUtils.h"
#include "client/platform/SupportFile.h"
#include "client/platform/TrustedFile.h"
#include "platform/RootPrefix.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kOverrideName[] = "RUVODI_ENVIRONMENT";

}  // namespace

int NormalizeEnvironment(int environment) {
  static const int kFolded[] = {kEnvironmentDev, kEnvironmentStage, kEnvironmentDev, kEnvironmentStage,
                                kEnvironmentProd};
  // The range check must come before the table is indexed by id minus 1: id 4 reads the fourth
  // entry, STAGE. Id 6 gives PROD, so a request to discover must be handled before this call.
  if (environment < 1 || environment > 5) return kEnvironmentProd;
  return kFolded[environment - 1];
}

int ParseEnvironmentName(const std::string& upperCaseName) {
  if (upperCaseName == "DEV" || upperCaseName == "QA") return kEnvironmentDev;
  if (upperCaseName == "STAGE" || upperCaseName == "STG" || upperCaseName == "PPD") return kEnvironmentStage;
  return kEnvironmentProd;
}

void ApplyEnvironmentOverrideValue(const std::string& value, int& environment, bool& found) {
  size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return;
  size_t last = value.find_last_not_of(' ');
  // For "  stg " first is 2 and last is 4, so three characters remain and become "STG", which
  // selects STAGE. A tab is not trimmed, so a name with one selects PROD.
  std::string name = value.substr(first, last - first + 1);
  // toupper is undefined for negative values other than EOF, hence the cast for bytes above 127.
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  environment = ParseEnvironmentName(name);
  found = true;
}

bool ReadEnvironmentOverride(int& environment) {
  bool found = false;
  std::string value;
  if (OSUtils::GetEnvVariable(kOverrideName, value)) ApplyEnvironmentOverrideValue(value, environment, found);
  // A variable that is set but blank leaves found false, so the search goes on to the files. If
  // they give nothing either, the caller's environment keeps its value.
  if (!found && ReadFirstLineOfTrustedFile(zzplatform::UnderRoot(std::string("/tmp/") + kOverrideName), value))
    ApplyEnvironmentOverrideValue(value, environment, found);
  if (!found && ReadFirstLineFromSupportFile(kOverrideName, value))
    ApplyEnvironmentOverrideValue(value, environment, found);
  return found;
}

}  // namespace zaruz::ruvodi::internal
