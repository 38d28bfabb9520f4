// A host program for the stand-in product-install library, for the tests that
// need the library inside a program of its own (the way the installer holds it):
//
//   zz_testbed_rez_host <library> [<source path>]
//
// Loads the library, runs one ESD workflow (with the data XML naming the
// source path when one is given), answering every record with "go on", and
// prints "result=<n>" and the status text. Exit status 0 when the library
// loaded and ran, 1 otherwise.

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "app/rez_abi.h"

namespace {
int32_t goOn(REZProgressInfo*) { return REZ_ANSWER_CONTINUE; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <library> [<source path>]\n", argv[0]);
    return 1;
  }
  void* handle = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], ::dlerror());
    return 1;
  }
  auto start = reinterpret_cast<rez_startWorkflow_fn>(::dlsym(handle, REZ_SYMBOL_START_WORKFLOW));
  auto startWithData = reinterpret_cast<rez_startWorkflowWithData_fn>(
      ::dlsym(handle, REZ_SYMBOL_START_WORKFLOW_WITH_DATA));
  auto status =
      reinterpret_cast<rez_getInstallStatus_fn>(::dlsym(handle, REZ_SYMBOL_GET_INSTALL_STATUS));
  auto freeString = reinterpret_cast<rez_freeString_fn>(::dlsym(handle, REZ_SYMBOL_FREE_STRING));
  if (!start || !startWithData || !status || !freeString) {
    std::fprintf(stderr, "entry points missing\n");
    ::dlclose(handle);
    return 1;
  }
  REZWorkflowParams params{};
  params.installMode = REZ_INSTALL_MODE_ESD;
  params.statusCallback = &goOn;
  params.applicationXml = "";
  params.proxyUser = "";
  params.proxyPassword = "";
  void* out = nullptr;
  int32_t result;
  if (argc == 3) {
    const std::string data = std::string("<data><sourcePath>") + argv[2] + "</sourcePath></data>";
    result = startWithData(&params, data.c_str(), &out);
  } else {
    result = start(&params, &out);
  }
  char* text = nullptr;
  status(&text);
  std::printf("result=%d\n%s", static_cast<int>(result), text ? text : "");
  freeString(&text);
  ::dlclose(handle);
  return 0;
}
