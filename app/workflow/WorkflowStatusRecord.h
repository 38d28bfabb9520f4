#pragma once
// WorkflowStatusRecord: the workflow status that the parent and the elevated
// child keep in step (state, pending UI action, install command, error, flags,
// progress, current screen).
//
// Wire form (little-endian, built field by field into a zeroed buffer; the
// in-memory layout is never copied):
//   0 state, 4 uiAction, 8 installCommand, 12 errorCode (int32)
//   16 retryable (byte), 17 errorCodeText[100], 117 errorDetails[100]
//   217..247 zero (errorParam travels after the record)
//   248 quitRequested, 249 quitConfirmationShown, 250 zorUpdateAvailable,
//   251 installHelperLaunched (bytes), 252 progress (float32),
//   256 currentScreen (int32), 260..263 zero,
//   then the UTF-8 bytes of errorParam (no terminator).

#include <cstddef>
#include <cstdint>
#include <string>

namespace zzapp {

// installCommand values
enum InstallCommand {
  kInstallCommandNone = 0,
  kInstallCommandDownloadRunning = 1,
  kInstallCommandPause = 2,
  kInstallCommandResume = 3,
  kInstallCommandCancel = 4,
  kInstallCommandRetry = 5,
  kInstallCommandDownloadFinished = 6,
};

struct WorkflowStatusRecord {
  static constexpr size_t kWireSize = 264;
  static constexpr size_t kTextSize = 100;  // 99 bytes of text and the terminator

  int32_t state = 0;
  int32_t uiAction = 0;
  int32_t installCommand = kInstallCommandNone;
  int32_t errorCode = 0;
  uint8_t retryable = 1;
  char errorCodeText[kTextSize] = {};
  char errorDetails[kTextSize] = {};
  std::string errorParam;
  uint8_t quitRequested = 0;
  uint8_t quitConfirmationShown = 0;
  uint8_t zorUpdateAvailable = 1;
  uint8_t installHelperLaunched = 1;
  float progress = 0.0f;
  int32_t currentScreen = 0;

  // Store at most 99 bytes, cut before a split UTF-8 sequence; the rest of
  // the field is zeroed.
  void setErrorCodeText(const std::string& text);
  void setErrorDetails(const std::string& text);

  // The 264 record bytes followed by errorParam.
  std::string toWire() const;
  // Applies received wire bytes: bytes 0..216, 248..255, currentScreen and
  // errorParam (the bytes after 264; none: empty). The two texts are always
  // left terminated. False, record untouched, for fewer than 264 bytes.
  bool applyWire(const unsigned char* bytes, size_t length);
};

}  // namespace zzapp
