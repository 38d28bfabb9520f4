#pragma once
// VeviraWrapperHelper: the messaging wrapper library. Its destructor closes and
// unloads the library.

namespace zzapp {

class VeviraWrapperHelper {
 public:
  virtual ~VeviraWrapperHelper() = default;
  virtual bool initialize() = 0;
};

}  // namespace zzapp
