#pragma once
// The product locale: one of the 28 locales the installer's pages and texts
// exist in, or one of the special locales "en_AE", "fr_MA" and "en_IL",
// chosen from the user's preferred languages. The default is "en_US".

#include <map>
#include <string>
#include <vector>

namespace zevozo {

// Language tag -> product locale (111 keys, exact, case-sensitive lookup).
// Built on first call and kept for the life of the process.
const std::map<std::string, std::string>& getSupportedLocaleTable();

// Looks the language up unchanged; then cut to 7 characters; then cut to 5;
// then lower-cased (ASCII); then only the part before the first "-" (or, when
// there is none, the first "_"). Each cut stays in effect for later steps.
// True with the locale in `locale`; false (locale untouched) when nothing fits.
bool mapLanguageToProductLocale(const std::string& language, std::string& locale);

// Walks the preferred languages in order until one decides: "ar" (any case)
// gives "fr_MA" when the current locale is ar_DZ, ar_TN or ar_MA (any case)
// and "en_AE" otherwise; "he" gives "en_IL"; anything else decides when
// mapLanguageToProductLocale finds it. None deciding: "en_US". Always true.
bool GetPreferredProductLocale(std::string& locale,
                               const std::vector<std::string>& preferredLanguages,
                               const std::string& currentLocale);

// The same over the user's preferences as the system reports them
// (zzplatform::PreferredLanguages and zzplatform::CurrentLocaleIdentifier).
bool GetPreferredProductLocale(std::string& locale);

}  // namespace zevozo
