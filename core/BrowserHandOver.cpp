#include "core/BrowserHandOver.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/FileUtils.h"
#include "core/RunLeftovers.h"
#include "core/UrlSecrets.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"
#include "platform/FdIo.h"
#include "platform/PercentEncoding.h"

namespace zevozo {

namespace {

constexpr const char* kBrowserHandOverComponent = "BrowserHandOver";
constexpr const char* kBrowserHandOverPage = "open.html";

int g_pageLifetimeMs = kBrowserHandOverPageLifetimeMs;

// One page made: its folder kept open, so that what is removed is that
// folder's page wherever the folder was moved, and the folder's name in the
// folder it was made in, so that the folder itself is removed only while
// that name still leads to it.
struct BrowserHandOverPage {
  int baseFd = -1;
  int folderFd = -1;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  std::chrono::steady_clock::time_point removeAt;
};

void BrowserHandOverRemove(BrowserHandOverPage& page) {
  ForgetRunLeftoverFolder(page.folderFd);
  unlinkat(page.folderFd, kBrowserHandOverPage, 0);
  struct stat st {};
  if (fstatat(page.baseFd, page.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode) && st.st_dev == page.device && st.st_ino == page.inode) {
    unlinkat(page.baseFd, page.name.c_str(), AT_REMOVEDIR);
  }
  close(page.folderFd);
  close(page.baseFd);
}

// The pages made, each removed once its time is over (by a thread of its
// own, so that a process that is killed later leaves none) or at exit.
struct BrowserHandOverPages {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<BrowserHandOverPage> pages;
  std::thread remover;
  bool stopping = false;

  ~BrowserHandOverPages() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (remover.joinable()) remover.join();
    removeAll();
  }

  void add(BrowserHandOverPage page) {
    std::lock_guard<std::mutex> lock(mutex);
    pages.push_back(std::move(page));
    if (!remover.joinable() && !stopping) {
      try {
        remover = std::thread([this] { removeWhenDue(); });
      } catch (const std::system_error&) {
        // Without the thread the pages still go at exit.
      }
    }
    changed.notify_all();
  }

  void removeWhenDue() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      const auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      for (auto it = pages.begin(); it != pages.end();) {
        if (it->removeAt <= now) {
          BrowserHandOverRemove(*it);
          it = pages.erase(it);
        } else {
          next = std::min(next, it->removeAt);
          ++it;
        }
      }
      if (next == std::chrono::steady_clock::time_point::max()) {
        changed.wait(lock);
      } else {
        changed.wait_until(lock, next);
      }
    }
  }

  void removeAll() {
    std::lock_guard<std::mutex> lock(mutex);
    for (BrowserHandOverPage& page : pages) BrowserHandOverRemove(page);
    pages.clear();
  }
};

BrowserHandOverPages& BrowserHandOverMade() {
  static BrowserHandOverPages pages;
  return pages;
}

// Every byte that could end an attribute or a script string, or is no
// printable ASCII, as a percent escape: the address means the same to the
// browser and can then be written into the page as it stands.
std::string BrowserHandOverSafeUrl(const std::string& url) {
  std::string out;
  for (char c : url) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || std::string("\"'<>\\`^{}|").find(c) != std::string::npos) {
      zzplatform::AppendPercentEscape(out, u);
    } else {
      out += c;
    }
  }
  return out;
}

// A path as a file:// address: every byte but the unreserved ones and "/"
// escaped.
std::string BrowserHandOverFileUrl(const std::string& path) {
  return "file://" + zzplatform::PercentEncoded(path, "/");
}

std::string BrowserHandOverPageText(const std::string& url) {
  const std::string safe = BrowserHandOverSafeUrl(url);
  std::string attribute;
  for (char c : safe) attribute += c == '&' ? std::string("&amp;") : std::string(1, c);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         attribute +
         "\">\n<title>Zadarizizo</title></head>\n"
         "<body><script>window.location.replace(\"" +
         safe + "\");</script>\n<a href=\"" + attribute + "\">Continue</a></body></html>\n";
}

// The folder new page folders go into, for an account that is this process's.
std::string BrowserHandOverBase(bool forConsoleUser) {
  if (!forConsoleUser) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid() && (st.st_mode & 0077) == 0)
      return runtime;
  }
  std::string tmp;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, tmp)) return "";
  return tmp;
}

int BrowserHandOverPageLifetime() {
  std::lock_guard<std::mutex> lock(BrowserHandOverMade().mutex);
  return g_pageLifetimeMs;
}

}  // namespace

bool BrowserArgumentFor(const std::string& url, bool forConsoleUser, std::string* argument) {
  if (!argument) return false;
  if (!urlCarriesSecret(url)) {
    *argument = url;
    return true;
  }
  zzplatform::UserInfo user;
  if (forConsoleUser && !zzplatform::GetConsoleUser(&user)) {
    ZevozoLog(kLogWarn, kBrowserHandOverComponent, "No page to open: nobody is logged in");
    return false;
  }
  const std::string base = BrowserHandOverBase(forConsoleUser);
  std::string folder = base + "/zz-open-XXXXXX";
  if (base.empty() || !mkdtemp(folder.data())) {
    ZevozoLog(kLogWarn, kBrowserHandOverComponent, "No page to open: no private folder in %s",
              base.c_str());
    return false;
  }
  BrowserHandOverPage made;
  made.name = folder.substr(base.size() + 1);
  made.baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  made.folderFd = made.baseFd < 0 ? -1
                                  : openat(made.baseFd, made.name.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (made.folderFd < 0 || fstat(made.folderFd, &st) != 0) {
    if (made.folderFd >= 0) close(made.folderFd);
    if (made.baseFd >= 0) close(made.baseFd);
    rmdir(folder.c_str());
    ZevozoLog(kLogWarn, kBrowserHandOverComponent, "No page to open: %s could not be opened",
              folder.c_str());
    return false;
  }
  made.device = st.st_dev;
  made.inode = st.st_ino;
  made.removeAt = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(BrowserHandOverPageLifetime());
  const int dir = made.folderFd;
  const std::string page = folder + "/" + kBrowserHandOverPage;
  const int fd = openat(dir, kBrowserHandOverPage,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && fchmod(fd, 0600) == 0 && fchmod(dir, 0700) == 0;
  // The page and its folder belong to whoever opens them, and to nobody else.
  if (ok && forConsoleUser)
    ok = fchown(fd, user.uid, user.gid) == 0 && fchown(dir, user.uid, user.gid) == 0;
  ok = ok && zzplatform::WriteAllToFd(fd, BrowserHandOverPageText(url));
  if (fd >= 0) close(fd);
  // Kept, even when it failed, so that what was made goes, also when the run
  // is stopped by a signal before the page's time is over.
  RegisterRunLeftoverFolder(made.baseFd, made.name, made.folderFd, kBrowserHandOverPage, made.device, made.inode);
  BrowserHandOverMade().add(std::move(made));
  if (!ok) {
    ZevozoLog(kLogWarn, kBrowserHandOverComponent, "No page to open: %s could not be written",
              page.c_str());
    return false;
  }
  *argument = BrowserHandOverFileUrl(page);
  return true;
}

void RemoveBrowserHandOverPages() { BrowserHandOverMade().removeAll(); }

void SetBrowserHandOverPageLifetime(int milliseconds) {
  std::lock_guard<std::mutex> lock(BrowserHandOverMade().mutex);
  g_pageLifetimeMs = milliseconds > 0 ? milliseconds : kBrowserHandOverPageLifetimeMs;
}

}  // namespace zevozo
