/*
 * Builds small bundles on disk and checks the text manifest made from them, then checks how two
 * manifests are compared. The building tests create files and links in a temporary folder, call
 * BuildBundleManifest and look at its status, its text and its error. The comparison test needs no
 * disk: it puts manifest texts together by hand and expects a list of differences. Both halves
 * rest on the same format, a header line followed by one line of kind, digest and path for each
 * entry.
 */
#include "platform/BundleManifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "testbed/TempFolder.h"

namespace {

using zzplatform::BuildBundleManifest;
using zzplatform::CompareBundleManifests;

// Expected digests of files that hold just the letter a (kShaA) or b (kShaB); they match only
// while the tests write exactly those bytes, with no newline at the end.
const std::string kShaA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
const std::string kShaB = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";

TEST(BundleManifestTest, ListsFilesExecutablesAndLinksInPathOrder) {
  zztestbed::TempFolder t;
  ASSERT_TRUE(t.write("B.app/Contents/Resources/a b.txt", "a"));
  ASSERT_TRUE(t.write("B.app/Contents/MacOS/Tool", "b", 0755));
  ASSERT_EQ(symlink("MacOS", t.at("B.app/Contents/Current").c_str()), 0);
  ASSERT_EQ(symlink("../Resources/a b.txt", t.at("B.app/Contents/MacOS/data").c_str()), 0);
  // An empty folder gets no line in the expected manifest, so adding or removing one does not
  // change the text.
  ASSERT_EQ(mkdir(t.at("B.app/Contents/Empty").c_str(), 0755), 0);
  // The seal itself is never part of what it seals.
  ASSERT_TRUE(t.write("B.app/Contents/_CodeSignature/manifest", "old"));
  ASSERT_TRUE(t.write("B.app/Contents/_CodeSignature/manifest.sig", "old"));

  std::string manifest, error;
  ASSERT_EQ(BuildBundleManifest(t.at("B.app/"), &manifest, &error), zzplatform::kBundleManifestOk)
      << error;
  // Paths sort by byte value, so MacOS/Tool comes before MacOS/data because capitals precede small
  // letters. A link's line carries a digest and not its target, and a path is the rest of its
  // line, which lets "a b.txt" keep its space.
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
    // Starting from "stale" proves that a refusal empties the manifest, so a caller who ignores
    // the status cannot go on with old text.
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

// Each link on its own stays inside; the second walks out through the first,
// which lands on the bundle root, and on up from there.
TEST(BundleManifestTest, TwoLinksThatLeaveTogetherAreRefused) {
  zztestbed::TempFolder t;
  std::string folder = "B/Contents/MacOS";
  std::string climb;  // from the links' folder to the bundle root
  // Twenty folders named d below B/Contents/MacOS put the links 22 levels under B, which is why
  // climb has 22 steps. Read as plain text, "up/" followed by 22 steps goes down one and up 22, so
  // it ends below B; followed on disk, "up" is already B and the same steps lead out of it.
  for (int i = 0; i < 20; ++i) folder += "/d";
  for (int i = 0; i < 22; ++i) climb += "../";
  ASSERT_TRUE(t.write(folder + "/Tool", "program", 0755));
  ASSERT_EQ(symlink(climb.c_str(), t.at(folder + "/up").c_str()), 0);
  ASSERT_EQ(symlink(("up/" + climb + "etc/passwd").c_str(), t.at(folder + "/out").c_str()), 0);
  std::error_code ec;
  // Confirms the setup first: the link really resolves outside the bundle on this machine, so the
  // refusal below is not won by a broken link.
  ASSERT_EQ(std::filesystem::canonical(t.at(folder + "/out"), ec), "/etc/passwd");

  std::string manifest = "stale", error;
  EXPECT_EQ(BuildBundleManifest(t.at("B"), &manifest, &error),
            zzplatform::kBundleManifestUnsealable);
  EXPECT_EQ(manifest, "");
  EXPECT_NE(error.find("/out"), std::string::npos) << error;
}

// Link targets, each in its own bundle B, from the link at rel.
TEST(BundleManifestTest, LinkTargetsClimbOnlyAsALeadingRunWithinTheBundle) {
  // The allowed climb is the depth of the link's folder within B. Contents/MacOS/l sits two
  // folders down, so "../../Contents/Info.plist" passes, while a third step is refused even when
  // the path comes back into B. A ".." after a named folder is refused too, although "MacOS/.."
  // stays inside, because that folder could itself be a link.
  struct Case {
    const char* rel;
    const char* target;
    bool sealable;
  } cases[] = {
      {"Contents/l", "MacOS/Tool", true},
      {"Contents/l", "./MacOS//Tool", true},
      {"Contents/l", "..", true},
      {"Contents/MacOS/l", "../../Contents/Info.plist", true},
      {"Contents/l", "MacOS", true},
      {"Contents/l", ".", true},
      {"l", "..", false},
      {"Contents/l", "../..", false},
      {"Contents/MacOS/l", "../../../B/Contents", false},
      {"Contents/l", "MacOS/..", false},
      {"Contents/l", "MacOS/../Info.plist", false},
      {"Contents/l", "./../MacOS/../..", false},
      {"Contents/l", "/etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rel) + " -> " + c.target);
    zztestbed::TempFolder t;
    ASSERT_TRUE(t.write("B/Contents/Info.plist", "a"));
    ASSERT_TRUE(t.write("B/Contents/MacOS/Tool", "b", 0755));
    ASSERT_EQ(symlink(c.target, t.at(std::string("B/") + c.rel).c_str()), 0);
    std::string manifest, error;
    EXPECT_EQ(BuildBundleManifest(t.at("B"), &manifest, &error) == zzplatform::kBundleManifestOk,
              c.sealable)
        << error;
  }
}

TEST(BundleManifestTest, ComparisonNamesEveryDifference) {
  const std::string header = "zz-codesign bundle manifest 1\n";
  const std::string sealed =
      header + "file " + kShaA + " a\n" + "exec " + kShaB + " b\n" + "file " + kShaA + " c\n";
  // Problems come out in path order and not grouped by kind: in the last case a changed, b went, c
  // is the same and e is new. In the second case b differs in both kind and digest and still gives
  // a single line.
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
  // A sealed text without the header line gives this one problem and no list of differences; the
  // empty text is treated the same way.
  EXPECT_EQ(CompareBundleManifests("file x a\n", sealed),
            std::vector<std::string>{"manifest is unreadable"});
  EXPECT_EQ(CompareBundleManifests("", sealed), std::vector<std::string>{"manifest is unreadable"});
}

}  // namespace
