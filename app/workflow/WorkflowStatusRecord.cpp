/*
 * Converts the status record to and from its fixed wire form and fills its two bounded text
 * fields. Integers are written and read byte by byte, so the result does not depend on the
 * machine's byte order, and the float travels as its 32-bit pattern. The error parameter has no
 * length field: it is whatever follows the fixed part.
 */
#include "app/workflow/WorkflowStatusRecord.h"

#include <algorithm>
#include <cstring>

namespace zzapp {

namespace {

// The unsigned copy keeps the shifts well defined for negative values; -2 becomes FE FF FF FF.
void putInt32(std::string& buffer, size_t offset, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) buffer[offset + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

int32_t getInt32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

void setText(char (&field)[WorkflowStatusRecord::kTextSize], const std::string& text) {
  // For 98 ASCII bytes followed by a three-byte character, n starts at 99, where text[99] is a
  // continuation byte; it steps back to 98, the lead byte, and stops, so 98 bytes are kept.
  size_t n = std::min(text.size(), WorkflowStatusRecord::kTextSize - 1);
  // Never end inside a multi-byte character: drop a cut lead byte and its
  // continuation bytes.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // Old bytes must not stay behind the terminator: the whole field is sent and compared, so
  // leftovers would make equal texts look changed.
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), n);
}

}  // namespace

void WorkflowStatusRecord::setErrorCodeText(const std::string& text) {
  setText(errorCodeText, text);
}

void WorkflowStatusRecord::setErrorDetails(const std::string& text) { setText(errorDetails, text); }

std::string WorkflowStatusRecord::toWire() const {
  std::string wire(kWireSize, '\0');
  putInt32(wire, 0, state);
  putInt32(wire, 4, uiAction);
  putInt32(wire, 8, installCommand);
  putInt32(wire, 12, errorCode);
  wire[16] = static_cast<char>(retryable);
  std::memcpy(&wire[17], errorCodeText, kTextSize);
  std::memcpy(&wire[117], errorDetails, kTextSize);
  wire[248] = static_cast<char>(quitRequested);
  wire[249] = static_cast<char>(quitConfirmationShown);
  wire[250] = static_cast<char>(zorUpdateAvailable);
  wire[251] = static_cast<char>(installHelperLaunched);
  uint32_t bits;
  // Copies the bit pattern, not the number: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
  std::memcpy(&bits, &progress, sizeof(bits));
  putInt32(wire, 252, static_cast<int32_t>(bits));
  putInt32(wire, 256, currentScreen);
  wire += errorParam;
  return wire;
}

bool WorkflowStatusRecord::applyWire(const unsigned char* bytes, size_t length) {
  if (!bytes || length < kWireSize) return false;
  state = getInt32(bytes + 0);
  uiAction = getInt32(bytes + 4);
  installCommand = getInt32(bytes + 8);
  errorCode = getInt32(bytes + 12);
  retryable = bytes[16];
  std::memcpy(errorCodeText, bytes + 17, kTextSize);
  std::memcpy(errorDetails, bytes + 117, kTextSize);
  errorCodeText[kTextSize - 1] = '\0';
  errorDetails[kTextSize - 1] = '\0';
  quitRequested = bytes[248];
  quitConfirmationShown = bytes[249];
  zorUpdateAvailable = bytes[250];
  installHelperLaunched = bytes[251];
  uint32_t bits = static_cast<uint32_t>(getInt32(bytes + 252));
  std::memcpy(&progress, &bits, sizeof(progress));
  currentScreen = getInt32(bytes + 256);
  // The length check at the top keeps this subtraction from wrapping; exactly 264 bytes give an
  // empty string.
  errorParam.assign(reinterpret_cast<const char*>(bytes) + kWireSize, length - kWireSize);
  return true;
}

}  // namespace zzapp
