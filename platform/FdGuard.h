#pragma once
// Owns one file descriptor and closes it when the guard goes. -1 means none.
// Header only; usable from any layer.

#include <unistd.h>

namespace zzplatform {

class FdGuard {
 public:
  explicit FdGuard(int fd = -1) : fd_(fd) {}
  ~FdGuard() { reset(); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;

  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // For functions that hand a new descriptor back through an int*: closes the
  // held one first.
  int* out() {
    reset();
    return &fd_;
  }

 private:
  int fd_;
};

}  // namespace zzplatform
