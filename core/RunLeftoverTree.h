#pragma once
// A private folder this process made in a shared temporary folder, registered
// with the run leftovers (core/RunLeftovers.h) as a tree from adopt() until
// forget(): a stop by SIGTERM, SIGINT or SIGHUP, or exit() before the owner's
// own removal, takes it away with everything in it. The owner removes it
// itself on the normal road, after forget() (the destructor forgets as well).
// Thread-safe as RunLeftovers.h; an object is used by one owner at a time.

#include <string>

namespace zevozo {

class RunLeftoverTree {
 public:
  RunLeftoverTree() = default;
  ~RunLeftoverTree();
  RunLeftoverTree(const RunLeftoverTree&) = delete;
  RunLeftoverTree& operator=(const RunLeftoverTree&) = delete;

  // path: a folder just made, as "<parent>/<name>". False when it cannot be
  // opened (nothing is registered; the owner's removal still takes it away).
  // A second adopt forgets the first folder.
  bool adopt(const std::string& path);
  void forget();

 private:
  int baseFd_ = -1;
  int folderFd_ = -1;
};

}  // namespace zevozo
