#pragma once
// WorkflowStateTable: the names of the workflow states and screens, as log
// lines and analytics show them. Built once, read-only afterwards: safe from
// any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zzapp {

class WorkflowStateTable {
 public:
  WorkflowStateTable() = delete;

  // Every state of the table, in table order (STATE_NONE first).
  static const std::vector<int32_t>& states();
  static const std::map<int32_t, std::string>& stateNames();
  static const std::map<int32_t, std::string>& screenNames();

  // The name of a state or screen; an unknown code gives its hexadecimal
  // (state) or decimal (screen) text in angle brackets, e.g. "<0x1000>".
  static std::string stateName(int32_t state);
  static std::string screenName(int32_t screen);

  // True for a code of the table.
  static bool isKnownState(int32_t state);
};

}  // namespace zzapp
