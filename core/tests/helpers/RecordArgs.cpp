// Test stand-in for programs the installer starts: appends its argument vector
// to the file named by ZZ_RECORD_ARGS_FILE, one argument per line and a line
// "--" after each run, then exits with ZZ_RECORD_ARGS_EXIT (default 0).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* path = std::getenv("ZZ_RECORD_ARGS_FILE");
  if (!path) return 2;
  FILE* f = std::fopen(path, "a");
  if (!f) return 2;
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fprintf(f, "--\n");
  std::fclose(f);
  const char* code = std::getenv("ZZ_RECORD_ARGS_EXIT");
  return code ? std::atoi(code) : 0;
}
