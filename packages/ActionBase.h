#pragma once
// ActionBase: one action of an asset (today only "extract"), read from its
// `action` element: sequence number (orders the asset's actions) and action
// data (key/value pairs, read but used by no action yet).

#include <cstdint>
#include <map>
#include <string>

namespace zzpackages {

class AssetBase;

enum ActionKind : int32_t { ACTION_KIND_NONE = 0, ACTION_KIND_EXTRACT = 1 };

// Results of execute and of AssetBase::executeActions.
enum ActionResult : int32_t { ACTION_DONE = 0, ACTION_PENDING = 1, ACTION_FAILED = 2 };

class ActionBase {
 public:
  virtual ~ActionBase() = default;
  virtual bool initialize(const std::string& actionXml);
  virtual int32_t execute(AssetBase* asset) = 0;
  // No action sets a result; always null.
  virtual const void* getResult() const { return result_; }
  virtual int32_t getSequenceNumber() const { return sequenceNumber_; }

  int32_t kind() const { return kind_; }
  const std::multimap<std::string, std::string>& actionData() const { return data_; }

 protected:
  explicit ActionBase(int32_t kind) : kind_(kind) {}

 private:
  int32_t sequenceNumber_ = 0;
  std::multimap<std::string, std::string> data_;
  const void* result_ = nullptr;
  int32_t kind_;
};

}  // namespace zzpackages
