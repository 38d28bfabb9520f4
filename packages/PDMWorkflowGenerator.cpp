/*
 * Picks the ordered list of state numbers that a workflow position walks through for the
 * instance's mode.
 */
#include "packages/PDMWorkflowGenerator.h"

#include "packages/PDMInstance.h"

namespace zzpackages {

PDMWorkflowGenerator::PDMWorkflowGenerator()
    : tables_{{0, {0, 1, 2, 3, 6, 9, 10}},
              {1, {6, 8, 10}},
              {2, {1, 2, 3, 4, 6, 9, 10}},
              {3, {1, 2, 3, 4, 5, 6, 7, 9, 10}}} {}

bool PDMWorkflowGenerator::generateForMode(int32_t mode) {
  const auto found = tables_.find(mode);
  // An unknown mode still returns true, but its empty table puts a position at index 0 past the
  // end.
  table_ = found == tables_.end() ? std::vector<int32_t>() : found->second;
  return true;
}

bool PDMWorkflowGenerator::generate(const PDMInstance* instance) {
  if (!WorkflowGeneratorBase::generate(instance)) return false;
  return generateForMode(instance->initData().mode);
}

}  // namespace zzpackages
