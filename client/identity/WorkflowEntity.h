#pragma once
// A web workflow as the services describe it: the JSON object that the
// workflow service and the identity service answer with, read and written in
// the library's own format.
//
// Writing (Serialize): the stream writer's defaults (members sorted by name,
// tab indentation). initialAuth goes out as a string holding its own JSON
// text, so it does not survive a write and a read; absent initialDimensions
// and an empty initialContent go out as null, absent min/max dimensions not at
// all; unauthenticatedEntryUrl is never written.
//
// Reading (Deserialize): the reader's defaults (comments allowed, text after
// the root ignored). Texts take numbers and booleans as their text and null as
// empty; an object or array where a text or chainedWorkflow belongs fails the
// whole read. An initialAuth or a dimension that cannot be read is dropped and
// the rest kept. A nested postAuthWorkflow is completed from its parent:
// empty type, id, instanceId, version and interceptUrl, the parent's
// dimensions where it has them, and its onAbort when the nested object names
// none. A nested workflow that cannot itself be read fails the whole read.

#include <memory>
#include <string>
#include <utility>

#include "client/identity/WorkflowDimensions.h"
#include "client/identity/WorkflowInitialAuth.h"

namespace zaruz::ruvodi::internal {

// Text forms "ABORT", "CONTINUE", "RETRY"; anything unrecognised is ABORT.
enum class WorkflowAbortAction : int { ABORT = 0, CONTINUE = 1, RETRY = 2 };

class WorkflowEntity {
 public:
  // Every member at its default: empty texts, not chained, ABORT, no parts.
  WorkflowEntity();
  WorkflowEntity(std::string type, std::string version, std::string id, std::string instanceId,
                 std::string entryUrl, std::string unauthenticatedEntryUrl, std::string interceptUrl,
                 bool chainedWorkflow, WorkflowAbortAction onAbort,
                 std::unique_ptr<WorkflowInitialAuth> initialAuth, std::string initialContent,
                 std::unique_ptr<WorkflowDimensions> minDimensions,
                 std::unique_ptr<WorkflowDimensions> maxDimensions,
                 std::unique_ptr<WorkflowDimensions> initialDimensions,
                 std::shared_ptr<WorkflowEntity> postAuthWorkflow);
  WorkflowEntity(const WorkflowEntity&) = delete;
  WorkflowEntity& operator=(const WorkflowEntity&) = delete;

  const std::string& GetType() const { return type_; }
  const std::string& GetVersion() const { return version_; }
  const std::string& GetId() const { return id_; }
  const std::string& GetInstanceId() const { return instanceId_; }
  const std::string& GetEntryUrl() const { return entryUrl_; }
  const std::string& GetUnauthenticatedEntryUrl() const { return unauthenticatedEntryUrl_; }
  const std::string& GetInterceptUrl() const { return interceptUrl_; }
  bool IsChainedWorkflow() const { return chainedWorkflow_; }
  WorkflowAbortAction GetOnAbort() const { return onAbort_; }
  const std::string& GetInitialContent() const { return initialContent_; }
  // Null when absent; owned by the entity.
  const WorkflowInitialAuth* GetInitialAuth() const { return initialAuth_.get(); }
  const WorkflowDimensions* GetMinDimensions() const { return minDimensions_.get(); }
  const WorkflowDimensions* GetMaxDimensions() const { return maxDimensions_.get(); }
  const WorkflowDimensions* GetInitialDimensions() const { return initialDimensions_.get(); }
  const std::shared_ptr<WorkflowEntity>& GetPostAuthWorkflow() const { return postAuthWorkflow_; }

  void SetEntryUrl(const std::string& entryUrl) { entryUrl_ = entryUrl; }
  // Null removes it.
  void SetInitialAuth(std::unique_ptr<WorkflowInitialAuth> initialAuth) { initialAuth_ = std::move(initialAuth); }

  // A jump URL can be made: entryUrl set and initialAuth with clientId and scope.
  bool HasInitialAuth() const;

  // The JSON text; false (text unchanged) only when writing throws.
  static bool Serialize(const WorkflowEntity& entity, std::string& text);
  // The entity, ok true; null and ok false when the text is not a workflow.
  static std::unique_ptr<WorkflowEntity> Deserialize(const std::string& text, bool& ok);

 private:
  std::string type_;
  std::string version_;
  std::string id_;
  std::string instanceId_;
  std::string entryUrl_;
  std::string unauthenticatedEntryUrl_;
  std::string interceptUrl_;
  bool chainedWorkflow_ = false;
  WorkflowAbortAction onAbort_ = WorkflowAbortAction::ABORT;
  std::unique_ptr<WorkflowInitialAuth> initialAuth_;
  std::string initialContent_;
  std::unique_ptr<WorkflowDimensions> minDimensions_;
  std::unique_ptr<WorkflowDimensions> maxDimensions_;
  std::unique_ptr<WorkflowDimensions> initialDimensions_;
  std::shared_ptr<WorkflowEntity> postAuthWorkflow_;
};

}  // namespace zaruz::ruvodi::internal
