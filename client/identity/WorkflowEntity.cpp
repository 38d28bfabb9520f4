/*
 * Turns JSON text into a WorkflowEntity and back. Deserialize vets and parses the text and hands
 * the root to WorkflowEntityRead, which calls itself for postAuthWorkflow and then rebuilds that
 * nested entity with values from its parent. Serialize goes the other way through
 * WorkflowEntityFill, which also calls itself for the nested workflow. A reading helper either
 * lets a JsonCpp exception escape, which fails the whole read, or catches it and returns null,
 * which drops one part. The two public functions catch what escapes and report it as false.
 */
#include "client/identity/WorkflowEntity.h"

#include <json/json.h>

#include <exception>

#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"
#include "core/StringUtils.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr const char* kWorkflowEntityComponent = "WorkflowEntity";

// The upper-case names match the ones WorkflowEntityRead compares with, so an action written here
// is read back as the same action.
const char* WorkflowEntityAbortText(WorkflowAbortAction action) {
  switch (action) {
    case WorkflowAbortAction::RETRY:
      return "RETRY";
    case WorkflowAbortAction::CONTINUE:
      return "CONTINUE";
    default:
      return "ABORT";
  }
}

// The member as text ("" when missing); throws for an object or an array.
std::string WorkflowEntityText(const Json::Value& root, const char* name) {
  // isMember also accepts a null value and answers false, so for a null root each text comes back
  // empty instead of throwing.
  if (!root.isMember(name)) return std::string();
  return root[name].asString();
}

// A side that is missing counts as 0, so {"width":800} gives 800 x 0. A side that asInt cannot
// convert, such as a text or a number beyond 32 bits, makes the whole dimension null.
std::unique_ptr<WorkflowDimensions> WorkflowEntityReadDimensions(const Json::Value& root, const char* name) {
  // The object check has to come before the member lookups: isMember throws on a number or a text,
  // and the null return here keeps such a value from failing the whole workflow.
  if (!root.isMember(name) || !root[name].isObject()) return nullptr;
  const Json::Value& value = root[name];
  try {
    const int32_t width = value.isMember("width") ? value["width"].asInt() : 0;
    const int32_t height = value.isMember("height") ? value["height"].asInt() : 0;
    return std::make_unique<WorkflowDimensions>(width, height);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::unique_ptr<WorkflowInitialAuth> WorkflowEntityReadInitialAuth(const Json::Value& root) {
  if (!root.isMember("initialAuth") || !root["initialAuth"].isObject()) return nullptr;
  const Json::Value& value = root["initialAuth"];
  try {
    std::string clientId = WorkflowEntityText(value, "clientId");
    std::string scope = WorkflowEntityText(value, "scope");
    // "token" stands in only for a missing member. A null or an empty text is kept as an empty
    // response type.
    std::string responseType = value.isMember("responseType") ? value["responseType"].asString() : "token";
    return std::make_unique<WorkflowInitialAuth>(std::move(clientId), std::move(scope), std::move(responseType));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::unique_ptr<WorkflowDimensions> WorkflowEntityCopy(const WorkflowDimensions* dimensions) {
  return dimensions ? std::make_unique<WorkflowDimensions>(*dimensions) : nullptr;
}

// Reads one workflow object (or null) and its nested workflows; throws when
// a text member cannot be read.
std::unique_ptr<WorkflowEntity> WorkflowEntityRead(const Json::Value& root) {
  std::string type = WorkflowEntityText(root, "type");
  std::string id = WorkflowEntityText(root, "id");
  std::string instanceId = WorkflowEntityText(root, "instanceId");
  std::string version = WorkflowEntityText(root, "version");
  std::string entryUrl = WorkflowEntityText(root, "entryUrl");
  std::string unauthenticatedEntryUrl = WorkflowEntityText(root, "unauthenticatedEntryUrl");
  std::string interceptUrl = WorkflowEntityText(root, "interceptUrl");
  // asBool takes numbers and null as well as booleans, but a text such as "true" throws and so
  // ends the whole read.
  const bool chained = root.isMember("chainedWorkflow") ? root["chainedWorkflow"].asBool() : false;
  WorkflowAbortAction onAbort = WorkflowAbortAction::ABORT;
  const bool hasOnAbort = root.isMember("onAbort");
  if (hasOnAbort) {
    const std::string text = root["onAbort"].asString();
    // Letter case is ignored, so "retry" gives RETRY. A text that matches neither name leaves the
    // ABORT set above.
    if (RuvodiStringUtils::EqualsIgnoreCase(text, "CONTINUE")) {
      onAbort = WorkflowAbortAction::CONTINUE;
    } else if (RuvodiStringUtils::EqualsIgnoreCase(text, "RETRY")) {
      onAbort = WorkflowAbortAction::RETRY;
    }
  }
  auto initialAuth = WorkflowEntityReadInitialAuth(root);
  std::string initialContent = WorkflowEntityText(root, "initialContent");
  auto initialDimensions = WorkflowEntityReadDimensions(root, "initialDimensions");
  auto minDimensions = WorkflowEntityReadDimensions(root, "minDimensions");
  auto maxDimensions = WorkflowEntityReadDimensions(root, "maxDimensions");

  std::shared_ptr<WorkflowEntity> postAuth;
  // A postAuthWorkflow that is present but not an object, null for instance, counts as absent and
  // does not fail the read.
  if (root.isMember("postAuthWorkflow") && root["postAuthWorkflow"].isObject()) {
    const Json::Value& nestedJson = root["postAuthWorkflow"];
    // The nested object is read completely, its own postAuthWorkflow included, before this level's
    // values are applied to it. A workflow two levels down is therefore completed from what the
    // middle object itself holds.
    std::unique_ptr<WorkflowEntity> nested = WorkflowEntityRead(nestedJson);
    // With parent type "A", a nested type "" becomes "A" while a nested "B" stays "B". An empty
    // text in the JSON is treated like a missing one.
    auto inherit = [](const std::string& own, const std::string& parent) { return own.empty() ? parent : own; };
    // Most members have no setter, so the completed workflow is built anew. The entry URLs are
    // taken from the nested object alone and may stay empty. For onAbort the JSON is asked,
    // because the entity cannot tell a missing member from an explicit ABORT. Parts are copied,
    // since both the nested entity and the parent still own theirs.
    postAuth = std::make_shared<WorkflowEntity>(
        inherit(nested->GetType(), type), inherit(nested->GetVersion(), version), inherit(nested->GetId(), id),
        inherit(nested->GetInstanceId(), instanceId), nested->GetEntryUrl(), nested->GetUnauthenticatedEntryUrl(),
        inherit(nested->GetInterceptUrl(), interceptUrl), nested->IsChainedWorkflow(),
        nestedJson.isMember("onAbort") ? nested->GetOnAbort() : onAbort,
        nested->GetInitialAuth() ? std::make_unique<WorkflowInitialAuth>(*nested->GetInitialAuth()) : nullptr,
        nested->GetInitialContent(),
        WorkflowEntityCopy(minDimensions ? minDimensions.get() : nested->GetMinDimensions()),
        WorkflowEntityCopy(maxDimensions ? maxDimensions.get() : nested->GetMaxDimensions()),
        WorkflowEntityCopy(initialDimensions ? initialDimensions.get() : nested->GetInitialDimensions()),
        nested->GetPostAuthWorkflow());
  }

  // The moves must stay after the nested block, which still reads type, id, version, interceptUrl
  // and the dimensions of this level.
  return std::make_unique<WorkflowEntity>(std::move(type), std::move(version), std::move(id), std::move(instanceId),
                                          std::move(entryUrl), std::move(unauthenticatedEntryUrl),
                                          std::move(interceptUrl), chained, onAbort, std::move(initialAuth),
                                          std::move(initialContent), std::move(minDimensions),
                                          std::move(maxDimensions), std::move(initialDimensions),
                                          std::move(postAuth));
}

Json::Value WorkflowEntityDimensionsJson(const WorkflowDimensions& dimensions) {
  Json::Value value(Json::objectValue);
  value["width"] = dimensions.GetWidth();
  value["height"] = dimensions.GetHeight();
  return value;
}

// Fills an object supplied by the caller, so that the same code serves the root and the nested
// workflows. Exceptions pass through to Serialize.
void WorkflowEntityFill(const WorkflowEntity& entity, Json::Value& root) {
  root["type"] = entity.GetType();
  root["id"] = entity.GetId();
  root["instanceId"] = entity.GetInstanceId();
  root["version"] = entity.GetVersion();
  root["entryUrl"] = entity.GetEntryUrl();
  root["interceptUrl"] = entity.GetInterceptUrl();
  root["chainedWorkflow"] = entity.IsChainedWorkflow();
  root["onAbort"] = WorkflowEntityAbortText(entity.GetOnAbort());
  if (const WorkflowInitialAuth* auth = entity.GetInitialAuth()) {
    Json::Value authJson(Json::objectValue);
    authJson["clientId"] = auth->GetClientId();
    authJson["scope"] = auth->GetScope();
    // An empty response type is written as "token", so the JSON does not show that the entity held
    // an empty one.
    authJson["responseType"] = auth->GetResponseType().empty() ? std::string("token") : auth->GetResponseType();
    root["initialAuth"] = Json::writeString(Json::StreamWriterBuilder(), authJson);
  }
  if (const WorkflowDimensions* dimensions = entity.GetMinDimensions()) {
    root["minDimensions"] = WorkflowEntityDimensionsJson(*dimensions);
  }
  if (const WorkflowDimensions* dimensions = entity.GetMaxDimensions()) {
    root["maxDimensions"] = WorkflowEntityDimensionsJson(*dimensions);
  }
  const WorkflowDimensions* initial = entity.GetInitialDimensions();
  // The null written here and for initialContent below reads back as no dimensions and an empty
  // text, so both states survive a round trip.
  root["initialDimensions"] = initial ? WorkflowEntityDimensionsJson(*initial) : Json::Value(Json::nullValue);
  root["initialContent"] =
      entity.GetInitialContent().empty() ? Json::Value(Json::nullValue) : Json::Value(entity.GetInitialContent());
  if (const auto& postAuth = entity.GetPostAuthWorkflow()) {
    Json::Value nested(Json::objectValue);
    // nested must be complete before the next statement, which stores a copy of it in root.
    WorkflowEntityFill(*postAuth, nested);
    root["postAuthWorkflow"] = nested;
  }
}

}  // namespace

WorkflowEntity::WorkflowEntity() = default;

// The first seven parameters share one type, as do the three dimensions, so swapped arguments
// still compile. Texts go type, version, id, instanceId, and dimensions go min, max, initial;
// WorkflowEntityRead fetches them in a different order from the one it passes here.
WorkflowEntity::WorkflowEntity(std::string type, std::string version, std::string id, std::string instanceId,
                               std::string entryUrl, std::string unauthenticatedEntryUrl, std::string interceptUrl,
                               bool chainedWorkflow, WorkflowAbortAction onAbort,
                               std::unique_ptr<WorkflowInitialAuth> initialAuth, std::string initialContent,
                               std::unique_ptr<WorkflowDimensions> minDimensions,
                               std::unique_ptr<WorkflowDimensions> maxDimensions,
                               std::unique_ptr<WorkflowDimensions> initialDimensions,
                               std::shared_ptr<WorkflowEntity> postAuthWorkflow)
    : type_(std::move(type)),
      version_(std::move(version)),
      id_(std::move(id)),
      instanceId_(std::move(instanceId)),
      entryUrl_(std::move(entryUrl)),
      unauthenticatedEntryUrl_(std::move(unauthenticatedEntryUrl)),
      interceptUrl_(std::move(interceptUrl)),
      chainedWorkflow_(chainedWorkflow),
      onAbort_(onAbort),
      initialAuth_(std::move(initialAuth)),
      initialContent_(std::move(initialContent)),
      minDimensions_(std::move(minDimensions)),
      maxDimensions_(std::move(maxDimensions)),
      initialDimensions_(std::move(initialDimensions)),
      postAuthWorkflow_(std::move(postAuthWorkflow)) {}

bool WorkflowEntity::HasInitialAuth() const {
  // The pointer is tested before it is used, so an entity without initialAuth answers false. The
  // response type plays no part.
  return !entryUrl_.empty() && initialAuth_ && !initialAuth_->GetClientId().empty() &&
         !initialAuth_->GetScope().empty();
}

bool WorkflowEntity::Serialize(const WorkflowEntity& entity, std::string& text) {
  try {
    Json::Value root(Json::objectValue);
    WorkflowEntityFill(entity, root);
    text = Json::writeString(Json::StreamWriterBuilder(), root);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<WorkflowEntity> WorkflowEntity::Deserialize(const std::string& text, bool& ok) {
  // Cleared first so that each early return and each caught exception reports failure; it turns
  // true only once the entity has been read.
  ok = false;
  // The JSON reader keeps stray bytes, but writing turns them into U+FFFD:
  // a workflow would not survive its own round trip, so it is refused here.
  if (!zevozo::StringUtils::isValidUTF8(text)) {
    RuvodiLog(kWorkflowEntityComponent, kLogError, "",
              "WorkflowEntity::Deserialize - the workflow text is not valid UTF-8");
    return nullptr;
  }
  try {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return nullptr;
    // The text "null" is accepted and gives an entity with its default values and ok true, while
    // "[1]" or "5" is refused.
    if (!root.isNull() && !root.isObject()) return nullptr;
    auto entity = WorkflowEntityRead(root);
    ok = true;
    return entity;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace zaruz::ruvodi::internal
