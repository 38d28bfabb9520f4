/*
 * Turns one failed keychain call into report fields. Only the status and the OS code travel with
 * the event; client id, scope and operating mode are looked up when AddKindFields runs.
 */
#include "client/controller/RuvodiIngestStorageEvent.h"

#include "client/controller/RuvodiIngestConfig.h"
#include "client/controller/RuvodiIngestTexts.h"

namespace zaruz::ruvodi::internal {

RuvodiIngestStorageEvent::RuvodiIngestStorageEvent(int subtype, int32_t status, std::string osErrorCode)
    : RuvodiIngestEvent(kIngestEventStorage, 1, subtype), status_(status), osErrorCode_(std::move(osErrorCode)) {}

void RuvodiIngestStorageEvent::AddKindFields(Json::Value& data) {
  // Subtype 44 has category 3, so both fields below read "Principal". A subtype without a category
  // gives 0, which ends as "NotDefine" and a logged error.
  const std::string value = ConvertEnumToStr(IngestTable::kValue, GetIngestValueCategory(GetSubtype()));
  data["ruvodi.os_error_code"] = OrEmpty(osErrorCode_);
  data["source.client_id"] = OrEmpty(ConfiguredClientId());
  data["user.service_code"] = OrEmpty(ScopeText(ConfiguredScope(), '_'));
  data["ruvodi.operating_mode"] = GetOperatingModeStr(RuvodiIngestConfig::GetInstance().GetOperatingMode());
  data["event.error_code"] = std::to_string(status_);
  data["event.value"] = value;
  data["content.category"] = value;
}

}  // namespace zaruz::ruvodi::internal
