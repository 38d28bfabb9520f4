#pragma once
// PDMHandle: a client's handle on one package download (PDMInstance).
//
// Calling order: PDMLogger::setLogger, construct, fill a PDMInitData, init,
// start, poll getStatus / getError until the state is 2, 4 or 32 (64 or 128 in
// mode 3), destroy. Files stay where the workflow put them; in mode 0 the
// working folder goes with the handle.

#include <cstdint>
#include <memory>

#include "packages/PDMInstance.h"
#include "packages/PDMTypes.h"

namespace zzpackages {

class PDMHandle {
 public:
  PDMHandle();
  // Closes the instance: stops the download, joins the manager thread.
  ~PDMHandle();
  PDMHandle(const PDMHandle&) = delete;
  PDMHandle& operator=(const PDMHandle&) = delete;

  // 0, or -10 for invalid init data.
  int32_t init(const PDMInitData& data);
  // 0; -40 not initialised; 30 already running; -1 no manager thread.
  int32_t start();
  int32_t getStatus(PDMStatus& out) const;
  int32_t getError(PDMErrorInfo& out) const;
  // 0, or -40 when not initialised.
  int32_t cancel();
  // 0 pause, 1 resume (with the init data's proxy credentials), 2 stop.
  void handleClientAction(int32_t action);

  PDMInstance& instance() { return *instance_; }

 private:
  std::unique_ptr<PDMInstance> instance_;
};

}  // namespace zzpackages
