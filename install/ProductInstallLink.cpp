/*
 * Keeps two independent slots, one per manager kind, each pairing a manager with its context. One
 * mutex guards both slots. An attach overwrites its slot, a detach empties it, and the with-calls
 * run fn only if the caller's context matches.
 */
#include "install/ProductInstallLink.h"

namespace zzinstall {

ProductInstallLink& ProductInstallLink::instance() {
  static ProductInstallLink link;
  return link;
}

void ProductInstallLink::attach(const zzapp::ApplicationContext* context,
                                zzapp::ProductInstallManager* manager) {
  std::lock_guard<std::mutex> lock(mutex_);
  productInstallContext_ = context;
  productInstall_ = manager;
}

void ProductInstallLink::attach(const zzapp::ApplicationContext* context,
                                zzapp::AsyncProductInstallManager* manager) {
  std::lock_guard<std::mutex> lock(mutex_);
  asyncContext_ = context;
  asyncProductInstall_ = manager;
}

void ProductInstallLink::detach(zzapp::ProductInstallManager* manager) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A replaced manager must not empty its successor's slot: if A attaches and then B, A's detach
  // leaves B in place.
  if (productInstall_ != manager) return;
  productInstall_ = nullptr;
  productInstallContext_ = nullptr;
}

void ProductInstallLink::detach(zzapp::AsyncProductInstallManager* manager) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (asyncProductInstall_ != manager) return;
  asyncProductInstall_ = nullptr;
  asyncContext_ = nullptr;
}

void ProductInstallLink::withProductInstall(
    const zzapp::ApplicationContext* context,
    const std::function<void(zzapp::ProductInstallManager&)>& fn) {
  // Held until fn returns, which is what makes detach wait; fn must not call the link again, as
  // std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  if (productInstall_ && productInstallContext_ == context) fn(*productInstall_);
}

void ProductInstallLink::withAsyncProductInstall(
    const zzapp::ApplicationContext* context,
    const std::function<void(zzapp::AsyncProductInstallManager&)>& fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (asyncProductInstall_ && asyncContext_ == context) fn(*asyncProductInstall_);
}

}  // namespace zzinstall
