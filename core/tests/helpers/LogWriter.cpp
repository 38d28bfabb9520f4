// Test helper: writes lines to a shared log file from a process of its own.
//   zz_core_log_writer <folder> <file name> <tag> <count>
// Opens and starts a file target on <folder>/<file name>, answers "ready",
// waits for a line on stdin, writes <count> lines "<tag> <n> <padding>" at
// level 30, stops the target and answers "done".

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/LogLevel.h"
#include "core/LogTargetDefault.h"

namespace {

void Write(zevozo::LogTargetDefault& target, const char* format, ...) {
  va_list args;
  va_start(args, format);
  target.log(zevozo::kLogInfo, "", "Setup", "VURO", "LogWriter", "", "", format, args, 0, true);
  va_end(args);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: zz_core_log_writer <folder> <file name> <tag> <count>\n";
    return 2;
  }
  const std::string tag = argv[3];
  const int count = std::atoi(argv[4]);
  zevozo::LogTargetDefault target("LogWriter");
  if (!target.openLogFile(argv[2], argv[1]) || !target.start()) {
    std::cout << "failed" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string go;
  std::getline(std::cin, go);
  // Long lines give the other writer every chance to cut in.
  const std::string padding(600, tag.empty() ? '-' : tag[0]);
  for (int i = 0; i < count; ++i) Write(target, "%s %04d %s", tag.c_str(), i, padding.c_str());
  target.stop();
  std::cout << "done" << std::endl;
  return 0;
}
