#pragma once
// Owns one file descriptor and closes it when the guard goes. -1 means none.
// Movable, not copyable. Header only; usable from any layer.

#include <unistd.h>

namespace zzplatform {

class FdGuard {
 public:
  explicit FdGuard(int fd = -1) : fd_(fd) {}
  ~FdGuard() { reset(); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  FdGuard(FdGuard&& other) noexcept : fd_(other.release()) {}
  FdGuard& operator=(FdGuard&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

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
  // Closes now, for callers that must know whether the close went through
  // (a write may report its failure only there): true when nothing was held
  // or the close succeeded. The guard holds nothing afterwards either way,
  // because Linux frees the number even when close reports an error; closing
  // it again could close a descriptor another thread has opened since.
  bool close() {
    const int fd = release();
    return fd == -1 || ::close(fd) == 0;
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
