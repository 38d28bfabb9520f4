#pragma once
// ROZUtils: small platform helpers of the installer: whether the temporary
// folder is usable, the system monitor, the platform code of the package
// queries, the analytics names of error sources and the client information
// handed to the web pages. Log component "ROZUtils". Stateless.

#include <json/value.h>

#include <string>

namespace zzapp {

class ProgramRunner;

// What the client information is made of (the application context supplies
// it and caches the result for the run).
struct ClientInfoInputs {
  std::string locale;               // e.g. "en_US"
  std::string bearerAuthorization;  // "Bearer <token>" or ""
  bool stageEnvironment = false;
};

class ROZUtils {
 public:
  ROZUtils() = delete;

  // Permission bits of <root>/tmp (a link's own bits) as decimal text.
  static bool getTmpDirectoryPermission(std::string& out);
  // The same for <root>/private/tmp.
  static bool getPrivateTmpDirectoryPermission(std::string& out);
  // True when a test folder can be made in <root>/tmp (it is removed again).
  // Otherwise true only when the permission texts are "1023" for
  // <root>/private/tmp and "493" for <root>/tmp or, where <root>/private/tmp
  // does not exist, "1023" for <root>/tmp.
  static bool isTmpAccessible();

  // Starts the system monitor (the setting ZADARIZIZO_TOOL_SYSTEM_MONITOR,
  // default "gnome-system-monitor") detached; true once it runs.
  static bool openActivityMonitor(ProgramRunner* runner = nullptr);

  // "macarm64" for a process translated on Apple silicon (translation state
  // 2), else "osx10".
  static std::string getPlatformCode(int translationState);
  // The same for this process (GetProcessTranslationState, core/OSFacts.h).
  static std::string getPlatformCode();
  // 1 "rez", 2 "bfim", 3 "roz", else "invalid".
  static std::string getErrorSourceName(int code);

  // The client-information object (every value a string; "env": "stage" only
  // on stage).
  static void buildClientInfoJson(const ClientInfoInputs& inputs, Json::Value& out);
  // Compact JSON with a line feed at the end.
  static std::string getClientInfoJsonString(const Json::Value& info);
};

// Opens the URL in the named external browser (see WebSSOBrowser.h), or in
// the default browser when the browser is not supported or cannot be started.
// The URL reaches the launcher as one argument of an argument vector. Sends
// the "zov-webSSO-openBrowser-*" analytics. Always true. The launcher is the
// setting ZADARIZIZO_TOOL_GIO (default /usr/bin/gio): "launch", the desktop
// entry, the URL.
bool openUrlInExternalBrowser(const std::string& browser, const std::string& url,
                              ProgramRunner* runner = nullptr);

}  // namespace zzapp
