/*
 * Answers questions about the machine for the installer and hands work to outside programs:
 * whether the temporary folder can be used, which platform code applies, what the client-info JSON
 * holds, and how a sign-in URL reaches a browser. The temporary-folder check first tries a real
 * write and falls back to the permission texts that the two permission getters read. Programs
 * start through the ProgramRunner passed in, or through one shared default when the caller passes
 * null. The browser hand-over reports each outcome to both ZozovWrapper and IngestWrapper and ends
 * in the default browser when the named one cannot be used.
 */
#include "app/ROZUtils.h"

#include <json/writer.h>
#include <sys/stat.h>

#include "app/IngestWrapper.h"
#include "app/ProgramRunner.h"
#include "app/WebSSOBrowser.h"
#include "app/ZozovWrapper.h"
#include "core/BrowserHandOver.h"
#include "core/FileUtils.h"
#include "core/LogRedaction.h"
#include "core/OSFacts.h"
#include "core/OpenURLInDefaultBrowser.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/RootPrefix.h"
#include "platform/ToolRunner.h"
#include "zz/InstallerVersion.h"

namespace zzapp {

namespace {

constexpr const char* kROZUtilsComponent = "ROZUtils";

// Built on first use and shared by every call that passes a null runner, so it lives until the
// process ends and callers own nothing.
ProgramRunner& defaultRunner() {
  static SystemProgramRunner runner;
  return runner;
}

// "/tmp//" becomes "/tmp". The size check keeps a lone "/" whole and makes an empty path safe for
// back().
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool tmpPath(std::string& out) {
  std::string path;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, path) || path.empty())
    return false;
  // The folder's own bits: a trailing slash would make lstat follow the link.
  out = withoutTrailingSlash(path);
  return true;
}

// "/private" has to go between the root prefix and the folder, so the prefix is stripped first and
// put back last: with the prefix "/r", "/r/tmp" becomes "/r/private/tmp".
bool privateTmpPath(std::string& out) {
  std::string tmp;
  if (!tmpPath(tmp)) return false;
  out = zzplatform::UnderRoot("/private" + zzplatform::StripRoot(tmp));
  return true;
}

}  // namespace

bool ROZUtils::getTmpDirectoryPermission(std::string& out) {
  std::string path;
  if (!tmpPath(path)) {
    AppLog(zevozo::kLogError, kROZUtilsComponent,
           "Inside getTmpDirectoryPermission. Error in fetching tmp path");
    return false;
  }
  if (!FileUtils::getPosixPermissions(path, out)) {
    AppLog(zevozo::kLogError, kROZUtilsComponent,
           "Inside getTmpDirectoryPermission. Error in fetching tmp permission");
    return false;
  }
  AppLog(zevozo::kLogInfo, kROZUtilsComponent,
         "Inside getTmpDirectoryPermission. Permission of /tmp is %s", out.c_str());
  return true;
}

bool ROZUtils::getPrivateTmpDirectoryPermission(std::string& out) {
  std::string path;
  if (!privateTmpPath(path)) {
    AppLog(zevozo::kLogError, kROZUtilsComponent,
           "Inside getPrivateTmpDirectoryPermission. Error in fetching privateTmp path");
    return false;
  }
  if (!FileUtils::getPosixPermissions(path, out)) {
    AppLog(zevozo::kLogError, kROZUtilsComponent,
           "Inside getPrivateTmpDirectoryPermission. Error in fetching privateTmp permission");
    return false;
  }
  AppLog(zevozo::kLogInfo, kROZUtilsComponent,
         "Inside getPrivateTmpDirectoryPermission. Permission of /private/tmp is %s", out.c_str());
  return true;
}

// Creating a directory is the proof; the permission texts count only when that fails. If the
// temporary path itself cannot be found, both texts stay empty and the answer is false.
bool ROZUtils::isTmpAccessible() {
  std::string tmp;
  if (tmpPath(tmp)) {
    std::string uuid;
    zevozo::StringUtils::generateUUIDString(uuid);
    // A fresh UUID as the name keeps the probe from colliding with an existing entry or with
    // another process probing at the same time.
    std::string probe = tmp + "/" + uuid;
    if (FileUtils::createDirectory(probe, false)) {
      // The result of the removal is ignored, since the creation has already settled the answer.
      FileUtils::deleteDirectory(probe, false, false, nullptr, false, false);
      return true;
    }
  }
  std::string tmpText;
  std::string privateText;
  getTmpDirectoryPermission(tmpText);
  std::string privatePath;
  struct stat st;
  // privateTmpPath must succeed before lstat reads the path. lstat looks at the entry itself, so a
  // link counts as present even if its target is gone.
  bool hasPrivate = privateTmpPath(privatePath) && lstat(privatePath.c_str(), &st) == 0;
  if (hasPrivate) {
    getPrivateTmpDirectoryPermission(privateText);
    // The modes are compared as decimal text, so only exact values match: 1023 is octal 1777 and
    // 493 is octal 755. Where /private/tmp exists, its 1023 counts only together with 493 on /tmp;
    // otherwise /tmp must itself read 1023.
    if (privateText == "1023" && tmpText == "493") return true;
  } else if (tmpText == "1023") {
    return true;
  }
  AppLog(zevozo::kLogInfo, kROZUtilsComponent,
         "Inside isTmpAccessible. /tmp(%s) & /private/tmp(%s) are inaccessible on the machine",
         tmpText.c_str(), privateText.c_str());
  return false;
}

// True means the program was started; it runs detached and its exit is not waited for.
bool ROZUtils::openActivityMonitor(ProgramRunner* runner) {
  std::string program = zzplatform::ToolPath("system-monitor", "gnome-system-monitor");
  bool started = (runner ? *runner : defaultRunner()).startDetached({program});
  if (!started)
    AppLog(zevozo::kLogWarn, kROZUtilsComponent, "Could not start the system monitor %s",
           program.c_str());
  return started;
}

std::string ROZUtils::getPlatformCode(int translationState) {
  return translationState == zevozo::kProcessTranslated ? "macarm64" : "osx10";
}

std::string ROZUtils::getPlatformCode() {
  // Every state other than kProcessTranslated gives "osx10", so starting from native makes that
  // the answer if the query leaves the state untouched.
  int state = zevozo::kProcessNative;
  zevozo::GetProcessTranslationState(state);
  return getPlatformCode(state);
}

std::string ROZUtils::getErrorSourceName(int code) {
  switch (code) {
    case 1:
      return "rez";
    case 2:
      return "bfim";
    case 3:
      return "roz";
    default:
      return "invalid";
  }
}

// Replaces whatever out held. The result carries the caller's bearer authorization, so treat it as
// a credential and keep it out of logs.
void ROZUtils::buildClientInfoJson(const ClientInfoInputs& inputs, Json::Value& out) {
  out = Json::Value(Json::objectValue);
  out["appid"] = "ZadarizizoInstaller";
  out["appver"] = ZZ_INSTALLER_VERSION;
  out["language"] = inputs.locale.substr(0, 2);
  // "en_US" gives language "en" and region "US". The size check matters because substr(3, 2)
  // throws on a text shorter than three characters, such as "en".
  out["region"] = inputs.locale.size() > 3 ? inputs.locale.substr(3, 2) : std::string();
  out["clientId"] = "ZqcosfpxibCzbukejaq_z7_9";
  out["accessToken"] = inputs.bearerAuthorization;
  // A JSON string, not a boolean.
  out["cookiesEnabled"] = "true";
  out["appType"] = "desktop";
  if (inputs.stageEnvironment) out["env"] = "stage";
}

std::string ROZUtils::getClientInfoJsonString(const Json::Value& info) {
  // FastWriter puts the whole object on one line and ends it with a newline, which is part of the
  // returned text.
  return Json::FastWriter().write(info);
}

// Returns true on every path, the fallbacks included, so the result does not tell which browser
// was used; the events do.
bool openUrlInExternalBrowser(const std::string& browser, const std::string& url,
                              ProgramRunner* runner) {
  static const char* kComponentOpen = "openUrlInExternalBrowser";
  ParamMap zozovParams = {{"webSSOBrowser", browser}};
  ParamMap ingestParams = {{"consumer.name", browser}};
  WebSSOBrowser named(browser);
  std::string applicationName;
  if (!named.getApplicationName(applicationName)) {
    ZozovWrapper::getInstance()->sendServiceEventWithParams("zov-webSSO-openBrowser-unidentified",
                                                           zozovParams);
    IngestWrapper::getInstance()->sendEvent("", "SSO", "render", "system-browser",
                                            "default-system-browser", ingestParams);
    AppLog(zevozo::kLogInfo, kComponentOpen,
           "Browser %s unidentified. Opening URL in default browser", browser.c_str());
    zevozo::OpenURLInDefaultBrowser(url, false);
    return true;
  }

  std::string launcher = zzplatform::ToolPath("gio", "/usr/bin/gio");
  std::string reason;
  std::string entry;
  bool installed = named.isBrowserInstalled(reason, &entry);
  // For the log only: the sign-in URL's query carries its tokens.
  std::string command = launcher + " launch \"" + (installed ? entry : applicationName) +
                        "\" \"" + zevozo::redactUrlForLog(url) + "\"";
  AppLog(zevozo::kLogInfo, kComponentOpen, "Browser identified. Command is %s", command.c_str());
  // Stays -1 when the launcher is never run, so the failure log shows -1 for a browser that is not
  // installed and the launcher's own code, say 2, when it ran and failed.
  int64_t status = -1;
  // A sign-in address carries its session: handed over as a private page, so
  // that it is on no command line.
  std::string argument;
  // The order matters: entry is used only once the browser is known to be installed, and the
  // launcher runs only after argument has been filled. The call blocks until the launcher exits.
  bool ran = installed && zevozo::BrowserArgumentFor(url, false, &argument) &&
             (runner ? *runner : defaultRunner()).runAndWait({launcher, "launch", entry, argument},
                                                             &status);
  if (ran && status == 0) {
    ZozovWrapper::getInstance()->sendServiceEventWithParams("zov-webSSO-openBrowser-success",
                                                           zozovParams);
    IngestWrapper::getInstance()->sendEvent("", "SSO", "render", "system-browser", "browser",
                                            ingestParams);
    return true;
  }
  ZozovWrapper::getInstance()->sendServiceEventWithParams("zov-webSSO-openBrowser-fallback",
                                                         zozovParams);
  IngestWrapper::getInstance()->sendEvent("", "SSO", "render", "system-browser",
                                          "system-browser", ingestParams);
  AppLog(zevozo::kLogError, kComponentOpen,
         "Command %s failed with return code %d. Opening URL in default browser", command.c_str(),
         static_cast<int>(status));
  zevozo::OpenURLInDefaultBrowser(url, false);
  return true;
}

}  // namespace zzapp
