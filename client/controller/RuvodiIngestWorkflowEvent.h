#pragma once
// A web workflow the library handed to the application (event type 2, a
// notification).

#include <cstdint>
#include <string>

#include "client/controller/RuvodiIngestEvent.h"

namespace zaruz::ruvodi::internal {

class WorkflowEntity;

struct IngestWorkflowFacts {
  std::string clientId;
  std::string scope;
  int32_t operatingMode = 0;
  std::string workflowId;
  std::string workflowType;
  std::string entryUrl;
  std::string interceptUrl;
  std::string windowSizes;
  int32_t errorCode = 0;
};

class RuvodiIngestWorkflowEvent : public RuvodiIngestEvent {
 public:
  RuvodiIngestWorkflowEvent(int subtype, IngestWorkflowFacts facts);

  // "Init:[w x h]", " Min:[w x h]", " Max:[w x h]" for the dimensions the
  // workflow has, in that order (no blanks inside the brackets).
  static std::string WindowSizesText(const WorkflowEntity& workflow);

 protected:
  void AddKindFields(Json::Value& data) override;

 private:
  IngestWorkflowFacts facts_;
};

}  // namespace zaruz::ruvodi::internal
