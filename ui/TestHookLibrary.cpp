/*
 * Decides whether the test hook library may be loaded, from the kind of run and from the owner and
 * permission bits of the file and its folder.
 */
#include "ui/TestHookLibrary.h"

#include <sys/stat.h>

namespace zzui {

namespace {

bool ownedAndClosed(const struct stat& st, uid_t user) {
  return (st.st_uid == 0 || st.st_uid == user) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool IsTestHookRequested(bool testWorkflow, const zevozo::CommandLineParser& commandLine) {
  return testWorkflow || commandLine.isOptionPresent("test");
}

bool IsTestHookLibraryTrusted(const std::string& path, bool testRun, uid_t user) {
  if (!testRun || path.empty() || path.front() != '/') return false;
  struct stat file {};
  // lstat does not follow a link at the path's end, so a link fails S_ISREG; the folder is read
  // with stat, which does.
  if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
  if (!ownedAndClosed(file, user)) return false;
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return false;
  return ownedAndClosed(dir, user);
}

}  // namespace zzui
