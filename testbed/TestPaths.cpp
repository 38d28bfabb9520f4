/*
 * Reads the environment on each call, so a changed variable takes effect at once; one set to an
 * empty string counts as unset.
 */
#include "testbed/TestPaths.h"

#include <cstdlib>

namespace zztestbed {

namespace {
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}
}  // namespace

std::string SourceDir() { return envOr("ZZ_SOURCE_DIR", ZZ_SOURCE_DIR_DEFAULT); }
std::string BinaryDir() { return envOr("ZZ_TEST_BINARY_DIR", ZZ_BINARY_DIR_DEFAULT); }

}  // namespace zztestbed
