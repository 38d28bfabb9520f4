// Test program started by the process-launch tests.
//   zz_client_process_probe print <text> [<error text>]  prints <text> (and <error text> on
//                                                        standard error), exits 0
//   zz_client_process_probe exit <code> <text>           prints <text>, exits with <code>
//   zz_client_process_probe crash <text>                 prints <text>, dies by SIGSEGV
//   zz_client_process_probe hang <text>                  prints <text>, waits to be killed
//                                                        (ends by itself after 60 s)
//   zz_client_process_probe cwd <file>                   writes its working folder to <file>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "cwd") {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return 3;
    std::string tmp = std::string(argv[2]) + ".part";
    std::ofstream(tmp) << buf;
    return std::rename(tmp.c_str(), argv[2]) == 0 ? 0 : 3;
  }
  int textArg = mode == "exit" ? 3 : 2;
  if (argc <= textArg) return 2;
  std::fputs(argv[textArg], stdout);
  if (mode == "print" && argc > 3) std::fputs(argv[3], stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  if (mode == "exit") return std::atoi(argv[2]);
  if (mode == "crash") {
    // The sanitizers' handlers would turn the signal into an exit code.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  if (mode == "hang") {
    for (int i = 0; i < 600; ++i) usleep(100 * 1000);
  }
  return 0;
}
