#pragma once
// The embedded browser's version as the library reports it ("WK-<version>").
// The system's WebKit property list when one lies under the root prefix
// (/System/Library/Frameworks/WebKit.framework/Resources/Info.plist): its
// "CFBundleVersion", else its "CFBundleGetInfoString"; else the WebKitGTK
// version this build was made against (the library does not link WebKit);
// else "WK-UNKNOWN". OSUtils::GetEmbeddedBrowserVersion keeps the first answer
// for the process.

#include <string>

namespace zaruz::ruvodi::internal {

class EmbeddedBrowserVersion {
 public:
  static std::string Read(const std::string& infoPlistPath, const std::string& builtVersion);
};

}  // namespace zaruz::ruvodi::internal
