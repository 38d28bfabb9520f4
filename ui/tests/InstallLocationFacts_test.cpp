// The install-location chooser's rules, over made-up facts, and the facts of
// real folders of this machine.

#include "ui/InstallLocationFacts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "testbed/TempFolder.h"
#include "ui/DUVOpenPanelDelegate.h"

namespace {

// A writable folder on a fixed, local, case-insensitive volume, outside the
// user's home folder: installable.
zzui::InstallLocationFacts InstallableFolderFacts() {
  // Fields not set here keep the struct's defaults. The "installable" case expects an empty error,
  // so removable, ejectable, isPackage, immutable and caseSensitive have to start out false.
  zzui::InstallLocationFacts f;
  f.path = "/opt/apps";
  f.isFolder = true;
  f.attributesRead = true;
  f.fileSystemRead = true;
  f.mountedFrom = "/dev/sda1";
  f.fileSystemType = "ext4";
  f.volumeInfoRead = true;
  f.writable = true;
  f.readOnlyRead = true;
  f.caseSensitiveRead = true;
  f.mountPointFound = true;
  f.mountPoint = "/";
  return f;
}

struct LocationCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything; each works only
  // on the facts passed to it.
  void (*change)(zzui::InstallLocationFacts&);
  const char* error;
};

// Each case spoils the installable facts and names the expected code, where an empty string means
// no objection. Cases that break two rules at once pin the order in which the rules are tried.
TEST(InstallLocationFactsTest, FirstFailingRuleDecides) {
  const LocationCase cases[] = {
      {"installable", [](zzui::InstallLocationFacts&) {}, ""},
      {"no path", [](zzui::InstallLocationFacts& f) { f.path.clear(); }, "7"},
      {"not a folder", [](zzui::InstallLocationFacts& f) { f.isFolder = false; }, "7"},
      {"attributes unread", [](zzui::InstallLocationFacts& f) { f.attributesRead = false; }, "7"},
      {"package on a network volume",
       [](zzui::InstallLocationFacts& f) {
         // Breaks two rules: the package gives "7" and nfs4 alone would give "4". Expecting "7"
         // fixes the package rule ahead of the network rule.
         f.isPackage = true;
         f.fileSystemType = "nfs4";
       },
       "7"},
      {"nfs", [](zzui::InstallLocationFacts& f) { f.fileSystemType = "nfs"; }, "4"},
      {"smb share by source",
       [](zzui::InstallLocationFacts& f) {
         f.mountedFrom = "//server/share";
         f.fileSystemType = "cifs";
       },
       "4"},
      {"remote host source, removable too",
       [](zzui::InstallLocationFacts& f) {
         // A removable volume alone gives "3", so "4" here shows that the network rule is tried
         // first.
         f.mountedFrom = "user@host:/data";
         f.fileSystemType = "fuse.sshfs";
         f.removable = true;
       },
       "4"},
      {"file system unread: the network rule is skipped",
       [](zzui::InstallLocationFacts& f) {
         // The type still says nfs, which gives "4" when fileSystemRead is true. A value whose
         // read flag is false must not be trusted.
         f.fileSystemRead = false;
         f.fileSystemType = "nfs";
       },
       ""},
      {"removable", [](zzui::InstallLocationFacts& f) { f.removable = true; }, "3"},
      {"ejectable", [](zzui::InstallLocationFacts& f) { f.ejectable = true; }, "3"},
      {"volume unread", [](zzui::InstallLocationFacts& f) { f.volumeInfoRead = false; }, "3"},
      {"removable but in home",
       [](zzui::InstallLocationFacts& f) {
         f.removable = true;
         f.insideHome = true;
       },
       ""},
      {"read-only volume outside home",
       [](zzui::InstallLocationFacts& f) {
         f.writable = false;
         f.readOnly = true;
       },
       "3"},
      {"locked folder on a read-only volume in home",
       [](zzui::InstallLocationFacts& f) {
         // The same read-only volume outside home gives "3". Inside home that rule is lifted, but
         // the lock on the folder still counts and gives "6".
         f.writable = false;
         f.readOnly = true;
         f.immutable = true;
         f.insideHome = true;
       },
       "6"},
      {"locked folder", [](zzui::InstallLocationFacts& f) { f.immutable = true; }, "6"},
      {"read-only unread", [](zzui::InstallLocationFacts& f) { f.readOnlyRead = false; }, "7"},
      {"case-sensitive", [](zzui::InstallLocationFacts& f) { f.caseSensitive = true; }, "5"},
      {"case-sensitivity unread",
       [](zzui::InstallLocationFacts& f) { f.caseSensitiveRead = false; }, "7"},
      {"volume root", [](zzui::InstallLocationFacts& f) { f.path = "/"; }, "1"},
      {"case-sensitive volume root",
       [](zzui::InstallLocationFacts& f) {
         // The root alone gives "1", so case sensitivity has to be tested before the volume root.
         f.path = "/";
         f.caseSensitive = true;
       },
       "5"},
      {"mount point unknown",
       [](zzui::InstallLocationFacts& f) {
         // mountPoint is still "/" from the base facts and equals the path, yet without
         // mountPointFound the match must not count as a volume root.
         f.path = "/";
         f.mountPointFound = false;
       },
       ""},
  };
  for (const LocationCase& c : cases) {
    // Fresh facts for each case, so one case's change cannot leak into the next.
    zzui::InstallLocationFacts f = InstallableFolderFacts();
    c.change(f);
    EXPECT_EQ(zzui::installLocationError(f), c.error) << c.what;
  }
}

TEST(InstallLocationFactsTest, NetworkVolumesAndHomeFolder) {
  // Local volumes whose source is no device path are not network volumes.
  EXPECT_FALSE(zzui::isNetworkVolume("overlay", "overlay"));
  EXPECT_FALSE(zzui::isNetworkVolume("tmpfs", "tmpfs"));
  EXPECT_FALSE(zzui::isNetworkVolume("/dev/mapper/vg-root", "ext4"));
  // The colon comes after a leading slash, so this is a local path and not a host:path source.
  EXPECT_FALSE(zzui::isNetworkVolume("/srv/a:b", "ext4"));
  EXPECT_TRUE(zzui::isNetworkVolume("server:/export", "nfs4"));
  // The type is not a known network one, so the host:path source alone has to decide.
  EXPECT_TRUE(zzui::isNetworkVolume("server:/export", "unknownfs"));
  EXPECT_TRUE(zzui::isNetworkVolume("//server/share", "smb3"));
  // The reverse: the source names no host, so the type has to decide.
  EXPECT_TRUE(zzui::isNetworkVolume("sshfs", "fuse.sshfs"));

  EXPECT_TRUE(zzui::isPathInsideFolder("/home/ann", "/home/ann"));
  EXPECT_TRUE(zzui::isPathInsideFolder("/home/ann/apps", "/home/ann/"));
  // "/home/ann" is a plain text prefix of "/home/anne/apps", so the comparison must stop at a path
  // separator.
  EXPECT_FALSE(zzui::isPathInsideFolder("/home/anne/apps", "/home/ann"));
  EXPECT_FALSE(zzui::isPathInsideFolder("/home", "/home/ann"));
  // An empty home folder contains nothing, although an empty string is a prefix of every path.
  EXPECT_FALSE(zzui::isPathInsideFolder("/x", ""));
}

TEST(InstallLocationFactsTest, RealFoldersOfThisMachine) {
  zztestbed::TempFolder folder;
  // The folder is passed as its own home as well, which counts as inside, so the result does not
  // hang on which volume holds temporary files.
  zzui::InstallLocationFacts facts = zzui::gatherInstallLocationFacts(folder.path(), folder.path());
  EXPECT_TRUE(facts.isFolder);
  EXPECT_TRUE(facts.attributesRead);
  EXPECT_TRUE(facts.mountPointFound);
  EXPECT_TRUE(facts.fileSystemRead) << facts.mountPoint;
  EXPECT_TRUE(facts.volumeInfoRead);
  EXPECT_FALSE(facts.caseSensitive);
  // Inside the home folder the volume's kind does not matter.
  EXPECT_EQ(zzui::installLocationError(facts), "");

  // Starts as a code that no check here expects, so a match below has to come from a call.
  std::string error = "0";
  EXPECT_TRUE(zzui::validateInstallPath("", error));
  // No home folder is passed here, so a temporary folder on a removable or network volume may be
  // refused with "3" or "4". Any other refusal is a failure.
  EXPECT_TRUE(zzui::validateInstallPath(folder.path(), error) || error == "3" || error == "4")
      << error;
  EXPECT_FALSE(zzui::validateInstallPath(folder.path() + "/missing", error));
  EXPECT_EQ(error, "7");
  folder.write("Tool.app/Contents/info", "x");
  EXPECT_FALSE(zzui::validateInstallPath(folder.path() + "/Tool.app", error));
  EXPECT_EQ(error, "7");
  // The panel hides the package but shows the plain folder around it.
  EXPECT_FALSE(zzui::DUVOpenPanelDelegate::sharedDelegate().shouldShowFilename(folder.path() +
                                                                               "/Tool.app"));
  EXPECT_TRUE(zzui::DUVOpenPanelDelegate::sharedDelegate().shouldShowFilename(folder.path()));
  EXPECT_FALSE(zzui::DUVOpenPanelDelegate::sharedDelegate().isValidFilename(folder.path() + "/no"));

  // /proc is read-only for writing files into and is its own mount point.
  facts = zzui::gatherInstallLocationFacts("/proc", "/nonexistent-home");
  EXPECT_TRUE(facts.mountPointFound);
  EXPECT_EQ(facts.mountPoint, "/proc");
  EXPECT_EQ(facts.fileSystemType, "proc");
  // Only some refusal is required, not a particular code.
  EXPECT_NE(zzui::installLocationError(facts), "");
}

TEST(InstallLocationFactsTest, CaseSensitiveVolumeSettingMakesTheRuleFire) {
  zztestbed::TempFolder folder;
  // The variable is read while facts are gathered, so it is set just around that call and removed
  // before the checks, keeping it from other tests.
  ASSERT_EQ(::setenv("ZADARIZIZO_CASE_SENSITIVE_VOLUME", "1", 1), 0);
  zzui::InstallLocationFacts facts = zzui::gatherInstallLocationFacts(folder.path(), folder.path());
  ::unsetenv("ZADARIZIZO_CASE_SENSITIVE_VOLUME");
  EXPECT_TRUE(facts.caseSensitive);
  // Being inside home does not lift the case-sensitivity rule.
  EXPECT_EQ(zzui::installLocationError(facts), "5");
  // Gathering again without the variable must give a clean result, so the setting may not be
  // cached between calls.
  facts = zzui::gatherInstallLocationFacts(folder.path(), folder.path());
  EXPECT_EQ(zzui::installLocationError(facts), "");
}

}  // namespace
