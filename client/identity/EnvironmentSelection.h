#pragma once
// The service environment of the library: its ids and how it is discovered
// from the "RUVODI_ENVIRONMENT" setting.
//
// Ids: 1 DEV, 2 STAGE, 5 PROD have endpoints; 3 (QA) and 4 (PPD) fold to 1
// and 2; 6 asks the library to discover the environment.
//
// Discovery (ReadEnvironmentOverride), first source with a non-blank value:
// the environment variable RUVODI_ENVIRONMENT, then the first line of
// /tmp/RUVODI_ENVIRONMENT, then of the support folder's RUVODI_ENVIRONMENT
// (both under the root prefix). The two files count only when they are
// regular files (never a link) of this user or root that nobody else may
// write: /tmp is open to every local user, who must not be able to send
// another user's tokens to another environment. The value loses its leading
// and trailing spaces (0x20 only), is upper-cased and mapped by
// ParseEnvironmentName, so any other word selects PROD and ends the search.

#include <string>

namespace zaruz::ruvodi::internal {

constexpr int kEnvironmentDev = 1;
constexpr int kEnvironmentStage = 2;
constexpr int kEnvironmentQa = 3;
constexpr int kEnvironmentPpd = 4;
constexpr int kEnvironmentProd = 5;
constexpr int kEnvironmentDiscover = 6;

// 1->1, 2->2, 3->1, 4->2, 5->5; anything else 5.
int NormalizeEnvironment(int environment);

// Exact upper-case keywords: DEV, QA -> 1; STAGE, STG, PPD -> 2; PROD, PRD,
// PRODUCTION and every other text -> 5.
int ParseEnvironmentName(const std::string& upperCaseName);

// One source's value: a blank one (empty or spaces only) changes nothing;
// otherwise sets the environment and `found`.
void ApplyEnvironmentOverrideValue(const std::string& value, int& environment, bool& found);

// True, with the environment written, when a source holds a value.
bool ReadEnvironmentOverride(int& environment);

}  // namespace zaruz::ruvodi::internal
