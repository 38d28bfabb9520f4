#pragma once
// Where the stand-in product-install library finds things and puts things.
//
// It works only under a private root (ZADARIZIZO_ROOT, not "/"), the way the
// installer maps its well-known folders, so that a test or demo run can never
// change the real machine. Paths are real paths (root included).

#include <string>
#include <vector>

namespace zzrez {

class RezLocations {
 public:
  static const char* const kScenarioFileName;  // "ZaruzREZ.scenario.json"
  static const char* const kLibraryFileName;   // "ZaruzREZ.dylib"

  // ZADARIZIZO_ROOT without trailing slashes; "" when unset, empty or "/".
  static std::string privateRoot();
  // The product family's utilities folder (folder kind 37) under root:
  // "<root>/Applications/Utilities/Duzid Ozozeveded".
  static std::string utilitiesFolder(const std::string& root);
  // The desktop-common "Core" folder (folder kind 35 + "Core") under root.
  static std::string coreFolder(const std::string& root);
  // "<utilities>/RUV/Zadarizizo.app".
  static std::string desktopAppBundle(const std::string& utilities);

  // The file this library was loaded from; "" when the loader does not say.
  static std::string ownPath();

  // The offline layout's "resources" folder as seen from the host program:
  // the folder that holds the program's bundle (".../X.app/Contents/MacOS/P"),
  // or the program's own folder when it is not in a bundle, plus "resources".
  static std::string resourcesOfExecutable(const std::string& executablePath);

  // The text of the first <sourcePath> element of the installer's data XML,
  // with the five predefined entities and character references decoded; ""
  // when there is none.
  static std::string sourcePathOfDataXml(const std::string& dataXml);

  // Where a scenario is looked for, first match wins: the data XML's source
  // path + "/resources", the folder of the loaded library, the layout of the
  // host program (from /proc/self/exe).
  static std::vector<std::string> scenarioCandidates(const std::string& dataXml);
};

}  // namespace zzrez
