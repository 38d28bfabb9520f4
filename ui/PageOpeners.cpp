#include "ui/PageOpeners.h"

#include <unistd.h>

#include "core/FileUtils.h"
#include "core/OpenURLInDefaultBrowser.h"

namespace zzui {

PageOpeners PageOpeners::system() {
  PageOpeners openers;
  openers.openUrl = [](const std::string& url) {
    return zevozo::OpenURLInDefaultBrowser(url, true);
  };
  openers.openFile = [](const std::string& path) {
    // The browser opener is the desktop's generic one: it hands a file to the
    // application registered for its type. The path is one argument, never
    // seen by a shell.
    const std::string program = zevozo::GetBrowserOpenerProgram();
    return zevozo::LaunchBrowserOpener(program, {program, path}, ::geteuid() == 0);
  };
  openers.ownFolders = [] {
    std::string logs;
    if (!FileUtils::getSpecialFolderPath(SpecialFolder::kUserLogs, logs))
      return std::vector<std::string>{};
    if (!logs.empty() && logs.back() != '/') logs += '/';
    return std::vector<std::string>{logs + "Zadarizizo/RUV"};
  };
  return openers;
}

}  // namespace zzui
