/*
 * Turns one failed service call into report fields. The constructor sets the event type and kind
 * in the base class and moves the texts into the event; AddKindFields later writes them into the
 * JSON object it is given. The operating mode is not stored with the event but read from the
 * configuration when the fields are written.
 */
#include "client/controller/RuvodiIngestNetworkEvent.h"

#include "client/controller/RuvodiIngestConfig.h"
#include "client/controller/RuvodiIngestTexts.h"

namespace zaruz::ruvodi::internal {

RuvodiIngestNetworkEvent::RuvodiIngestNetworkEvent(int subtype, std::string clientId, std::string scope,
                                                   int32_t errorCode, int32_t httpStatus, int32_t osErrorCode,
                                                   std::string apiName, std::string contextGuid)
    : RuvodiIngestEvent(kIngestEventNetwork, 1, subtype),
      contextGuid_(std::move(contextGuid)),
      clientId_(std::move(clientId)),
      scope_(std::move(scope)),
      errorCode_(errorCode),
      httpStatus_(httpStatus),
      osErrorCode_(osErrorCode),
      apiName_(std::move(apiName)) {}

void RuvodiIngestNetworkEvent::AddKindFields(Json::Value& data) {
  data["event.context_guid"] = OrEmpty(contextGuid_);
  data["source.client_id"] = OrEmpty(clientId_);
  data["user.service_code"] = OrEmpty(ScopeText(scope_, '|'));
  data["ruvodi.operating_mode"] = GetOperatingModeStr(RuvodiIngestConfig::GetInstance().GetOperatingMode());
  data["event.error_code"] = std::to_string(errorCode_);
  // A code of 0 reaches OrEmpty as "0", not as an empty text.
  data["ruvodi.os_error_code"] = OrEmpty(std::to_string(osErrorCode_));
  data["env.api.name"] = OrEmpty(ReportedUrl(apiName_));
}

}  // namespace zaruz::ruvodi::internal
