// The code-signature tool: checks the signatures of files and bundle folders
// against the configured trust store. See platform/CodeSignCommand.h.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/CodeSignCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int status = zzplatform::RunCodeSignCommand(args, &out, &err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
