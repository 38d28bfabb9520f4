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
// in the temporary folder (special folder 18, under the root prefix). Pages
// are removed when the process ends, by which time the browser has long
// read them.

#include <string>

namespace zevozo {

// The argument to give the opening program for `url` (http or https).
// forConsoleUser: the caller runs as root and the program will run as the
// console user, who must own the page. False (logged, nothing made) when a
// page is needed and cannot be made.
bool BrowserArgumentFor(const std::string& url, bool forConsoleUser, std::string* argument);

// Removes every page this process made (also done at exit).
void RemoveBrowserHandOverPages();

}  // namespace zevozo
