#pragma once
// What a client gives DLEFileDownloader::init for one file. Copied, never kept.

#include <string>

#include "download/DLEPreference.h"

namespace zevado {

struct DLEInputStructure {
  std::string serverfullpath;             // required: scheme://host[:port]/path
  std::string serverfullpathForHeadCall;  // optional URL whose path the size request uses
  std::string targetFolder;               // empty = the process's current folder
  std::string targetFileName;             // empty = the last segment of the URL path
  std::string userAgent;                  // empty = "Zadarizizo"
  std::string referer;                    // empty = "Zaruz.referer"
  DLEPreference preference;
  bool adaptiveThreadControl = true;
  bool keepResumeData = true;  // keep "<target>.vpxd" for a later run
};

}  // namespace zevado
