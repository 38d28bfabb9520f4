#pragma once
// The first split of a URL as the installer's own HTTP code reads it: no
// decoding and no checks, every byte kept. What the host and port are is each
// reader's own rule (brackets, user info), so that stays with the reader.
// Header only; usable from any layer.

#include <string>

namespace zzplatform {

struct UrlTextParts {
  std::string scheme;     // text before "://" as written; "" without one
  std::string authority;  // up to the first "/" after the scheme (user info and port kept)
  std::string path;       // after that "/", without it (query and fragment kept); "" without one
};

inline UrlTextParts SplitUrlText(const std::string& url) {
  UrlTextParts parts;
  std::string rest = url;
  const auto sep = url.find("://");
  if (sep != std::string::npos) {
    parts.scheme = url.substr(0, sep);
    rest = url.substr(sep + 3);
  }
  const auto slash = rest.find('/');
  parts.authority = rest.substr(0, slash);
  if (slash != std::string::npos) parts.path = rest.substr(slash + 1);
  return parts;
}

}  // namespace zzplatform
