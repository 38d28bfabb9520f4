#include "platform/BundleManifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testbed/TempFolder.h"

namespace {

using zzplatform::BuildBundleManifest;
using zzplatform::CompareBundleManifests;

const std::string kShaA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
const std::string kShaB = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";

TEST(BundleManifestTest, ListsFilesExecutablesAndLinksInPathOrder) {
  zztestbed::TempFolder t;
  ASSERT_TRUE(t.write("B.app/Contents/Resources/a b.txt", "a"));
  ASSERT_TRUE(t.write("B.app/Contents/MacOS/Tool", "b", 0755));
  ASSERT_EQ(symlink("MacOS", t.at("B.app/Contents/Current").c_str()), 0);
  ASSERT_EQ(symlink("../Resources/a b.txt", t.at("B.app/Contents/MacOS/data").c_str()), 0);
  ASSERT_EQ(mkdir(t.at("B.app/Contents/Empty").c_str(), 0755), 0);
  // The seal itself is never part of what it seals.
  ASSERT_TRUE(t.write("B.app/Contents/_CodeSignature/manifest", "old"));
  ASSERT_TRUE(t.write("B.app/Contents/_CodeSignature/manifest.sig", "old"));

  std::string manifest, error;
  ASSERT_EQ(BuildBundleManifest(t.at("B.app/"), &manifest, &error), zzplatform::kBundleManifestOk)
      << error;
  EXPECT_EQ(
      manifest,
      "zz-codesign bundle manifest 1\n"
      "link ba3cb005cef1d595c796a558ace487c92e591017e0ccd0015a5d2c22cdae44e4 Contents/Current\n"
      "exec " +
          kShaB +
          " Contents/MacOS/Tool\n"
          "link 5a587e6b252efb164063343a1143ccc6bdbf852a3ec38240ffe292a5e670f90b "
          "Contents/MacOS/data\n"
          "file " +
          kShaA + " Contents/Resources/a b.txt\n");
}

TEST(BundleManifestTest, RefusesWhatCannotBeSealed) {
  struct Case {
    const char* name;
    void (*make)(const zztestbed::TempFolder&);
  } cases[] = {
      {"absolute link",
       [](const zztestbed::TempFolder& t) { symlink("/etc/passwd", t.at("B/x").c_str()); }},
      {"link leaving the bundle",
       [](const zztestbed::TempFolder& t) { symlink("../../o", t.at("B/Contents/x").c_str()); }},
      {"fifo",
       [](const zztestbed::TempFolder& t) { mkfifo(t.at("B/Contents/fifo").c_str(), 0644); }},
      {"newline in a name",
       [](const zztestbed::TempFolder& t) { t.write("B/Contents/a\nb", "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zztestbed::TempFolder t;
    ASSERT_TRUE(t.write("B/Contents/Info.plist", "a"));
    c.make(t);
    std::string manifest = "stale", error;
    EXPECT_EQ(BuildBundleManifest(t.at("B"), &manifest, &error),
              zzplatform::kBundleManifestUnsealable);
    EXPECT_EQ(manifest, "");
    EXPECT_FALSE(error.empty());
  }
  zztestbed::TempFolder t;
  ASSERT_TRUE(t.write("file", "a"));
  std::string manifest;
  EXPECT_EQ(BuildBundleManifest(t.at("file"), &manifest), zzplatform::kBundleManifestNotAFolder);
  EXPECT_EQ(BuildBundleManifest(t.at("missing"), &manifest), zzplatform::kBundleManifestNotAFolder);
  EXPECT_EQ(BuildBundleManifest("", &manifest), zzplatform::kBundleManifestBadArguments);
}

TEST(BundleManifestTest, ComparisonNamesEveryDifference) {
  const std::string header = "zz-codesign bundle manifest 1\n";
  const std::string sealed =
      header + "file " + kShaA + " a\n" + "exec " + kShaB + " b\n" + "file " + kShaA + " c\n";
  struct Case {
    std::string current;
    std::vector<std::string> problems;
  } cases[] = {
      {sealed, {}},
      {header + "file " + kShaA + " a\n" + "file " + kShaB + " b\n" + "file " + kShaA + " c\n",
       {"file modified: b"}},
      {header + "file " + kShaA + " a\n" + "exec " + kShaB + " b\n", {"file missing: c"}},
      {sealed + "file " + kShaA + " d\n", {"file added: d"}},
      {header + "file " + kShaB + " a\n" + "file " + kShaA + " c\n" + "file " + kShaA + " e\n",
       {"file modified: a", "file missing: b", "file added: e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(CompareBundleManifests(sealed, c.current), c.problems);
  }
  EXPECT_EQ(CompareBundleManifests("file x a\n", sealed),
            std::vector<std::string>{"manifest is unreadable"});
  EXPECT_EQ(CompareBundleManifests("", sealed), std::vector<std::string>{"manifest is unreadable"});
}

}  // namespace
