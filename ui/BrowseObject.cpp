/*
 * Runs a modal GTK folder chooser and stores its outcome in the object's result fields. browseCall
 * first fills them as for a cancelled dialog, then overwrites them only if a folder was accepted.
 * The shared DUVOpenPanelDelegate takes part twice: through the filter while the dialog lists
 * entries, and through validateInstallPath on the final choice.
 */
#include "ui/BrowseObject.h"

#include <gtk/gtk.h>

#include "core/FileUtils.h"
#include "ui/DUVOpenPanelDelegate.h"

namespace zzui {

namespace {

gboolean BrowseObjectFilter(const GtkFileFilterInfo* info, gpointer) {
  // An entry without a local filename cannot be judged by path, so it is let through.
  if (info->filename == nullptr) return TRUE;
  return DUVOpenPanelDelegate::sharedDelegate().shouldShowFilename(info->filename) ? TRUE : FALSE;
}

// Joins decomposed characters, so "e" followed by a combining acute accent becomes the single "é".
std::string BrowseObjectPrecomposed(const std::string& path) {
  gchar* nfc = g_utf8_normalize(path.c_str(), static_cast<gssize>(path.size()), G_NORMALIZE_NFC);
  if (nfc == nullptr) return path;  // not UTF-8: shown as it is
  std::string out(nfc);
  g_free(nfc);
  return out;
}

}  // namespace

void BrowseObject::browseCall(const std::string& startPath) {
  // Resets what an earlier call on the same object may have left.
  succeeded_ = true;
  outErrNumStr_ = "0";
  outDisplayPath_ = startPath;
  outInstallPath_ = startPath;

  GtkWidget* dialog = gtk_file_chooser_dialog_new("", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, &BrowseObjectFilter, nullptr,
                             nullptr);
  gtk_file_chooser_set_filter(chooser, filter);
  bool isFolder = false;
  const bool startExists = FileUtils::isDirectory(startPath, isFolder) && isFolder;
  gtk_file_chooser_set_current_folder(chooser, startExists ? startPath.c_str() : kDefaultFolder);
  if (dialogHook_ != nullptr) dialogHook_(dialog, dialogHookContext_);

  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gchar* chosen = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(chooser) : nullptr;
  if (chosen != nullptr) {
    outInstallPath_ = chosen;
    outDisplayPath_ = BrowseObjectPrecomposed(outInstallPath_);
    // The check gets the path as the chooser returned it, not the NFC form, whose bytes may name a
    // different file. On success the error number stays "0".
    if (!validateInstallPath(outInstallPath_, outErrNumStr_)) succeeded_ = false;
    g_free(chosen);
  }
  gtk_widget_destroy(dialog);
  DUVOpenPanelDelegate::finalize();
}

}  // namespace zzui
