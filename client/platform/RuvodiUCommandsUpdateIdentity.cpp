/*
 * Hands the signed-in identity to the helper in a fixed order: check the parameters, fill in a
 * missing profile, record the identity in the session, write the command file, start the helper. A
 * step that fails ends the call before the next one runs. The session is therefore set here only
 * with a profile in hand, but it stays set when writing the file or starting the helper fails
 * afterwards.
 */
#include <unistd.h>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/LibraryIdentityConnector.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/LogCall.h"
#include "client/platform/RuvodiUCommands.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kUpdateIdentityTag[] = "RuvodiUCommands";
constexpr int kUpdateIdentityInvalidParam = 5;
constexpr int kUpdateIdentityFetchFailed = 214;
constexpr int kUpdateIdentityGenericFailure = 503;

}  // namespace

int RuvodiUCommands::UpdateIdentity(const std::string& deviceToken, const std::string& deviceId,
                                    std::string& userProfile) {
  if (deviceToken.empty() || deviceId.empty()) {
    RuvodiLog(kUpdateIdentityTag, kLogError, "", "%s called with invalid parameters", "UpdateIdentity");
    return kUpdateIdentityInvalidParam;
  }
  // This value survives a fetch that reports success yet leaves the profile empty: the check below
  // then returns 503, while a failed fetch returns 214.
  int result = kUpdateIdentityGenericFailure;
  if (userProfile.empty()) {
    std::unique_ptr<IdentityMgtSystemConnector> connector = MakeLibraryIdentityConnector();
    DOVConnectorStatus status =
        connector ? connector->FetchAccessTokenFromDeviceToken(deviceToken, deviceId, userProfile, true)
                  : DOV_FAILURE;
    if (status != DOV_SUCCESS) {
      RuvodiLog(kUpdateIdentityTag, kLogError, "",
                "Not Launching RuvodiU Bridge since Fetch Access Token failed with error %d",
                static_cast<int>(status));
      if (status == DOV_ACCESS_DENIED || status == DOV_ACCT_PASSWORD_UPDATE)
        RuvodiLibFactory::GetCommonLib().HandleTokenInvalidation();
      // The profile is the caller's own string, so whatever a failed fetch left in it is dropped.
      // The empty string then also leads to the return below.
      userProfile.clear();
      result = kUpdateIdentityFetchFailed;
    }
  }
  if (userProfile.empty()) return result;

  InMemoryStorage& session = RuvodiLibFactory::GetInMemoryStorage();
  session.SetPrincipal(deviceToken);
  session.SetDeviceIdentifier(deviceId);

  RuvodiUCommandData record;
  record.mode = "updateidentity";
  record.deviceToken = deviceToken;
  record.deviceId = deviceId;
  record.userProfile = userProfile;
  std::string file = CreateXMLForModeAndData(record);
  if (file.empty()) {
    RuvodiLog(kUpdateIdentityTag, kLogError, "", "%s unable to create XML for processing", "UpdateIdentity");
    return kUpdateIdentityGenericFailure;
  }
  int status = 0;
  std::string data;
  // The start does not wait for the helper, so only rc decides the result; status and data are not
  // looked at.
  int rc = LaunchRuvodiU("--updateidentity", file, status, data, false);
  // The file carries the tokens: the helper deletes it, and nobody else will
  // when it never started.
  if (rc != 0) ::unlink(file.c_str());
  return rc;
}

}  // namespace zaruz::ruvodi::internal
