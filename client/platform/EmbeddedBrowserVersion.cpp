/*
 * Picks the first usable version text, from a property list before the build's own, and puts a
 * fixed prefix before it.
 */
#include "client/platform/EmbeddedBrowserVersion.h"

#include "platform/PlistReader.h"

namespace zaruz::ruvodi::internal {

std::string EmbeddedBrowserVersion::Read(const std::string& infoPlistPath,
                                         const std::string& builtVersion) {
  zzplatform::PlistValue plist;
  if (zzplatform::ReadPlistFile(infoPlistPath, &plist) && plist.kind == zzplatform::PlistValue::kDict) {
    for (const char* key : {"CFBundleVersion", "CFBundleGetInfoString"}) {
      // A key that is absent, not a string or empty is passed over, so an empty CFBundleVersion
      // still lets the second key answer.
      const zzplatform::PlistValue* v = plist.find(key);
      if (v && v->kind == zzplatform::PlistValue::kString && !v->text.empty()) return "WK-" + v->text;
    }
  }
  if (!builtVersion.empty()) return "WK-" + builtVersion;
  return "WK-UNKNOWN";
}

}  // namespace zaruz::ruvodi::internal
