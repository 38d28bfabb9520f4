#pragma once
// The display reports under core/tests/fixtures/displays, shared by the
// hardware tests.

#include <gtest/gtest.h>

#include <string>

#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"

namespace zevozo::testing {

inline std::string displayFixture(const std::string& name) {
  std::string text = zztestbed::readFile(zztestbed::SourceDir() + "/core/tests/fixtures/displays/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

}  // namespace zevozo::testing
