// Stands in for the code-signature tool in the CryptUtils tests. Driven by the
// folder named in ZZ_FAKE_CODESIGN_DIR:
//   - appends one line per run to DIR/calls: the arguments separated by '|';
//   - a run with "--verify" among its arguments prints DIR/verify.out to
//     standard output and DIR/verify.err to standard error, any other run
//     DIR/display.out and DIR/display.err (each when present);
//   - always exits with status 1, which its callers must not rely on.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void copyTo(const std::string& path, FILE* out) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
  std::fclose(in);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("ZZ_FAKE_CODESIGN_DIR");
  if (!dir) return 2;
  std::string line;
  bool verify = false;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '|';
    line += argv[i];
    if (std::strcmp(argv[i], "--verify") == 0) verify = true;
  }
  FILE* calls = std::fopen((std::string(dir) + "/calls").c_str(), "a");
  if (calls) {
    std::fprintf(calls, "%s\n", line.c_str());
    std::fclose(calls);
  }
  const std::string base = std::string(dir) + (verify ? "/verify" : "/display");
  copyTo(base + ".out", stdout);
  copyTo(base + ".err", stderr);
  return 1;
}
