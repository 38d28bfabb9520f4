/*
 * Wraps one dlopen handle, where a null handle means nothing is loaded. load sets the handle,
 * getSymbol reads it, and unload or the destructor closes it.
 */
#include "core/NativeLibrary.h"

#include <dlfcn.h>

#include "core/LogLevel.h"
#include "core/ZevozoLog.h"

namespace zevozo {

NativeLibrary::~NativeLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

bool NativeLibrary::load(const std::string& path) {
  if (handle_ != nullptr) return true;
  // dlopen("") would hand back the running program itself, not a library.
  if (path.empty()) {
    ZevozoLog(kLogWarn, "NativeLibrary", "Unable to load library at path: %s. Error: %s", "",
              "empty path");
    return false;
  }
  // Binding at once makes an unresolved function fail here, not at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* error = dlerror();
    ZevozoLog(kLogWarn, "NativeLibrary", "Unable to load library at path: %s. Error: %s",
              path.c_str(), error ? error : "unknown error");
    return false;
  }
  handle_ = handle;
  return true;
}

void* NativeLibrary::getSymbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

bool NativeLibrary::unload() {
  if (handle_ == nullptr) return false;
  // The handle survives a failed close, so unload can be tried again.
  if (dlclose(handle_) != 0) return false;
  handle_ = nullptr;
  return true;
}

}  // namespace zevozo
