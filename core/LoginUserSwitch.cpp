#include "core/LoginUserSwitch.h"

std::recursive_mutex& LoginUserSwitch::lock() {
  // "SwitchToLoginUserCriticalSection": created on first use, kept for the life of the process.
  static std::recursive_mutex switchToLoginUserCriticalSection;
  return switchToLoginUserCriticalSection;
}

LoginUserSwitch::LoginUserSwitch() : guard_(lock()) {}

LoginUserSwitch::~LoginUserSwitch() = default;
