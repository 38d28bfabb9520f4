#pragma once
// MediatorSignInShell: the sign-in page host's window side in the windowed
// installer. It reaches the views through the windowed view mediator (the
// sign-in view, the type-3 view, which view is in front) and the windows
// through the application shell (AppController::current()); before the shell
// exists the window operations do nothing.
//
// Threads: as SignInShell. The operations called on the main thread never
// wait for it; loadDovUrl and showMainView may wait when called from another
// thread. The mediator must outlive this object.

#include <string>

#include "ui/SignInShell.h"

namespace zzui {

class ViewMediatorUI;

class MediatorSignInShell : public SignInShell {
 public:
  explicit MediatorSignInShell(ViewMediatorUI& mediator) : mediator_(mediator) {}

  void showMainView() override;
  void bringWindowToFront() override;
  void showDovView() override;
  void loadDovUrl(const std::string& url) override;
  void setDovType3WindowTitle(const std::string& title) override;
  void showDovType3Window() override;
  void hideDovType3Window() override;
  void createDovType3View(const HtmlViewInitData& record) override;
  void setCurrentView(int view) override;
  std::string dovRefusingProxy() const override;
  std::string dovType3RefusingProxy() const override;
  bool dovReportsLoadEnd() const override;

 private:
  ViewMediatorUI& mediator_;
};

}  // namespace zzui
