#pragma once
// The engine's C-style entry points: one process-wide library reference, then
// one DLEFileDownloader handle per file.
//
// Order for one file: initializeLibRef (once per process; the client counts
// its users), createFileDownloader, the handle's calls, closeFileDownloader,
// and closeLibRef when the last user is gone. The library calls are not
// locked: the client serialises them (it holds its library-reference lock).

#include <cstdint>

#include "download/DLEFileDownloader.h"

namespace zevado {

constexpr const char* kEngineVersion = "5.4.0.13";

// Opaque library reference.
struct DLELibRef {
  uint64_t word = 0;
};

// Opens the engine log and writes the start lines (on every call), then
// creates the reference. 0 created; 30 a reference exists already (left as
// is); -3 no place to store it; -1 allocation failed.
int32_t initializeLibRef(DLELibRef** libRef);

// Writes the end line, closes the engine log and frees the reference.
// 0 freed and set to null; -3 when there is none.
int32_t closeLibRef(DLELibRef** libRef);

// 0 created; -3 no library reference (or no place for the handle); 30 the
// handle is already set; -1 allocation failed (handle left null).
int32_t createFileDownloader(DLELibRef* libRef, DLEFileDownloader** handle);

// The result of DLEFileDownloader::close, then the handle is destroyed and
// set to null; -3 when there is no handle.
int32_t closeFileDownloader(DLEFileDownloader** handle);

}  // namespace zevado
