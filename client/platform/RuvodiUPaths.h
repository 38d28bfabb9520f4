#pragma once
// Where the helper application and its notification files lie.
//
// The helper, in the maker's machine-wide support folder (OSUtils::
// GetLocalSupportFolder), first found of:
//   Dizov Ovovova Vazeda/Mosk/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper
//   Zevozo/Rerida/P7/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper
// The library hands the helper tokens and passwords and starts it, so a
// candidate counts only when it and every folder from the support folder down
// to it are no link, belong to root or this process's user, and are writable
// by no one else.

#include <string>
#include <vector>

namespace zaruz::ruvodi::internal {

// Whether the file at support + relative (the support folder ends in "/") and
// every folder from the support folder down to it are no link, belong to root
// or this process's user and are writable by no one else: what the library
// reads from the machine-wide support folder to decide where secrets go.
bool IsTrustedBelowSupportFolder(const std::string& support, const std::string& relative);

// 0 with the helper's full path, or 1 with an empty path.
int FindRuvodiUHelperPath(std::string& path);

// The notification-file candidates: "<user Application Support>/Zaruz/
// .varnosessionnotice" (the "Zaruz" folder made when missing), then the
// sandboxed flag file when it can be had. 1 with nothing added when the first
// cannot be formed.
int GetSSOFlagFilePaths(std::vector<std::string>& paths);

// Writes the text (a new file 0600, no link followed); 0, or 1 when the file
// cannot be opened or written.
int WriteStringToFile(const std::string& text, const std::string& path);

}  // namespace zaruz::ruvodi::internal
