/*
 * Runs tables of path strings through the path helpers of OSUtils. One template serves the helpers
 * that edit a path in place: each row gives a path, an optional argument and the result, so a new
 * edge case is a new row. The helpers that write to a separate output have checks of their own,
 * which also pin what a failure does to that output.
 */
#include <gtest/gtest.h>

#include "client/platform/OSUtils.h"

namespace {

using zaruz::ruvodi::internal::OSUtils;

struct PathCase {
  const char* path;
  const char* arg;
  const char* expected;  // nullptr: the call fails and leaves the path alone
};

template <typename F>
void runTable(const char* name, const std::vector<PathCase>& cases, F op) {
  for (const auto& c : cases) {
    std::string p = c.path;
    // A null argument becomes an empty string, since building a std::string from a null pointer is
    // undefined.
    bool ok = op(p, c.arg ? c.arg : "");
    SCOPED_TRACE(std::string(name) + "(\"" + c.path + "\", \"" + (c.arg ? c.arg : "") + "\")");
    EXPECT_EQ(ok, c.expected != nullptr);
    EXPECT_EQ(p, c.expected ? c.expected : c.path);
  }
}

TEST(OSUtilsPathsTest, AppendPathComponentCollapsesSlashes) {
  runTable("AppendPathComponent",
           {{"/tmp", "a.txt", "/tmp/a.txt"},
            {"/tmp/", "a.txt", "/tmp/a.txt"},
            {"/", "a", "/a"},
            {"", "a", "a"},
            {"a//b/", "/c/", "a/b/c"},
            {"/tmp", "", "/tmp"},
            {"", "", ""}},
           [](std::string& p, const std::string& a) { return OSUtils::AppendPathComponent(p, a); });
}

// A trailing slash does not count as a component: /tmp/lock/ loses lock, not an empty name. A lone
// relative name ends empty, while an absolute path stops at the root.
TEST(OSUtilsPathsTest, RemoveLastPathComponentStopsAtTheRoot) {
  runTable("RemoveLastPathComponent",
           {{"/tmp/a.txt", nullptr, "/tmp"},
            {"/tmp/lock/", nullptr, "/tmp"},
            {"/tmp/", nullptr, "/"},
            {"/tmp", nullptr, "/"},
            {"/", nullptr, "/"},
            {"a.txt", nullptr, ""},
            {"a//b", nullptr, "a"}},
           [](std::string& p, const std::string&) { return OSUtils::RemoveLastPathComponent(p); });
}

// A point counts just inside the last component, so /x.d/file stays whole, and a leading point as
// in .profile belongs to the name. Trailing slashes are dropped as well.
TEST(OSUtilsPathsTest, PathExtensionsOfTheLastComponentOnly) {
  runTable("RemovePathExtension",
           {{"/tmp/a.tiff", nullptr, "/tmp/a"},
            {"/a/b.tar.gz", nullptr, "/a/b.tar"},
            {"/tmp/", nullptr, "/tmp"},
            {"a.bundle/", nullptr, "a"},
            {"a..", nullptr, "a."},
            {".profile", nullptr, ".profile"},
            {"/x.d/file", nullptr, "/x.d/file"},
            {"/", nullptr, "/"}},
           [](std::string& p, const std::string&) { return OSUtils::RemovePathExtension(p); });
  runTable("AppendPathExtension",
           {{"/tmp/a.old", "tiff", "/tmp/a.old.tiff"},
            {"/tmp/a.", "tiff", "/tmp/a..tiff"},
            {"/tmp/", "tiff", "/tmp.tiff"},
            {"a", "tiff", "a.tiff"},
            {"", "tiff", nullptr},
            {"/", "tiff", nullptr},
            {"a", "", nullptr},
            {"a", "x/y", nullptr}},
           [](std::string& p, const std::string& a) { return OSUtils::AppendPathExtension(p, a); });
  // Matches removal followed by appending: /logs/x.log becomes /logs/x, then /logs/x.txt.
  runTable("ReplacePathExtension",
           {{"/logs/x.log", "txt", "/logs/x.txt"}, {"/logs/x", "log", "/logs/x.log"}, {"", "log", nullptr}},
           [](std::string& p, const std::string& a) { return OSUtils::ReplacePathExtension(p, a); });
}

// Unlike the removal above, slashes do not limit the search, so /x.d/file yields d/file. A final
// point succeeds with an empty extension; no point at all fails and keeps the old text.
TEST(OSUtilsPathsTest, FileExtensionTakesTheLastPointAnywhere) {
  struct Case {
    const char* path;
    bool ok;
    const char* ext;
  } cases[] = {{"a.tar.gz", true, "gz"}, {"/x.d/file", true, "d/file"}, {"name.", true, ""},
               {"name", false, "kept"}, {"", false, "kept"}};
  for (const auto& c : cases) {
    std::string ext = "kept";
    EXPECT_EQ(OSUtils::GetFileExtension(c.path, ext), c.ok) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
  }
}

TEST(OSUtilsPathsTest, FileNameAndBareNames) {
  std::string name = "old";
  EXPECT_TRUE(OSUtils::GetFileName("/tmp/a.txt", name));
  EXPECT_EQ(name, "a.txt");
  EXPECT_TRUE(OSUtils::GetFileName("/tmp/dir//", name));
  EXPECT_EQ(name, "dir");
  EXPECT_TRUE(OSUtils::GetFileName("/", name));
  EXPECT_EQ(name, "/");
  // Failure clears the output here, where GetFileExtension leaves it alone.
  EXPECT_FALSE(OSUtils::GetFileName("", name));
  EXPECT_EQ(name, "");

  EXPECT_TRUE(OSUtils::IsBareFileName("RuvodiClient_x.log"));
  for (const char* bad : {"", ".", "..", "/", "sub/x.log", "x/", "/x"})
    EXPECT_FALSE(OSUtils::IsBareFileName(bad)) << bad;
}

}  // namespace
