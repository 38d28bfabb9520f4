#pragma once
// The running system's version in the numbering that the product
// compatibility checks compare ("14.2.1"), in this order:
//   1. ZADARIZIZO_OS_VERSION when set and non-empty;
//   2. "ProductVersion" of <root>/System/Library/CoreServices/SystemVersion.plist;
//   3. the kernel release (uname), for example "6.1.0-18-amd64".
// A property list that is missing, unreadable or without the key falls through
// to the kernel release.

#include <string>

namespace zzplatform {

enum class SystemVersionSource { kEnvironment, kVersionPlist, kKernelRelease };

// 0 with the text (and where it came from, when asked), or an errno value
// when not even the kernel release can be read.
int ReadSystemVersionText(std::string* text, SystemVersionSource* source = nullptr);

}  // namespace zzplatform
