#include "platform/PreferredLanguages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct EnvCase {
  const char* language;  // null: unset
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  std::vector<std::string> preferred;
  const char* current;
};

void setOrUnset(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

TEST(PreferredLanguagesTest, ReadsTheLocaleEnvironmentInOrder) {
  const EnvCase cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {}, ""},
      {nullptr, nullptr, nullptr, "ar_MA.UTF-8", {"ar_MA"}, "ar_MA"},
      {"ar", nullptr, nullptr, "ar_MA.UTF-8", {"ar", "ar_MA"}, "ar_MA"},
      {"zh_TW:en", nullptr, nullptr, "de_CH.UTF-8", {"zh_TW", "en", "de_CH"}, "de_CH"},
      {"de_DE.UTF-8@euro::sr_RS@latin:", "", "", "", {"de_DE", "sr_RS"}, ""},
      {"C:POSIX:fr", "C.UTF-8", "POSIX", "C", {"fr"}, "C"},
      {nullptr, "it_IT.UTF-8", "es_ES", "pt_BR", {"it_IT", "es_ES", "pt_BR"}, "it_IT"},
      {nullptr, "", "es_ES.UTF-8", "pt_BR", {"es_ES", "pt_BR"}, "es_ES"},
      {"zh-Hant", nullptr, nullptr, nullptr, {"zh-Hant"}, ""},
  };
  for (const EnvCase& c : cases) {
    setOrUnset("LANGUAGE", c.language);
    setOrUnset("LC_ALL", c.lcAll);
    setOrUnset("LC_MESSAGES", c.lcMessages);
    setOrUnset("LANG", c.lang);
    SCOPED_TRACE(std::string("LANGUAGE=") + (c.language ? c.language : "(unset)") +
                 " LANG=" + (c.lang ? c.lang : "(unset)"));
    EXPECT_EQ(zzplatform::PreferredLanguages(), c.preferred);
    EXPECT_EQ(zzplatform::CurrentLocaleIdentifier(), c.current);
  }
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
}

}  // namespace
