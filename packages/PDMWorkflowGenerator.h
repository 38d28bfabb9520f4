#pragma once
// The state tables of the package workflow, one per operation mode.

#include <cstdint>
#include <map>
#include <vector>

namespace zzpackages {

class PDMInstance;

// The workflow's state numbers.
enum PDMWorkflowState : int32_t {
  DOWNLOAD_ASSET_MANIFEST = 0,
  PARSE_ASSET_MANIFEST = 1,
  DOWNLOAD_ASSET_VALIDATION = 2,
  PARSE_ASSET_VALIDATION = 3,
  CHECK_ASSET_DOWNLOADED = 4,
  START_OVERLAPPED_EXTRACTION = 5,
  DOWNLOAD_ASSET = 6,
  WAIT_OVERLAPPED_EXTRACTION = 7,
  VALIDATE_ASSET_SIGNATURE = 8,
  EXECUTE_ASSET_ACTIONS = 9,
  END = 10,
};

class WorkflowGeneratorBase {
 public:
  virtual ~WorkflowGeneratorBase() = default;
  // True when an instance is given.
  virtual bool generate(const PDMInstance* instance) { return instance != nullptr; }
  const std::vector<int32_t>& table() const { return table_; }

 protected:
  std::vector<int32_t> table_;
};

class PDMWorkflowGenerator : public WorkflowGeneratorBase {
 public:
  PDMWorkflowGenerator();
  // The table of `mode` becomes the current one (an unknown mode: empty).
  bool generate(const PDMInstance* instance) override;
  bool generateForMode(int32_t mode);

 private:
  std::map<int32_t, std::vector<int32_t>> tables_;
};

// The instance's place in its table; moved only by advance(), never reset.
struct PDMWorkflowPosition {
  uint32_t index = 0;
  bool atEnd(const PDMWorkflowGenerator& generator) const {
    return index >= generator.table().size();
  }
  // 1 past the end, else 0 with the state number.
  int currentState(const PDMWorkflowGenerator& generator, int32_t& state) const {
    if (atEnd(generator)) return 1;
    state = generator.table()[index];
    return 0;
  }
  void advance() { ++index; }
};

}  // namespace zzpackages
