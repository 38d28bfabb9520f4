#pragma once
// The user's language preferences, read from the locale environment the way a
// desktop session sets it up.
//
// PreferredLanguages: LANGUAGE (a colon-separated list), then LC_ALL,
// LC_MESSAGES and LANG, in that order; every non-empty variable contributes
// its entries. Each entry loses its ".codeset" and "@modifier"; empty
// entries and the C and POSIX locales are skipped. Separators inside an
// entry ("de_CH", "zh-Hant") are kept as they are.
//
// CurrentLocaleIdentifier: the first non-empty of LC_ALL, LC_MESSAGES and
// LANG, stripped the same way ("ar_MA.UTF-8" gives "ar_MA"); "" when none.
//
// Both read the environment on every call.

#include <string>
#include <vector>

namespace zzplatform {

std::vector<std::string> PreferredLanguages();
std::string CurrentLocaleIdentifier();

// "de_DE.UTF-8@euro" -> "de_DE". Exposed for the callers' tests.
std::string StripLocaleCodeset(const std::string& locale);

}  // namespace zzplatform
