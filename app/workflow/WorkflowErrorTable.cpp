/*
 * Maps a numeric workflow error to the translation keys of its dialog, and an error source to its
 * display letter. Both functions are pure switches without shared state, so they can be called
 * from any thread.
 */
#include "app/workflow/WorkflowErrorTable.h"

namespace zzapp {

namespace {

constexpr const char* kGenericTitle = "dud.error.info.generic.title";

}  // namespace

// Fills the text keys and the decimal code; source and dialogParam keep the struct's defaults for
// the caller to change. For example, 81 gives codeText "81", its own title and two fixes, while 23
// gives a message with an empty title and no fixes.
ErrorDialogKeys WorkflowErrorTable::lookup(int code) {
  ErrorDialogKeys keys;
  keys.codeText = std::to_string(code);
  // Writes all three fields, so a row that names no title or fixes leaves them empty. It captures
  // keys by reference and must not outlive this call.
  auto set = [&keys](const char* message, const char* title = "",
                     std::vector<std::string> fixes = {}) {
    keys.messageKey = message;
    keys.titleKey = title;
    keys.fixes = std::move(fixes);
  };
  switch (code) {
    case 1:
      set("dud.error.init.generic", kGenericTitle);
      break;
    // Codes that share a row show the same text but stay distinguishable through codeText: 72 and
    // 203 have one message key, with "72" and "203" beside it.
    case 4:
    case 72:
    case 73:
    case 203:
    case 214:
      set("dud.error.download.failedVEZ");
      break;
    case 21:
      set("dud.error.init.compatibility.generic");
      break;
    case 22:
      set("dud.error.init.caseSensitiveVolume");
      break;
    case 23:
      set("dud.error.install.lowDiskSpace");
      break;
    case 24:
      set("dud.error.install.adminPrivilege");
      break;
    case 25:
      set("dud.error.install.invalidArchitecture.mac", "dud.error.product.noProgress.title");
      break;
    case 41:
    case 47:
      set("dud.error.install.fileAccess");
      break;
    case 42:
    case 45:
    case 46:
    case 48:
    case 49:
      set("dud.error.install.fileExtraction", kGenericTitle,
          {"disableAntivirus", "quitAndRestart"});
      break;
    case 43:
      set("dud.error.install.fileCopy");
      break;
    case 44:
      set("dud.error.install.fileCreate");
      break;
    case 50:
    case 61:
    case 62:
    case 63:
    case 64:
      set("dud.error.install.fileBackup", kGenericTitle);
      break;
    case 71:
      set("dud.error.init.networkPath");
      break;
    case 81:
      set("dud.error.init.anotherInstallerRunning", "dud.error.anotherInstallerRunning.title",
          {"mac.openActivityMonitor", "restartMachine"});
      break;
    case 82:
    case 83:
      set("dud.error.install.vudRunning");
      break;
    case 84:
    case 85:
      set("dud.error.install.notifierRunning");
      break;
    case 86:
      set("dud.error.install.zorRunning");
      break;
    case 87:
      set("dud.error.init.anotherMSIRunning", "dud.error.init.anotherMSIRunning.title",
          {"mac.openActivityMonitor", "restartMachine"});
      break;
    case 88:
      set("dud.error.install.browserPluginLoaded");
      break;
    case 201:
      set("dud.error.install.downloadStatus", kGenericTitle);
      break;
    case 202:
      set("dud.error.download.extraction");
      break;
    case 204:
      set("dud.error.download.fileAccess");
      break;
    case 205:
      set("dud.error.download.validation");
      break;
    // Leaving without set keeps message, title and fixes empty, so the caller has to supply the
    // keys before showing a dialog.
    case 206:
      break;  // the network state picks the keys
    case 207:
      set("dud.error.download.serverUnresponsive");
      break;
    case 208:
      set("dud.error.download.lowDiskSpace");
      break;
    case 209:
      set("dud.error.download.permision");
      break;
    case 210:
    case 211:
    case 213:
      set("dud.error.download.generic");
      break;
    case 212:
      set("dud.error.download.proxy");
      break;
    // A code without a row, such as 65, still gets a dialog, and its number remains in codeText.
    default:
      set("dud.error.generic");
      break;
  }
  return keys;
}

// kErrorSourceNone has no case of its own and ends in the default, which gives no letter.
std::string WorkflowErrorTable::sourcePrefix(int source) {
  switch (source) {
    case kErrorSourceLibrary:
      return "P";
    case kErrorSourceHelper:
      return "C";
    case kErrorSourceInstaller:
      return "K";
    default:
      return "";
  }
}

}  // namespace zzapp
