// The install-location chooser's folder dialog on a real display (run under
// Xvfb), answered by the test: cancelled, a folder chosen, a package chosen.

#include "ui/BrowseObject.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>

#include "testbed/TempFolder.h"
#include "ui/DUVOpenPanelDelegate.h"
#include "ui/DisplayToolkit.h"

namespace {

// What the test answers the dialog with, once it runs.
struct BrowseAnswer {
  std::string folder;  // made the dialog's folder first when not empty
  int response = GTK_RESPONSE_CANCEL;
  GtkWidget* dialog = nullptr;
  std::string awaitFolder;    // answered once the dialog shows this folder
  std::string currentFolder;  // the dialog's folder when it was answered
  int polls = 0;
};

gboolean BrowseRespond(gpointer data) {
  auto* answer = static_cast<BrowseAnswer*>(data);
  gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(answer->dialog));
  answer->currentFolder = current != nullptr ? current : "";
  g_free(current);
  // The chooser takes a folder in from the main loop: answer once it shows
  // the awaited one (the bound only keeps a broken build from hanging).
  if (answer->currentFolder != answer->awaitFolder && ++answer->polls < 3000) {
    return G_SOURCE_CONTINUE;
  }
  gtk_dialog_response(GTK_DIALOG(answer->dialog), answer->response);
  return G_SOURCE_REMOVE;
}

gboolean BrowseChooseFolder(gpointer data) {
  auto* answer = static_cast<BrowseAnswer*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(answer->dialog);
  if (!answer->folder.empty()) {
    gtk_file_chooser_set_current_folder(chooser, answer->folder.c_str());
  }
  g_timeout_add(20, &BrowseRespond, answer);
  return G_SOURCE_REMOVE;
}

void BrowseHook(GtkWidget* dialog, void* context) {
  auto* answer = static_cast<BrowseAnswer*>(context);
  answer->dialog = dialog;
  g_timeout_add(50, &BrowseChooseFolder, answer);
}

class BrowseObjectGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(zzui::StartDisplayToolkit(nullptr, nullptr)); }

  zzui::BrowseObject browse(const std::string& start, BrowseAnswer& answer) {
    zzui::BrowseObject object;
    object.setDialogHook(&BrowseHook, &answer);
    object.browseCall(start);
    return object;
  }

  zztestbed::TempFolder folder;
};

TEST_F(BrowseObjectGuiTest, CancelKeepsTheStartingFolder) {
  BrowseAnswer answer;
  answer.awaitFolder = folder.path();
  zzui::BrowseObject object = browse(folder.path(), answer);
  EXPECT_EQ(answer.currentFolder, folder.path()) << "the dialog starts in the starting folder";
  EXPECT_TRUE(object.succeeded());
  EXPECT_EQ(object.outErrNumStr(), "0");
  EXPECT_EQ(object.outInstallPath(), folder.path());
  EXPECT_EQ(object.outDisplayPath(), folder.path());
}

TEST_F(BrowseObjectGuiTest, AChosenFolderIsCheckedAndShownPrecomposed) {
  // "e" and a combining acute accent, as a decomposing file system names it.
  const std::string decomposed = folder.path() + "/Caf" + "e\xcc\x81";
  ASSERT_TRUE(folder.write("Caf" + std::string("e\xcc\x81") + "/keep", "x"));
  BrowseAnswer answer;
  answer.folder = decomposed;
  answer.awaitFolder = decomposed;
  answer.response = GTK_RESPONSE_ACCEPT;
  zzui::BrowseObject object = browse(folder.path(), answer);
  EXPECT_EQ(object.outInstallPath(), decomposed);
  EXPECT_EQ(object.outDisplayPath(), folder.path() + "/Caf\xc3\xa9");
  std::string expected = "0";
  const bool valid = zzui::validateInstallPath(decomposed, expected);
  EXPECT_EQ(object.succeeded(), valid);
  EXPECT_EQ(object.outErrNumStr(), expected);
}

TEST_F(BrowseObjectGuiTest, APackageIsRefused) {
  ASSERT_TRUE(folder.write("Tool.app/Contents/info", "x"));
  BrowseAnswer answer;
  answer.folder = folder.path() + "/Tool.app";
  answer.awaitFolder = answer.folder;
  answer.response = GTK_RESPONSE_ACCEPT;
  zzui::BrowseObject object = browse(folder.path(), answer);
  EXPECT_EQ(object.outInstallPath(), folder.path() + "/Tool.app");
  EXPECT_FALSE(object.succeeded());
  EXPECT_EQ(object.outErrNumStr(), "7");
}

}  // namespace
