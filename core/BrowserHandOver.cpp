#include "core/BrowserHandOver.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <vector>

#include "core/FileUtils.h"
#include "core/UrlSecrets.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"
#include "platform/FdIo.h"
#include "platform/PercentEncoding.h"

namespace zevozo {

namespace {

constexpr const char* kBrowserHandOverComponent = "BrowserHandOver";
constexpr const char* kBrowserHandOverPage = "open.html";

// The folders made, removed with their page at exit.
struct BrowserHandOverPages {
  std::mutex mutex;
  std::vector<std::string> folders;

  ~BrowserHandOverPages() { removeAll(); }
  void removeAll() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& folder : folders) {
      unlink((folder + "/" + kBrowserHandOverPage).c_str());
      rmdir(folder.c_str());
    }
    folders.clear();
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

}  // namespace

bool BrowserArgumentFor(const std::string& url, bool forConsoleUser, std::string* argument) {
  if (!argument) return false;
  if (!urlCarriesSecret(url)) {
    *argument = url;
    return true;
  }
  zzplatform::UserInfo user;
  if (forConsoleUser && !zzplatform::GetConsoleUser(&user)) {
    ZevozoLog(40, kBrowserHandOverComponent, "No page to open: nobody is logged in");
    return false;
  }
  const std::string base = BrowserHandOverBase(forConsoleUser);
  std::string folder = base + "/zz-open-XXXXXX";
  if (base.empty() || !mkdtemp(folder.data())) {
    ZevozoLog(40, kBrowserHandOverComponent, "No page to open: no private folder in %s",
              base.c_str());
    return false;
  }
  {
    BrowserHandOverPages& pages = BrowserHandOverMade();
    std::lock_guard<std::mutex> lock(pages.mutex);
    pages.folders.push_back(folder);
  }
  const std::string page = folder + "/" + kBrowserHandOverPage;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int fd = dir < 0 ? -1
                         : openat(dir, kBrowserHandOverPage,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && fchmod(fd, 0600) == 0 && fchmod(dir, 0700) == 0;
  // The page and its folder belong to whoever opens them, and to nobody else.
  if (ok && forConsoleUser)
    ok = fchown(fd, user.uid, user.gid) == 0 && fchown(dir, user.uid, user.gid) == 0;
  ok = ok && zzplatform::WriteAllToFd(fd, BrowserHandOverPageText(url));
  if (fd >= 0) close(fd);
  if (dir >= 0) close(dir);
  if (!ok) {
    ZevozoLog(40, kBrowserHandOverComponent, "No page to open: %s could not be written",
              page.c_str());
    return false;
  }
  *argument = BrowserHandOverFileUrl(page);
  return true;
}

void RemoveBrowserHandOverPages() { BrowserHandOverMade().removeAll(); }

}  // namespace zevozo
