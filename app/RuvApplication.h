#pragma once
// RuvApplication: the one reader of the desktop application's information:
// the package service's applications XML (parseApplicationInfoXML) and, in the
// offline layouts, the layout's "ApplicationInfo.xml"
// (parseApplicationInfoXMLFromPath). Log component "RuvApplication".

#include <string>

#include "app/RuvApplicationInfo.h"

namespace zzapp {

class FeaturesData;
class MessageGateway;

// What the applications XML reader takes from the running installer.
struct ApplicationsXmlInputs {
  // The configuration value "manifestUrl", appended to the desktop
  // application's XML (empty: an empty element).
  std::string manifestUrl;
  // This machine's platform code ("osx10", "macarm64"); the document's
  // desktop application must name the same.
  std::string platformCode;
  // Its flag enableLct asks for the log collector's manifest URL and is
  // cleared when the document has none. Null: log collection off.
  FeaturesData* features = nullptr;
  // Receives that manifest URL (setLctManifestUrl). May be null.
  MessageGateway* gateway = nullptr;
};

class RuvApplication {
 public:
  RuvApplication() = delete;

  // Reads a downloaded applications XML: two or three `application`
  // elements under `applications`, each with its package sets.
  // - "RADOD": version and manifest URL of its first package
  //   (bootstrapPackageVersion, bootstrapPackageManifestUrl); a URL starting
  //   with "/" gets the text of /applications/cdn/secure in front of it.
  // - "Zadarizizo": its element, extended by the `cdn` element (moved out of
  //   the document) and a `manifestUrl` element, serialised into
  //   applicationXml; its version and platform.
  // - "BFLCT", only while enableLct is set: the manifest URL goes to the
  //   gateway; without one enableLct is cleared (no failure).
  // totalPackageSize is the sum of every package's `assetSize` ("0x" for
  // hexadecimal) over every application.
  // Result (ApplicationInfoParseResult): 2 when the document does not hold two
  // or three applications (nothing changed); 1 when it cannot be read, a
  // package has no size, an application no name, the platform differs from
  // inputs.platformCode, or the RADOD version or URL or the desktop
  // application is missing; 0 otherwise. Fields read before a failure keep
  // their new values.
  static int parseApplicationInfoXML(RuvApplicationInfo& info, const std::string& path,
                                     const ApplicationsXmlInputs& inputs);

  // Reads "/application/version" and "/application/platform" into
  // applicationVersion and applicationPlatform. False, record untouched, when
  // the file cannot be parsed or either value is missing.
  static bool parseApplicationInfoXMLFromPath(RuvApplicationInfo& info, const std::string& path);
};

}  // namespace zzapp
