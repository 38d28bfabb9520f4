#pragma once
// Follows one file and reports each change of it, with its new content, to a
// callback: the single-sign-on watcher follows the notification file in which
// the helper application announces sign-ins and sign-outs of other
// applications.
//
// The watch (StartWatching, on the calling thread until StopWatching): inotify
// on the folder that holds the file, for closed writes, moves and deletions;
// every event whose name is exactly the file's name calls Notify(0). A write
// may give more than one call. The statuses the callback gets:
//   0  the file changed and was read: its whole content
//   1  the watch could not be set up (reported once; the start returns)
//   2  the file changed but could not be read (deleted, ...): ""
// Stopping writes to an event descriptor the watch also waits on, so it ends
// at once from any thread. A stop is for good: after it, StartWatching
// returns at once, also when the stop came before the watch began.
// The owner must not destroy the watcher while a thread is in StartWatching.

#include <functional>
#include <mutex>
#include <string>

#include "platform/FdGuard.h"

namespace zaruz::ruvodi::internal {

class RuvodiFileWatcher {
 public:
  using ChangeCallback = std::function<void(int status, const std::string& content)>;

  RuvodiFileWatcher(std::string path, ChangeCallback callback);
  ~RuvodiFileWatcher();
  RuvodiFileWatcher(const RuvodiFileWatcher&) = delete;
  RuvodiFileWatcher& operator=(const RuvodiFileWatcher&) = delete;

  void StartWatching();
  void StopWatching();
  // Status 0: reads the file and reports (0, content) or (2, ""); any other
  // status is reported with "". Nothing without a callback.
  void Notify(int status);
  bool IsRunning() const;

 private:
  const std::string path_;
  const ChangeCallback callback_;
  mutable std::mutex mutex_;
  bool running_ = false;
  bool stopped_ = false;
  zzplatform::FdGuard stopFd_;
};

}  // namespace zaruz::ruvodi::internal
