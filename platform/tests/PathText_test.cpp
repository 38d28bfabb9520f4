/*
 * Checks path functions that work on the text alone. They normalise, compare, split and classify
 * paths, and escape text for display; the file system is not asked, so the paths in the tables
 * need not exist. Each test is a table of inputs and exact results, with most rows at the edges:
 * empty text, the root, repeated or trailing slashes and dot parts.
 */
#include "platform/PathText.h"

#include <gtest/gtest.h>

namespace {

// A ".." removes the name before it, is dropped at the root, and stays when a relative path has no
// name left to remove: in "../a/../../b" only a is removed, which leaves "../../b". An empty
// result becomes ".".
TEST(PathTextTest, LexicallyNormalTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},           {"//", "/"},          {"//Library", "/Library"},
      {"/Applications/", "/Applications"},        {"/usr/../usr", "/usr"},
      {"/a/./b/../c//", "/a/c"},                  {"/..", "/"},
      {"/../etc", "/etc"},  {"a/b/..", "a"},      {"a/..", "."},
      {"../a/../../b", "../../b"},                {"", "."},
      {".", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(zzplatform::LexicallyNormal(c.in), c.out) << c.in;
}

// Both sides are normalised first and then compared by whole components, so /home/user2 is not
// inside /home/u although the text begins the same.
TEST(PathTextTest, SameOrInside) {
  EXPECT_TRUE(zzplatform::IsSameOrInside("/home/u", "/home/u/"));
  EXPECT_TRUE(zzplatform::IsSameOrInside("/home/u/Library/../x", "/home/u"));
  EXPECT_FALSE(zzplatform::IsSameOrInside("/home/user2", "/home/u"));
  EXPECT_FALSE(zzplatform::IsSameOrInside("/home/u/../v", "/home/u"));
  EXPECT_TRUE(zzplatform::IsSameOrInside("/anything", "/"));
  EXPECT_FALSE(zzplatform::IsSameOrInside("", "/"));
}

// Any ".." component counts as climbing, even in "a/.." which never leaves its start; names that
// merely contain dots, such as "..a", do not.
TEST(PathTextTest, RelativeWithoutClimbTable) {
  struct Case {
    const char* in;
    bool climbs;
    bool inside;
  } cases[] = {
      {"", false, true},          {"a/./b", false, true},     {"a//b/", false, true},
      {"..a/b..", false, true},   {"..", true, false},        {"a/..", true, false},
      {"../a", true, false},      {"a/../b", true, false},    {"/a", false, false},
      {"/a/../b", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zzplatform::ClimbsUp(c.in), c.climbs) << c.in;
    EXPECT_EQ(zzplatform::IsRelativeWithoutClimb(c.in), c.inside) << c.in;
  }
}

// A trailing slash ends an empty last component, so "/a/b/" splits into "/a" and "", not "/" and
// "a".
TEST(PathTextTest, ParentAndLastComponent) {
  struct Case {
    const char* in;
    const char* parent;
    const char* last;
  } cases[] = {
      {"/a/b", "/a", "b"}, {"/a/b/", "/a", ""}, {"/a", "/", "a"}, {"/", "/", ""},
      {"a", ".", "a"},     {"a/b", "a", "b"},   {"", ".", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zzplatform::ParentPathOf(c.in), c.parent) << c.in;
    EXPECT_EQ(zzplatform::LastPathComponent(c.in), c.last) << c.in;
  }
}

TEST(PathTextTest, BareFileName) {
  for (const char* good : {"a", "a.b", "...", ".hidden", "a b", "a\\b"})
    EXPECT_TRUE(zzplatform::IsBareFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "/", "a/", "/a", "a/b", "./a"})
    EXPECT_FALSE(zzplatform::IsBareFileName(bad)) << bad;
}

TEST(PathTextTest, EscapedForDisplay) {
  EXPECT_EQ(zzplatform::EscapedForDisplay("plain name.app"), "plain name.app");
  // Control bytes become \x and two hex digits, and a backslash is doubled so that it cannot be
  // mistaken for the start of an escape. The two UTF-8 bytes of the accented letter pass
  // unchanged.
  EXPECT_EQ(zzplatform::EscapedForDisplay(std::string("a\nb\r\t\x7f\x01\\c\xc3\xa9", 11)),
            "a\\x0ab\\x0d\\x09\\x7f\\x01\\\\c\xc3\xa9");
}

}  // namespace
