#pragma once
// Opening a web page in the user's default browser. Only http and https URLs
// are opened: URLs can come from services and pages, and a file: or custom
// scheme would hand the desktop something other than a page to open.
//
// The URL goes to an opener program (default "xdg-open") as one argument of an
// argument vector, never through a shell; a URL that carries a secret goes as
// the file:// address of a private page that leads on to it
// (core/BrowserHandOver.h), so the secret is on no command line. A root process must not start the
// opener as root: it asks the launch function for a start as the console user,
// which the default launch function refuses; the process utilities install a
// launch function that can do it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zevozo {

constexpr const char* kDefaultBrowserOpener = "xdg-open";

// Starts `program` (looked up in PATH when it has no "/") with `args` as its
// argument vector (args[0] is the program's own name). asConsoleUser: the
// caller runs as root and the program must run as the console user. Returns
// whether the program was started.
using BrowserLaunchFunction = bool (*)(const std::string& program,
                                       const std::vector<std::string>& args, bool asConsoleUser);

// Empty URL: false, nothing logged. Not http or https: level 40, false. With
// addProductParameters, "mv=product" and "mv2=vivo" are appended first (before
// any "#" fragment; see StringUtils::appendQueryParameters). Then the opener is
// started with the URL (or its hand-over page) through the launch function:
// true when it was started (what the opener does with the URL is not
// examined), false otherwise (also when a needed page cannot be made).
bool OpenURLInDefaultBrowser(const std::string& url, bool addProductParameters);

// The URL's scheme (any case) is http or https, followed by "://".
bool IsWebURL(const std::string& url);

// The opener program; "" restores kDefaultBrowserOpener.
void SetBrowserOpenerProgram(const std::string& program);
std::string GetBrowserOpenerProgram();

// The launch function; null restores LaunchBrowserOpener.
void SetBrowserLaunchFunction(BrowserLaunchFunction launch);

// The default launch function: ProcessUtils::LaunchDetached. The opener runs
// detached (never waited for, never a zombie); with asConsoleUser a root process
// starts it as the console user and refuses when there is none.
bool LaunchBrowserOpener(const std::string& program, const std::vector<std::string>& args,
                         bool asConsoleUser);

// Test seam: how the effective user id is read (null restores geteuid).
void SetEffectiveUidFunctionForTesting(uid_t (*effectiveUid)());

}  // namespace zevozo
