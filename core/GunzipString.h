#pragma once
// Inflates the first gzip member of a buffer (gzip wrapper only: no raw deflate,
// no zlib header). Callers log failures. Reentrant.

#include <cstddef>
#include <string>

namespace zevozo {

// Most bytes GunzipString produces: an answer that would inflate beyond this is
// refused, so that a small compressed body cannot exhaust memory.
constexpr size_t kGunzipMaxOutput = size_t{512} * 1024 * 1024;

// Empty input: `out` = "", true. Otherwise true with `out` = the inflated bytes
// when the gzip stream reaches its end within `maxOutput` bytes; false (with
// `out` cleared) for a stream that is cut short, corrupt, not gzip, larger than
// `maxOutput` when inflated, or an input of 4 GiB or more. `tooLarge`, when
// given, tells the case "larger than maxOutput" apart from the others.
bool GunzipString(const std::string& compressed, std::string& out,
                  size_t maxOutput = kGunzipMaxOutput, bool* tooLarge = nullptr);

}  // namespace zevozo
