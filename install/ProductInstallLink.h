#pragma once
// ProductInstallLink: the product install managers that the messaging
// wrapper's incoming messages reach. The managers a context owns attach
// themselves when made and detach before they are freed; a message is handed
// over under the link's lock, so a message arriving while the context tears
// down (the wrapper outlives the managers) finds nobody rather than a freed
// manager. The context's own pointers are not read from the wrapper's thread:
// the context sets and resets them without a lock.

#include <functional>
#include <mutex>

namespace zzapp {
class ApplicationContext;
class AsyncProductInstallManager;
class ProductInstallManager;
}  // namespace zzapp

namespace zzinstall {

class ProductInstallLink {
 public:
  // The one link of the process; each manager is kept with its context.
  static ProductInstallLink& instance();

  void attach(const zzapp::ApplicationContext* context, zzapp::ProductInstallManager* manager);
  void attach(const zzapp::ApplicationContext* context,
              zzapp::AsyncProductInstallManager* manager);
  // Waits for a message being handed to the manager; nothing reaches it after.
  void detach(zzapp::ProductInstallManager* manager);
  void detach(zzapp::AsyncProductInstallManager* manager);

  // Runs fn with the context's manager under the lock, or not at all.
  void withProductInstall(const zzapp::ApplicationContext* context,
                          const std::function<void(zzapp::ProductInstallManager&)>& fn);
  void withAsyncProductInstall(
      const zzapp::ApplicationContext* context,
      const std::function<void(zzapp::AsyncProductInstallManager&)>& fn);

 private:
  std::mutex mutex_;
  const zzapp::ApplicationContext* productInstallContext_ = nullptr;
  zzapp::ProductInstallManager* productInstall_ = nullptr;
  const zzapp::ApplicationContext* asyncContext_ = nullptr;
  zzapp::AsyncProductInstallManager* asyncProductInstall_ = nullptr;
};

}  // namespace zzinstall
