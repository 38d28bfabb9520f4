#pragma once
// AssetDownloader: the applications XML and package downloads of the
// catalogue subsystem, as the application core uses them.
//
// Contract:
// - The downloads block the calling thread until the download has ended. On
//   failure they have reported the matching workflow error (and its details,
//   where there are any) to `errors` themselves; the caller adds none.
// - cancel() may be called from any thread: a download in progress ends at
//   once with false and no error reported (the run is ending), and every
//   later download does the same.
// - The object is owned by the application context; the workflow reaches it
//   through WorkflowContext::assetDownloader.

#include <string>

#include "app/RuvApplicationInfo.h"

namespace zzapp {

class WorkflowErrorSink;

class AssetDownloader {
 public:
  virtual ~AssetDownloader() = default;
  // Downloads the package service's "applications.xml" into the temporary
  // extraction folder; `path` is set to where it goes (also on failure).
  virtual bool downloadApplicationsXml(std::string& path, WorkflowErrorSink& errors) = 0;
  // Downloads one package from its manifest URL and unpacks it into the
  // folder; a failure that may be transient is tried once more.
  virtual bool downloadAsset(const std::string& manifestUrl, const std::string& targetFolder,
                             WorkflowErrorSink& errors) = 0;
  // ApplicationInfoParseResult; fills the record from a downloaded
  // applications XML (RuvApplication::parseApplicationInfoXML).
  virtual int parseApplicationInfoXML(RuvApplicationInfo& info, const std::string& path) = 0;
  // Ends the downloads in progress and refuses later ones (see above).
  virtual void cancel() = 0;
  // "Bearer <access token>" of the signed-in user, or "" without a token.
  virtual std::string getBearerAuthorizationValue() = 0;
};

}  // namespace zzapp
