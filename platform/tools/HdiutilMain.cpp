// zz-hdiutil: the hdiutil stand-in (see platform/HdiutilCommand.h).

#include <cstdio>
#include <string>
#include <vector>

#include "platform/HdiutilCommand.h"

// Both texts are written by length, so zero bytes inside them are kept, and the command's status
// becomes the exit status.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int status = zzplatform::RunHdiutilCommand(args, &out, &err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
