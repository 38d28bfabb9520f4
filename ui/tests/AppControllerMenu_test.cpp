// The menu's titles: translated from their own keys, with the product name.

#include <gtest/gtest.h>

#include <string>

#include "ui/AppController.h"

namespace {

TEST(AppControllerMenu, TitlesComeFromMenuKeysWithTheProductName) {
  auto lookup = [](const std::string& key) -> std::string {
    // The placeholder appears twice so that replacing only the first one would fail the test.
    if (key == "dud.menu.Quit Installer") return "Quit {0} ({0})";
    if (key == "dud.menu.Help") return "Help";
    return "";
  };
  EXPECT_EQ(zzui::LocalizedMenuTitle("Quit Installer", lookup, "Zadarizizo"),
            "Quit Zadarizizo (Zadarizizo)");
  EXPECT_EQ(zzui::LocalizedMenuTitle("Help", lookup, "Zadarizizo"), "Help");
  // The lookup answers "" for this key, and the result is "" too, not the untranslated title, so a
  // caller can tell that no translation exists.
  EXPECT_EQ(zzui::LocalizedMenuTitle("Edit", lookup, "Zadarizizo"), "");
  EXPECT_EQ(zzui::LocalizedMenuTitle("", lookup, "Zadarizizo"), "");
}

}  // namespace
