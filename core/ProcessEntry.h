#pragma once

#include <sys/types.h>

#include <string>

namespace zevozo {

// One running process as ProcessUtils::GetRunningProcesses lists it.
struct ProcessEntry {
  pid_t pid = 0;
  std::string name;        // what callers search by
  std::string bundleName;  // an application's display name, else the name
  std::string path;        // the executable; "" when it cannot be read
};

}  // namespace zevozo
