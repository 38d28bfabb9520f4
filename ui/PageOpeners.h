#pragma once
// PageOpeners: what the pages may have the desktop open for the user: a web
// page in the default browser, one of the installer's own files with the
// file's default application. The page message dispatcher decides whether a
// request is allowed (PageMessageDispatcher.h); these only carry it out.
//
// Every member may be called from any thread; an empty member refuses
// (answers false, or no folder).

#include <functional>
#include <string>
#include <vector>

namespace zzui {

struct PageOpeners {
  // Opens an http or https URL in the default browser, the product
  // parameters appended. True once the browser opener was started.
  std::function<bool(const std::string& url)> openUrl;
  // Opens a local file, given as a resolved absolute path, with the desktop's
  // default application for it. True once the opener was started.
  std::function<bool(const std::string& path)> openFile;
  // The folders whose files the pages may have opened.
  std::function<std::vector<std::string>()> ownFolders;

  // The desktop's openers (the framework's browser opener, run as the console
  // user from a root process) and the installer's log folder
  // (~/Library/Logs/Zadarizizo/RUV of the console user), the one folder whose
  // files a page offers to show.
  static PageOpeners system();
};

}  // namespace zzui
