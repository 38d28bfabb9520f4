// The apps logic's status names and the dialog of each install error code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/ProductInstallManager.h"

namespace zzinstall {
namespace {

// Checks two static lookups of the manager that need no instance: status names to status codes,
// and an install error code together with the processor kind to the contents of a dialog. Names
// are matched letter for letter, so the misspelt "Finsihing" is the accepted spelling, while the
// correct one gives -1 like an unknown name or the empty text. The dialog lookup is compared field
// by field from a table.
TEST(ProductInstallStatusNames, AreComparedExactly) {
  EXPECT_EQ(ProductInstallManager::statusFromName("Finsihing"), kAppsBLFinishing);
  EXPECT_EQ(ProductInstallManager::statusFromName("inProgress"), kAppsBLInProgress);
  EXPECT_EQ(ProductInstallManager::statusFromName("alreadyInstalled"), kAppsBLAlreadyInstalled);
  for (const char* other : {"Finishing", "completed", "InProgress", ""}) {
    EXPECT_EQ(ProductInstallManager::statusFromName(other), -1) << other;
  }
}

TEST(ProductInstallErrorDialogs, ByCode) {
  struct Case {
    int code;
    bool appleSilicon;
    const char* key;
    const char* title;
    int buttons;
    std::vector<std::string> fixes;
    const char* more;
  };
  // Code 405 has two rows because its message depends on the processor: false gives the generic
  // key and true the macarm64 key, while title, buttons and additional description stay the same.
  // Codes 0 and -3 have no dialog of their own and end at the generic one.
  const Case cases[] = {
      {104, false, "dud.error.product.invalidFile", "", 1, {}, ""},
      {209, false, "dud.error.product.invalidFile", "", 1, {}, ""},
      {108, false, "dud.error.init.anotherMSIRunning", "dud.error.init.anotherMSIRunning.title",
       1, {}, ""},
      {125, false, "dud.error.generic.serverUnreachable",
       "dud.error.generic.serverUnreachable.title", 1, {}, ""},
      {203, false, "dud.error.product.diskSpace", "", 1, {}, ""},
      {131, false, "dud.error.product.conflictingProcess",
       "dud.error.product.conflictingProcess.title", 2, {}, ""},
      {133, false, "dud.error.product.diskSpace.location",
       "dud.error.product.diskSpace.location.title", 1, {"product.editLocationFreeSpace"}, ""},
      {140, false, "dud.error.product.accessPermission",
       "dud.error.product.accessPermission.title", 0, {"product.editLocation"}, ""},
      {181, false, "dud.error.product.pathInvalid", "dud.error.product.pathInvalid.title", 0,
       {"product.editLocation"}, ""},
      {302, false, "dud.error.product.userIneligible", "dud.error.product.userIneligible.title",
       1, {}, ""},
      {405, false, "dud.error.product.platformIneligible.generic",
       "dud.error.product.noProgress.title", 4, {}, "product.installInZOR"},
      {405, true, "dud.error.product.platformIneligible.macarm64",
       "dud.error.product.noProgress.title", 4, {}, "product.installInZOR"},
      {0, false, "dud.error.product.generic", "", 1, {}, ""},
      {-3, false, "dud.error.product.generic", "", 1, {}, ""},
  };
  for (const Case& c : cases) {
    // Names the failing row by code and processor, as "405 arm", since the code alone would not
    // tell the two 405 rows apart.
    SCOPED_TRACE(std::to_string(c.code) + (c.appleSilicon ? " arm" : " intel"));
    const ProductInstallErrorDialog d = ProductInstallManager::errorDialogFor(c.code, c.appleSilicon);
    EXPECT_EQ(d.messageKey, c.key);
    EXPECT_EQ(d.titleKey, c.title);
    EXPECT_EQ(d.buttons, c.buttons);
    EXPECT_EQ(d.fixes, c.fixes);
    EXPECT_EQ(d.additionalDescription, c.more);
  }
}

}  // namespace
}  // namespace zzinstall
