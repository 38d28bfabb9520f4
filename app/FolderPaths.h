#pragma once
// Path text for the application core's well-known folders: "" stands for a
// path that could not be made, so callers test one value.

#include <string>

#include "core/FileUtils.h"

namespace zzapp {

// The path with the component appended; "" when either is empty.
inline std::string joined(std::string path, const std::string& component) {
  if (path.empty() || !::FileUtils::appendPathComponent(path, component)) return "";
  return path;
}

// The well-known folder of a kind; "" when the kind is unknown or the folder
// cannot be found or made.
inline std::string specialFolder(::SpecialFolderKind kind) {
  std::string path;
  return ::FileUtils::getSpecialFolderPath(kind, path) ? path : std::string();
}

}  // namespace zzapp
