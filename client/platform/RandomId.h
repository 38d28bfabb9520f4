#pragma once
// The library's random identifiers.

#include <string>

namespace zaruz::ruvodi::internal {

// Where a random id comes from first: OSUtils::GenerateUUID's form (0 and a
// text, or 1).
using UuidSource = int (*)(std::string& uuid);

// A 36-character id: a new UUID (lower case, 8-4-4-4-12); when the source
// fails or gives an empty text, the first 36 characters of the 62 letters and
// digits shuffled (Fisher-Yates) by a Mersenne twister seeded from the
// system's random device, so no character repeats.
std::string GenerateRandomId(UuidSource source = nullptr);

// "Req-Id-" and a new random id (43 characters): the "X-Request-Id" value.
void GenerateRequestId(std::string& id);

}  // namespace zaruz::ruvodi::internal
