#pragma once
// A failed keychain call (event type 4, a response).

#include <cstdint>
#include <string>

#include "client/controller/RuvodiIngestEvent.h"

namespace zaruz::ruvodi::internal {

class RuvodiIngestStorageEvent : public RuvodiIngestEvent {
 public:
  RuvodiIngestStorageEvent(int subtype, int32_t status, std::string osErrorCode);

  int32_t GetStatus() const { return status_; }

 protected:
  void AddKindFields(Json::Value& data) override;

 private:
  int32_t status_;
  std::string osErrorCode_;
};

}  // namespace zaruz::ruvodi::internal
