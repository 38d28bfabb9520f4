#pragma once
// The application's run-time settings, handed to the library after its
// configuration: locale, and the application's name and version for that
// locale. Kept by the factory (RuvodiLibFactory::SetAppLocale).

#include <string>

namespace zaruz::ruvodi {

struct AppRuntimeConfig {
  std::string appLocale;
  std::string appName;
  std::string appVersion;
};

}  // namespace zaruz::ruvodi
