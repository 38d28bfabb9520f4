#pragma once
// A failed service call of the library (event type 3, a response).

#include <cstdint>
#include <string>

#include "client/controller/RuvodiIngestEvent.h"

namespace zaruz::ruvodi::internal {

class RuvodiIngestNetworkEvent : public RuvodiIngestEvent {
 public:
  RuvodiIngestNetworkEvent(int subtype, std::string clientId, std::string scope, int32_t errorCode,
                           int32_t httpStatus, int32_t osErrorCode, std::string apiName, std::string contextGuid);

  int32_t GetHttpStatus() const { return httpStatus_; }

 protected:
  void AddKindFields(Json::Value& data) override;

 private:
  std::string contextGuid_;
  std::string clientId_;
  std::string scope_;
  int32_t errorCode_;
  int32_t httpStatus_;  // kept, not reported
  int32_t osErrorCode_;
  std::string apiName_;
};

}  // namespace zaruz::ruvodi::internal
