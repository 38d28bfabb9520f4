// Records read while a program writes them: only lines that end with a line
// feed count, so a line caught half written is never taken for a whole one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/TestFiles.h"

namespace {

TEST(WholeLinesTest, AnUnfinishedLastLineDoesNotCount) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"uid=0 --showwindow=false", {}},
      {"uid=0 a\n", {"uid=0 a"}},
      {"uid=0 a\nuid=0", {"uid=0 a"}},
      {"uid=0 a\nuid=0 b\n", {"uid=0 a", "uid=0 b"}},
      {"\n\nx", {"", ""}},
      {"a\r\n", {"a\r"}},  // bytes as they are
  };
  for (const auto& c : cases) EXPECT_EQ(zztestbed::wholeLines(c.text), c.lines) << c.text;
}

}  // namespace
