/*
 * Maps language tags to product locales through a constant table built on first use.
 * GetPreferredProductLocale walks the user's languages in order, settles two of them itself and
 * gives the rest to mapLanguageToProductLocale, which tries ever more general forms of the tag.
 * The first language that yields a locale ends the walk.
 */
#include "core/LocaleMapping.h"

#include <initializer_list>
#include <utility>

#include "platform/PreferredLanguages.h"

namespace zevozo {

namespace {

// The initializer_list does not own its elements, so these entries serve only inside buildTable;
// the map copies the texts into strings of its own.
struct LocaleKeys {
  const char* locale;
  std::initializer_list<const char*> keys;
};

std::map<std::string, std::string> buildTable() {
  const LocaleKeys entries[] = {
      {"cs_CZ", {"cs", "cs-cz", "cs_CZ", "cs_cz"}},
      {"da_DK", {"da", "da-dk", "da_DK", "da_dk"}},
      {"de_DE", {"de", "de-de", "de_DE", "de_de"}},
      {"el_GR", {"el", "el-gr", "el_GR", "el_gr"}},
      {"en_US", {"en", "en-us", "en_US", "en_us"}},
      {"en_GB", {"en-gb", "en_GB", "en_gb"}},
      {"es_ES", {"es", "es-es", "es_ES", "es_es"}},
      {"es_LA", {"es-la", "es_LA", "es_la"}},
      {"es_NA", {"es-na", "es_NA", "es_na"}},
      {"es_MX", {"es-mx", "es_MX", "es_mx"}},
      {"fi_FI", {"fi", "fi-fi", "fi_FI", "fi_fi"}},
      {"fr_FR", {"fr", "fr-fr", "fr_FR", "fr_fr"}},
      {"fr_CA", {"fr-ca", "fr_CA", "fr_ca"}},
      {"hu_HU", {"hu", "hu-hu", "hu_HU", "hu_hu"}},
      {"it_IT", {"it", "it-it", "it_IT", "it_it"}},
      {"ja_JP", {"ja", "ja-jp", "ja_JP", "ja_jp"}},
      {"ko_KR", {"ko", "ko-kr", "ko_KR", "ko_kr"}},
      {"nb_NO", {"nb", "nb-no", "nb_NO", "nb_no"}},
      {"nl_NL", {"nl", "nl-nl", "nl_NL", "nl_nl"}},
      {"pl_PL", {"pl", "pl-pl", "pl_PL", "pl_pl"}},
      {"pt_BR", {"pt", "pt-br", "pt_BR", "pt_br"}},
      {"ro_RO", {"ro", "ro-ro", "ro_RO", "ro_ro"}},
      {"ru_RU", {"ru", "ru-ru", "ru_RU", "ru_ru"}},
      {"sv_SE", {"sv", "sv-se", "sv_SE", "sv_se"}},
      {"tr_TR", {"tr", "tr-tr", "tr_TR", "tr_tr"}},
      {"uk_UA", {"uk", "uk-ua", "uk_UA", "uk_ua"}},
      {"zh_CN", {"zh", "zh-cn", "zh_CN", "zh_cn", "zh-Hans"}},
      {"zh_TW", {"zh-hk", "zh_HK", "zh_hk", "zh-Hant", "zh-tw", "zh_TW", "zh_tw"}},
  };
  std::map<std::string, std::string> table;
  // emplace keeps the first entry for a key, so a key listed under two locales would stay with the
  // earlier one.
  for (const LocaleKeys& entry : entries)
    for (const char* key : entry.keys) table.emplace(key, entry.locale);
  return table;
}

// Leaves the output untouched on a miss, which lets the caller try several forms with the same
// variable.
bool lookUp(const std::string& key, std::string& locale) {
  const auto& table = getSupportedLocaleTable();
  auto it = table.find(key);
  if (it == table.end()) return false;
  locale = it->second;
  return true;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII rules whatever the process locale is.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace

// The static is initialized once even under concurrent first calls and is constant afterwards, so
// lookups need no lock.
const std::map<std::string, std::string>& getSupportedLocaleTable() {
  static const std::map<std::string, std::string> table = buildTable();
  return table;
}

bool mapLanguageToProductLocale(const std::string& language, std::string& locale) {
  std::string text = language;
  if (lookUp(text, locale)) return true;
  // Seven characters is the length of a language with a script: "zh-Hant-TW" misses whole, then
  // "zh-Hant" gives zh_TW. The script has to be tried before the shorter cut, as "zh-Ha" would end
  // at plain "zh" and give zh_CN.
  if (text.size() > 7) {
    text.resize(7);
    if (lookUp(text, locale)) return true;
  }
  // Five characters fit a language and a region: "de-DE-1996" becomes "de-DE", which misses, and
  // matches as "de-de" after the lower-casing below.
  if (text.size() > 5) {
    text.resize(5);
    if (lookUp(text, locale)) return true;
  }
  // Lower-casing waits until here because "zh-Hans" and "zh-Hant" are stored in mixed case.
  for (char& c : text) c = asciiLower(c);
  if (lookUp(text, locale)) return true;
  // The region is given up last: "en-AU" has no key of its own, so "en" gives en_US. A tag without
  // a separator has nothing left to drop and fails.
  std::string::size_type cut = text.find('-');
  if (cut == std::string::npos) cut = text.find('_');
  if (cut == std::string::npos) return false;
  return lookUp(text.substr(0, cut), locale);
}

bool GetPreferredProductLocale(std::string& locale,
                               const std::vector<std::string>& preferredLanguages,
                               const std::string& currentLocale) {
  for (const std::string& language : preferredLanguages) {
    // Neither "ar" nor "he" has a table key, so both are decided before the lookup, which would
    // pass over them. The current locale matters only for "ar".
    if (equalsIgnoringCase(language, "ar")) {
      const bool maghreb = equalsIgnoringCase(currentLocale, "ar_DZ") ||
                           equalsIgnoringCase(currentLocale, "ar_TN") ||
                           equalsIgnoringCase(currentLocale, "ar_MA");
      locale = maghreb ? "fr_MA" : "en_AE";
      return true;
    }
    if (equalsIgnoringCase(language, "he")) {
      locale = "en_IL";
      return true;
    }
    if (mapLanguageToProductLocale(language, locale)) return true;
  }
  // Reached with an empty list too, so the caller has a locale in every case.
  locale = "en_US";
  return true;
}

bool GetPreferredProductLocale(std::string& locale) {
  return GetPreferredProductLocale(locale, zzplatform::PreferredLanguages(),
                                   zzplatform::CurrentLocaleIdentifier());
}

}  // namespace zevozo
