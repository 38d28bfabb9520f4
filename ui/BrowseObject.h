#pragma once
// BrowseObject: the install-location chooser's front. browseCall runs the
// desktop's folder chooser (folders only, new folders allowed, one choice),
// modally, starting in the given folder, and checks the chosen folder
// (validateInstallPath). Packages are not listed (DUVOpenPanelDelegate).
//
// Results: a cancelled chooser leaves the starting path with succeeded() true
// and error number "0"; a chosen folder that fails the check gives
// succeeded() false and its error number. Main thread only, with the display
// toolkit started. No workflow step opens it: it serves whoever wants a
// folder chosen.

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace zzui {

class BrowseObject {
 public:
  // Where the chooser starts when the starting path does not exist.
  static constexpr const char* kDefaultFolder = "/Applications";

  void browseCall(const std::string& startPath);

  bool succeeded() const { return succeeded_; }
  // The chosen folder as the chooser returned it (UTF-8).
  std::string outInstallPath() const { return outInstallPath_; }
  // The same in precomposed (NFC) form, for display.
  std::string outDisplayPath() const { return outDisplayPath_; }
  // "0" when there is no error.
  std::string outErrNumStr() const { return outErrNumStr_; }

  // Test seam: called with the chooser dialog once it is set up, before it
  // runs; it may answer the dialog (gtk_dialog_response).
  void setDialogHook(void (*hook)(GtkWidget* dialog, void* context), void* context) {
    dialogHook_ = hook;
    dialogHookContext_ = context;
  }

 private:
  bool succeeded_ = true;
  std::string outInstallPath_;
  std::string outDisplayPath_;
  std::string outErrNumStr_ = "0";
  void (*dialogHook_)(GtkWidget*, void*) = nullptr;
  void* dialogHookContext_ = nullptr;
};

}  // namespace zzui
