#pragma once
// WorkflowProgressRecord: minutes left (a range) and the overall percent, as
// the parent's view shows them. Wire form: three little-endian int32 (12 bytes).

#include <cstddef>
#include <cstdint>
#include <string>

namespace zzapp {

struct WorkflowProgressRecord {
  static constexpr size_t kWireSize = 12;

  int32_t minutesLeftMin = 0;
  int32_t minutesLeftMax = 0;
  int32_t progressPercent = 0;

  bool operator==(const WorkflowProgressRecord&) const = default;

  std::string toWire() const;
  // Reads the first 12 bytes; false, record untouched, for fewer.
  bool applyWire(const unsigned char* bytes, size_t length);
};

}  // namespace zzapp
