#pragma once
// The signed stand-in desktop application bundle ("Zadarizizo.app") that the
// stand-in product-install library installs. The build makes and signs the
// bundle, then EmbedBundle.cmake turns its files into the generated
// ZadarizizoPayload.cpp, so the library needs no layout to install from and
// the installed bundle still verifies.

#include <cstddef>

namespace zzrez {

struct RezPayloadFile {
  const char* path;  // relative to the bundle folder, '/'-separated
  unsigned mode;     // 0755 or 0644
  const unsigned char* data;
  size_t size;
};

extern const RezPayloadFile kDesktopAppFiles[];
extern const unsigned kDesktopAppFileCount;
// CFBundleShortVersionString of the embedded bundle.
extern const char kDesktopAppVersion[];

}  // namespace zzrez
