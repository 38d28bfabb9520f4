#pragma once
// NativeLibrary: owns at most one dynamically loaded library and hands out the
// addresses of its exported symbols.
//
// Contract:
// - load(path): already loaded -> true, path ignored (unload first to switch).
//   Otherwise opens with every symbol bound at once and kept local to the
//   library. Failure (including an empty path) logs at level 40, component
//   "NativeLibrary": "Unable to load library at path: <path>. Error: <loader
//   error>", and returns false with nothing loaded.
// - getSymbol(name): the symbol's address; null when not found, when the
//   name is null or when nothing is loaded. Logs nothing.
// - unload(): false when nothing is loaded or when the close fails (the
//   handle is then kept); true otherwise.
// - The destructor closes a held library.
// - Addresses stay valid only while the library is loaded. No lock: callers
//   keep load/unload/destruction apart from the use of the addresses.
//
// Callers verify the library's signature before loading it.

#include <string>

namespace zevozo {

class NativeLibrary {
 public:
  NativeLibrary() = default;
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  bool load(const std::string& path);
  void* getSymbol(const char* name) const;
  bool isLoaded() const { return handle_ != nullptr; }
  bool unload();

 private:
  void* handle_ = nullptr;
};

}  // namespace zevozo
