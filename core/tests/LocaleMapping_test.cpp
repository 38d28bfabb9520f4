#include "core/LocaleMapping.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

using zevozo::GetPreferredProductLocale;
using zevozo::mapLanguageToProductLocale;

namespace {

TEST(LocaleMappingTest, TableHas111KeysFor28Locales) {
  const auto& table = zevozo::getSupportedLocaleTable();
  EXPECT_EQ(table.size(), 111u);
  std::set<std::string> locales;
  for (auto& [key, locale] : table) locales.insert(locale);
  EXPECT_EQ(locales.size(), 28u);
  EXPECT_EQ(table.at("zh-Hans"), "zh_CN");
  EXPECT_EQ(table.at("zh_HK"), "zh_TW");
  EXPECT_EQ(table.count("zh-hans"), 0u);  // exact, case-sensitive keys
  for (const char* special : {"en_AE", "fr_MA", "en_IL"}) EXPECT_EQ(locales.count(special), 0u);
}

TEST(LocaleMappingTest, MapLanguage) {
  const std::pair<const char*, const char*> found[] = {
      {"de_DE", "de_DE"},   {"de-CH", "de_DE"},          {"pt-PT", "pt_BR"},
      {"es-419", "es_ES"},  {"en-AU", "en_US"},          {"en-GB", "en_GB"},
      {"fr-CA", "fr_CA"},   {"zh-Hans-CN", "zh_CN"},     {"zh-Hant-HK", "zh_TW"},
      {"zh-HK", "zh_TW"},   {"en-GB-oxendict", "en_GB"}, {"nb", "nb_NO"},
      {"EN_us", "en_US"},   {"es_MX.x", "es_MX"},        {"sv_SE_x", "sv_SE"},
      {"zh-hant", "zh_CN"},  // cut to "zh-ha", then the bare language
  };
  for (auto& [language, expected] : found) {
    std::string locale;
    EXPECT_TRUE(mapLanguageToProductLocale(language, locale)) << language;
    EXPECT_EQ(locale, expected) << language;
  }
  for (const char* language : {"no", "ar", "ar-SA", "he-IL", "xx", "yy-ZZ", "", "-de"}) {
    std::string locale = "untouched";
    EXPECT_FALSE(mapLanguageToProductLocale(language, locale)) << language;
    EXPECT_EQ(locale, "untouched") << language;
  }
}

struct PreferredCase {
  std::vector<std::string> languages;
  const char* current;
  const char* expected;
};

TEST(LocaleMappingTest, PreferredProductLocale) {
  const PreferredCase cases[] = {
      {{"de-CH", "en"}, "de_CH", "de_DE"},
      {{"pt-PT"}, "", "pt_BR"},
      {{"zh-Hant-HK"}, "", "zh_TW"},
      {{"ar"}, "ar_MA", "fr_MA"},
      {{"ar"}, "ar_dz", "fr_MA"},
      {{"AR"}, "AR_TN", "fr_MA"},
      {{"ar"}, "ar_SA", "en_AE"},
      {{"ar"}, "", "en_AE"},
      {{"ar-SA", "fr"}, "ar_MA", "fr_FR"},  // not the bare "ar": the next one decides
      {{"he"}, "", "en_IL"},
      {{"HE", "de"}, "", "en_IL"},
      {{"he-IL", "it"}, "", "it_IT"},
      {{"xx", "yy-ZZ"}, "", "en_US"},
      {{}, "", "en_US"},
      {{"xx", "ar"}, "ar_MA", "fr_MA"},
  };
  for (const PreferredCase& c : cases) {
    std::string locale;
    EXPECT_TRUE(GetPreferredProductLocale(locale, c.languages, c.current));
    EXPECT_EQ(locale, c.expected) << ::testing::PrintToString(c.languages) << " in " << c.current;
  }
}

// The system route: the locale environment decides.
class ScopedLocaleEnvironment {
 public:
  ScopedLocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~ScopedLocaleEnvironment() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(LocaleMappingTest, PreferredProductLocaleFromEnvironment) {
  ScopedLocaleEnvironment env;
  std::string locale;
  setenv("LANG", "ar_MA.UTF-8", 1);
  EXPECT_TRUE(GetPreferredProductLocale(locale));
  EXPECT_EQ(locale, "en_US");  // ar_MA is not the bare "ar" and is not in the table

  setenv("LANGUAGE", "ar", 1);
  EXPECT_TRUE(GetPreferredProductLocale(locale));
  EXPECT_EQ(locale, "fr_MA");

  setenv("LANGUAGE", "zh_TW:en", 1);
  EXPECT_TRUE(GetPreferredProductLocale(locale));
  EXPECT_EQ(locale, "zh_TW");

  setenv("LANGUAGE", "", 1);
  setenv("LANG", "C.UTF-8", 1);
  EXPECT_TRUE(GetPreferredProductLocale(locale));
  EXPECT_EQ(locale, "en_US");
}

}  // namespace
