#pragma once
// AssetDownloader: the applications XML and package downloads of the
// catalogue subsystem, as the application core uses them. On failure the
// downloads have raised the matching workflow error themselves.

#include <string>

#include "app/RuvApplicationInfo.h"

namespace zzapp {

// parseApplicationInfoXML results
enum ApplicationInfoParseResult {
  kApplicationInfoParsed = 0,
  kApplicationInfoWrongNodeCount = 2,  // any other value: unreadable
};

class AssetDownloader {
 public:
  virtual ~AssetDownloader() = default;
  // Downloads "applications.xml" into the temporary folder; its path in `path`.
  virtual bool downloadApplicationsXml(std::string& path) = 0;
  // Downloads and unpacks one package into the folder.
  virtual bool downloadAsset(const std::string& manifestUrl, const std::string& targetFolder) = 0;
  // ApplicationInfoParseResult; fills every field of the record on 0.
  virtual int parseApplicationInfoXML(RuvApplicationInfo& info, const std::string& path) = 0;
  // "Bearer <access token>" of the signed-in user, or "" without a token.
  virtual std::string getBearerAuthorizationValue() = 0;
};

}  // namespace zzapp
