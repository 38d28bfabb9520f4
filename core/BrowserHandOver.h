#pragma once
// Handing a web address to a program that opens it for the user (the
// browser opener, a browser's desktop entry) without putting a secret on a
// command line: every local account can read the command line of every
// process (/proc/<pid>/cmdline), and sign-in addresses carry tokens, codes
// and sessions.
//
// An address without a secret (core/UrlSecrets.h urlCarriesSecret) is handed
// over as it is. One with a secret is written into a small page that sends
// the browser on to it at once (a refresh, a script and a link), in a new
// folder of its own (mode 0700, the page 0600) that belongs to the account
// that will open it; the program gets the page's file:// address, which holds
// nothing secret. The folder lies in the account's runtime folder
// ($XDG_RUNTIME_DIR) when the process runs as that account and has one, else
// in the temporary folder (special folder 18, under the root prefix). A page
// is removed once its lifetime is over (counted from the moment it is handed
// over, just before the opener starts; the browser has read it by then) or
// when the process ends, whichever comes first, so that an installer that is
// killed leaves no token on disk for long. Removal goes through the folder
// kept open since it was made: the page removed is that folder's, and the
// folder itself only while its name still leads to it, so that an account
// that moves the folder and puts a link in its place leads the removal
// nowhere else.

#include <string>

namespace zevozo {

// The argument to give the opening program for `url` (http or https).
// forConsoleUser: the caller runs as root and the program will run as the
// console user, who must own the page. False (logged, nothing made) when a
// page is needed and cannot be made.
bool BrowserArgumentFor(const std::string& url, bool forConsoleUser, std::string* argument);

// How long a page stays at most, unless set otherwise.
inline constexpr int kBrowserHandOverPageLifetimeMs = 30000;

// Removes every page this process made (also done at exit).
void RemoveBrowserHandOverPages();

// The lifetime of the pages made from now on; 0 or less: the default.
void SetBrowserHandOverPageLifetime(int milliseconds);

}  // namespace zevozo
