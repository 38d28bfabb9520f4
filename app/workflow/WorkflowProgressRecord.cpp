/*
 * Converts the progress record to and from its wire form; toWire and applyWire must keep the same
 * field order, since the bytes carry no tags.
 */
#include "app/workflow/WorkflowProgressRecord.h"

namespace zzapp {

namespace {

void put(std::string& out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

int32_t get(const unsigned char* p) {
  uint32_t v = 0;
  // Starts with the highest byte, so 2C 01 00 00 reads as 300.
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

}  // namespace

std::string WorkflowProgressRecord::toWire() const {
  std::string out;
  put(out, minutesLeftMin);
  put(out, minutesLeftMax);
  put(out, progressPercent);
  return out;
}

bool WorkflowProgressRecord::applyWire(const unsigned char* bytes, size_t length) {
  if (!bytes || length < kWireSize) return false;
  minutesLeftMin = get(bytes);
  minutesLeftMax = get(bytes + 4);
  progressPercent = get(bytes + 8);
  return true;
}

}  // namespace zzapp
