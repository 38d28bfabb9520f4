#pragma once
// Where tests find the source tree (fixtures, testbed scripts) and the build
// tree (helper programs, the test CA). ZZ_SOURCE_DIR / ZZ_TEST_BINARY_DIR in the
// environment win over the paths the build compiled in.

#include <string>

namespace zztestbed {

std::string SourceDir();
std::string BinaryDir();

}  // namespace zztestbed
