/*
 * Builds language lists from locale environment variables: PreferredLanguages gathers entries from
 * all of them, repeats included, while CurrentLocaleIdentifier stops at the first one set.
 */
#include "platform/PreferredLanguages.h"

#include <cstdlib>

namespace zzplatform {

namespace {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void addEntry(const std::string& raw, std::vector<std::string>& out) {
  std::string entry = StripLocaleCodeset(raw);
  if (entry.empty() || entry == "C" || entry == "POSIX") return;
  out.push_back(entry);
}

}  // namespace

std::string StripLocaleCodeset(const std::string& locale) {
  // Without "." or "@" the search gives npos, and substr keeps the whole text.
  return locale.substr(0, locale.find_first_of(".@"));
}

std::vector<std::string> PreferredLanguages() {
  std::vector<std::string> languages;
  const std::string list = envValue("LANGUAGE");
  std::string::size_type start = 0;
  while (start <= list.size() && !list.empty()) {
    std::string::size_type colon = list.find(':', start);
    // The last entry ends at the list's end: "de:fr" starts at 0 and 3, then 6 ends the loop.
    if (colon == std::string::npos) colon = list.size();
    addEntry(list.substr(start, colon - start), languages);
    start = colon + 1;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) addEntry(envValue(name), languages);
  return languages;
}

std::string CurrentLocaleIdentifier() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string value = envValue(name);
    // Unlike in addEntry, "C" is not skipped here.
    if (!value.empty()) return StripLocaleCodeset(value);
  }
  return "";
}

}  // namespace zzplatform
