/*
 * Waits in one poll loop for inotify events of a folder and for a stop signal, and turns events
 * that bear the file's name into callbacks. The loop and its callbacks run on the thread that
 * called StartWatching. The mutex guards the two flags and is not held during a callback, so a
 * callback may itself stop the watch.
 */
#include "client/platform/RuvodiFileWatcher.h"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "client/platform/OSUtils.h"
#include "platform/PathText.h"

namespace zaruz::ruvodi::internal {

RuvodiFileWatcher::RuvodiFileWatcher(std::string path, ChangeCallback callback)
    : path_(std::move(path)), callback_(std::move(callback)), stopFd_(eventfd(0, EFD_CLOEXEC)) {}

RuvodiFileWatcher::~RuvodiFileWatcher() {
  StopWatching();
  stopFd_.reset();
}

bool RuvodiFileWatcher::IsRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void RuvodiFileWatcher::Notify(int status) {
  if (!callback_) return;
  if (status != 0) {
    callback_(status, "");
    return;
  }
  std::string content;
  if (OSUtils::ReadFile(path_, content)) {
    callback_(0, content);
  } else {
    callback_(2, "");
  }
}

void RuvodiFileWatcher::StartWatching() {
  {
    // A stop that came before the watch began still ends it: the owner may
    // stop a watcher whose thread has not reached this point yet.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
  }
  std::string folder = zzplatform::ParentPathOf(path_);
  std::string name = zzplatform::LastPathComponent(path_);
  // Non-blocking, so a read that finds no event returns and the loop goes back to a poll that also
  // sees the stop.
  int watchFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The folder is watched, not the file: a watch on the file would stay with the old inode when a
  // new file is moved over it, and could not be set before the file exists.
  if (watchFd < 0 || stopFd_.get() < 0 || name.empty() ||
      inotify_add_watch(watchFd, folder.c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR) < 0) {
    if (watchFd >= 0) ::close(watchFd);
    Notify(1);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
  }
  alignas(struct inotify_event) char buf[4096 + sizeof(struct inotify_event) + NAME_MAX + 1];
  bool stop = false;
  while (!stop) {
    struct pollfd fds[2] = {{watchFd, POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop is checked before the file events, so changes still queued at that moment are not
    // reported.
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      ssize_t r = ::read(stopFd_.get(), &count, sizeof count);
      (void)r;
      stop = true;
      break;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t len = ::read(watchFd, buf, sizeof buf);
    if (len <= 0) continue;
    for (char* p = buf; p < buf + len;) {
      auto* event = reinterpret_cast<struct inotify_event*>(p);
      // The name in the event is zero-terminated and may be padded with more zeros, which
      // event->len counts; comparing it as a C string ignores the padding.
      if (event->len > 0 && name == event->name) Notify(0);
      p += sizeof(struct inotify_event) + event->len;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  ::close(watchFd);
}

void RuvodiFileWatcher::StopWatching() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set before the descriptor is checked, so a later StartWatching returns even when there is no
  // event descriptor to write to.
  stopped_ = true;
  if (stopFd_.get() < 0) return;
  uint64_t one = 1;
  ssize_t r = ::write(stopFd_.get(), &one, sizeof one);
  (void)r;
}

}  // namespace zaruz::ruvodi::internal
