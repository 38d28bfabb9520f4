// The installed-version query loads only a checked private copy of the
// installed product-install library, and answers from its package list.

#include "app/InstalledApplicationVersion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/tests/support/CodeSignFixture.h"
#include "core/tests/support/LogCapture.h"
#include "testbed/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// Both paths are relative and are put under the test's own folder by t.at, so a library really
// installed on the machine plays no part.
const char* const kLibrary = "Library/Application Support/Zaruz/Dizov Ovovova Vazeda/Core/ZaruzREZ.dylib";
const char* const kUtilities = "Applications/Utilities/Duzid Ozozeveded";

// Gives the path of a test library built with the tests; "full", for instance, leads to
// installed_rez_full.so.
std::string builtLibrary(const char* variant) {
  return zztestbed::BinaryDir() + "/app/tests/libs/installed_rez_" + variant + ".so";
}

// Linux lists each mapped file of the process in /proc/self/maps with its path. A mapped library
// stays listed even after its file is deleted, so this notices one that was never unloaded
// although its copy is gone.
bool mappedInThisProcess(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// Installs a chosen library variant and package list under a test folder. The marker file then
// tells whether the library was ever loaded, and the process map whether it still is.
class InstalledVersionTest : public zevozo::testing::CodeSignFixture {
 protected:
  void SetUp() override {
    // The base class goes first here and last in TearDown, because the marker and the utilities
    // folder lie in the folder it provides.
    CodeSignFixture::SetUp();
    marker = t.at("loaded");
    setenv("ZZ_TEST_REZ_LOADED_MARKER", marker.c_str(), 1);
    fs::create_directories(t.at(kUtilities));
  }
  void TearDown() override {
    unsetenv("ZZ_TEST_REZ_LOADED_MARKER");
    CodeSignFixture::TearDown();
  }

  // Installs a library variant, signed by `id` (or unsigned).
  void install(const char* variant, const zztestbed::SigningIdentity* id) {
    fs::create_directories(fs::path(t.at(kLibrary)).parent_path());
    fs::copy_file(builtLibrary(variant), t.at(kLibrary), fs::copy_options::overwrite_existing);
    // A signature left by an earlier install is removed, otherwise a library installed as unsigned
    // would still have one beside it.
    fs::remove(t.at(kLibrary) + ".sig");
    if (id) {
      std::string error;
      ASSERT_TRUE(zztestbed::SignCode(t.at(kLibrary), *id, &error)) << error;
    }
  }
  void packages(const std::string& xml) {
    ASSERT_TRUE(t.write(std::string(kUtilities) + "/test-packages.xml", xml));
  }
  bool loaded() const { return fs::exists(marker); }
  // No private copy is left in the temporary folder.
  bool copiesGone() const {
    // Either state will do: no temporary folder was made at all, or it was made and is empty
    // again.
    return !fs::exists(t.at("tmp")) || fs::is_empty(t.at("tmp"));
  }

  std::string marker;
};

// The wanted package comes second, so a query that took the first entry would answer 1.0 instead
// of 5.1.2.
const char* const kPackages =
    "<package_installation_info>"
    "<installed_package_element><name>OTHER</name><version>1.0</version></installed_package_element>"
    "<installed_package_element><name>VIVO</name><version>5.1.2</version></installed_package_element>"
    "</package_installation_info>";

TEST_F(InstalledVersionTest, SignedLibraryAnswersFromItsPackageList) {
  const zztestbed::SigningIdentity maker = zztestbed::MakerSigningIdentity();
  install("full", &maker);
  packages(kPackages);
  // A recognisable starting value: here it must be replaced by the answer, while the failing
  // queries below must leave it as it is.
  std::string version = "untouched";
  ASSERT_TRUE(zzapp::getInstalledApplicationVersion(version));
  EXPECT_EQ(version, "5.1.2");
  EXPECT_TRUE(loaded());
  // The answer has been copied out by now, so the library must be unloaded again as soon as the
  // query returns.
  EXPECT_FALSE(mappedInThisProcess("ZaruzREZ.dylib"));
  EXPECT_TRUE(copiesGone());
}

TEST_F(InstalledVersionTest, LibraryThatFailsTheCheckIsNeverLoaded) {
  const zztestbed::SigningIdentity other = zztestbed::OtherCompanySigningIdentity();
  // Two rounds: a null identity means no signature, the other is a signature of a different
  // company. The cast is needed because a braced list in a range loop must have elements of one
  // type.
  for (const zztestbed::SigningIdentity* id : {static_cast<const zztestbed::SigningIdentity*>(nullptr), &other}) {
    SCOPED_TRACE(id ? "other company" : "unsigned");
    install("full", id);
    packages(kPackages);
    zevozo::testing::LogCapture log;
    std::string version = "untouched";
    EXPECT_FALSE(zzapp::getInstalledApplicationVersion(version));
    EXPECT_EQ(version, "untouched");
    EXPECT_TRUE(log.contains("getInstalledApplicationVersion: Invalid REZ library at path: " +
                             t.at(kLibrary)));
    // The marker is checked and not the process map, since a library that was loaded and then
    // unloaded would no longer be in the map.
    EXPECT_FALSE(loaded());
    EXPECT_TRUE(copiesGone());
  }
}

TEST_F(InstalledVersionTest, MissingEntryPointUnloadsTheLibrary) {
  const zztestbed::SigningIdentity maker = zztestbed::MakerSigningIdentity();
  // This variant is properly signed, so it passes the check and is loaded. It is turned down only
  // afterwards, when an entry point is not found.
  install("nofree", &maker);
  packages(kPackages);
  zevozo::testing::LogCapture log;
  std::string version;
  EXPECT_FALSE(zzapp::getInstalledApplicationVersion(version));
  EXPECT_TRUE(log.contains("getInstalledApplicationVersion: Invalid REZ library at path: "));
  // The marker proves the load took place, which gives the next check its meaning: the library was
  // mapped and has been unloaded on the failure path.
  EXPECT_TRUE(loaded());
  EXPECT_FALSE(mappedInThisProcess("ZaruzREZ.dylib"));
}

TEST_F(InstalledVersionTest, LibraryAnswersThatGiveNoVersion) {
  const zztestbed::SigningIdentity maker = zztestbed::MakerSigningIdentity();
  install("full", &maker);
  // One way for the loaded library to give no version, with the log message that tells it from the
  // others. The rows follow the query's steps: create the reference, get the list, parse it, find
  // the package.
  struct Row {
    const char* packagesXml;  // null: no list (status 5)
    bool createFails;
    const char* message;
  };
  const Row rows[] = {
      {kPackages, true, "getInstalledApplicationVersion: error in rez_createLibraryRef"},
      {nullptr, false, "getInstalledApplicationVersion: error in rez_getInstalledPackagesInfo"},
      {"<package_installation_info>", false, "getInstalledApplicationVersion: invalid xml"},
      {"<package_installation_info><installed_package_element><name>OTHER</name><version>1"
       "</version></installed_package_element></package_installation_info>",
       false, "getInstalledApplicationVersion: no package for 'VIVO' found."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // Every row starts with neither file present, so nothing carries over from the row before.
    // Removing a file that does not exist is not an error.
    fs::remove(t.at(std::string(kUtilities) + "/test-packages.xml"));
    fs::remove(t.at(std::string(kUtilities) + "/test-create-fails"));
    if (row.packagesXml) packages(row.packagesXml);
    if (row.createFails) {
      // The file is empty; that it exists is what makes the create call fail.
      ASSERT_TRUE(t.write(std::string(kUtilities) + "/test-create-fails", ""));
    }
    zevozo::testing::LogCapture log;
    std::string version = "untouched";
    EXPECT_FALSE(zzapp::getInstalledApplicationVersion(version));
    EXPECT_EQ(version, "untouched");
    EXPECT_TRUE(log.contains(row.message));
    EXPECT_FALSE(mappedInThisProcess("ZaruzREZ.dylib"));
  }
}

// With no file at the path the message speaks of a failed load, not of an invalid library as in
// the tests above.
TEST_F(InstalledVersionTest, NoLibraryInstalled) {
  zevozo::testing::LogCapture log;
  std::string version;
  EXPECT_FALSE(zzapp::getInstalledApplicationVersion(version));
  EXPECT_TRUE(log.contains("getInstalledApplicationVersion: Failed to load REZ library at path: " +
                           t.at(kLibrary)));
}

}  // namespace
