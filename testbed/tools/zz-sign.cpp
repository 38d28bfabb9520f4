// Signs files and bundle folders for the testbed (see testbed/CodeSigner.h).
//
//   zz-sign [--ca-dir DIR] PATH...                     with the test CA's maker identity
//   zz-sign --cert FILE --key FILE [--chain FILE] PATH...
//
// DIR defaults to the build's test CA folder. Exit status 0 when every path
// was signed, 1 when one failed, 2 for a usage error.

#include <cstdio>
#include <string>
#include <vector>

#include "testbed/CodeSigner.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zztestbed::SigningIdentity id = zztestbed::MakerSigningIdentity();
  std::string cert, key, chain;
  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool takesValue = a == "--ca-dir" || a == "--cert" || a == "--key" || a == "--chain";
    if (!optionsEnded && takesValue) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "zz-sign: missing value after %s\n", a.c_str());
        return 2;
      }
      const std::string& v = args[++i];
      if (a == "--ca-dir") id = zztestbed::MakerSigningIdentityIn(v);
      if (a == "--cert") cert = v;
      if (a == "--key") key = v;
      if (a == "--chain") chain = v;
    } else if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "zz-sign: unknown option %s\n", a.c_str());
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  if (!cert.empty() || !key.empty()) {
    if (cert.empty() || key.empty()) {
      std::fprintf(stderr, "zz-sign: --cert and --key go together\n");
      return 2;
    }
    id = zztestbed::SigningIdentity{cert, key, chain, true};
  }
  if (paths.empty()) {
    std::fprintf(stderr,
                 "usage: zz-sign [--ca-dir DIR | --cert FILE --key FILE [--chain FILE]] PATH...\n");
    return 2;
  }
  int status = 0;
  for (const auto& p : paths) {
    std::string error;
    if (!zztestbed::SignCode(p, id, &error)) {
      std::fprintf(stderr, "zz-sign: %s\n", error.c_str());
      status = 1;
    }
  }
  return status;
}
