#pragma once
// Every well-known folder the installer touches (/Applications, /Library/...,
// /Users/Shared, /Volumes, /private/tmp, /tmp, home folders) keeps its usual
// name and layout under one root prefix: ZADARIZIZO_ROOT (default "/").
// Tests, the demo and CI always set it to a private folder.

#include <string>

namespace zzplatform {

// The root prefix without a trailing slash; "" when the root is "/".
// Read from ZADARIZIZO_ROOT on every call so that tests can change it.
std::string RootPrefix();

// Maps an absolute installer path ("/Applications/X.app") under the root
// prefix. A relative path or one already under the prefix is returned as is.
std::string UnderRoot(const std::string& path);

// The inverse of UnderRoot: the installer path of a real path under the root
// ("/Applications/X.app"); a path outside the root is returned as is.
std::string StripRoot(const std::string& realPath);

}  // namespace zzplatform
