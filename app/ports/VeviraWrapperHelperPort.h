#pragma once
// VeviraWrapperHelper: the messaging wrapper library. Its destructor closes and
// unloads the library.

#include <string>

namespace zzapp {

class VeviraWrapperHelper {
 public:
  virtual ~VeviraWrapperHelper() = default;
  virtual bool initialize() = 0;
  // One message to the apps logic; needs a successful initialize. Any thread.
  virtual void sendMessage(const std::string& /*name*/, const std::string& /*data*/) {}
};

}  // namespace zzapp
