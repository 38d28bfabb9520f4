/*
 * Reports a web workflow from a set of facts gathered beforehand. The constructor takes the facts
 * over whole, and AddKindFields writes them out without going back to the workflow or the
 * configuration. WindowSizesText prepares the size text from a workflow, in the form the
 * windowSizes fact carries.
 */
#include "client/controller/RuvodiIngestWorkflowEvent.h"

#include "client/controller/RuvodiIngestTexts.h"
#include "client/identity/WorkflowEntity.h"

namespace zaruz::ruvodi::internal {

namespace {

// A width of 400 and a height of 300 with the label "Init" give "Init:[400x300]".
std::string ingestDimensionsText(const char* label, const WorkflowDimensions& d) {
  return std::string(label) + ":[" + std::to_string(d.GetWidth()) + "x" + std::to_string(d.GetHeight()) + "]";
}

}  // namespace

RuvodiIngestWorkflowEvent::RuvodiIngestWorkflowEvent(int subtype, IngestWorkflowFacts facts)
    : RuvodiIngestEvent(kIngestEventWorkflow, 0, subtype), facts_(std::move(facts)) {}

// A null pointer means the workflow lacks that size, and its part is left out. The blank belongs
// to the later labels, so a workflow with only a minimum gives a text that starts with a blank,
// and one with no sizes gives an empty text.
std::string RuvodiIngestWorkflowEvent::WindowSizesText(const WorkflowEntity& workflow) {
  std::string text;
  if (const auto* initial = workflow.GetInitialDimensions()) text += ingestDimensionsText("Init", *initial);
  if (const auto* min = workflow.GetMinDimensions()) text += ingestDimensionsText(" Min", *min);
  if (const auto* max = workflow.GetMaxDimensions()) text += ingestDimensionsText(" Max", *max);
  return text;
}

void RuvodiIngestWorkflowEvent::AddKindFields(Json::Value& data) {
  data["source.client_id"] = OrEmpty(facts_.clientId);
  data["user.service_code"] = OrEmpty(ScopeText(facts_.scope, '|'));
  data["ruvodi.operating_mode"] = GetOperatingModeStr(facts_.operatingMode);
  data["content.id"] = OrEmpty(facts_.workflowId);
  data["content.category"] = OrEmpty(facts_.workflowType);
  data["content.action"] = OrEmpty(ReportedUrl(facts_.entryUrl));
  data["ruvodi.destination_url"] = OrEmpty(ReportedUrl(facts_.interceptUrl));
  data["content.size"] = OrEmpty(facts_.windowSizes);
  data["event.value"] = ConvertEnumToStr(IngestTable::kValue, kIngestValueSubsequent);
  data["event.error_type"] = "RESPONSE_PROVISIONAL";
  data["event.error_code"] = std::to_string(facts_.errorCode);
}

}  // namespace zaruz::ruvodi::internal
