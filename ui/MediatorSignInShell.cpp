/*
 * Forwards sign-in window operations to one of two places. View work goes to the mediator held by
 * reference; window work goes to the shell, which is looked up anew on each call and may be null.
 * Creating the type-3 view needs both, since the shell supplies the parent and the mediator the
 * view.
 */
#include "ui/MediatorSignInShell.h"

#include <gtk/gtk.h>

#include "ui/AppController.h"
#include "ui/ViewMediatorUI.h"

namespace zzui {

void MediatorSignInShell::showMainView() { mediator_.showMainViewOnMainThread(); }

void MediatorSignInShell::bringWindowToFront() {
  if (AppController* shell = AppController::current()) shell->present();
}

void MediatorSignInShell::showDovView() { mediator_.showDovViewOnMainThread(); }

void MediatorSignInShell::loadDovUrl(const std::string& url) { mediator_.dovView().loadUrl(url); }

void MediatorSignInShell::setDovType3WindowTitle(const std::string& title) {
  if (AppController* shell = AppController::current()) {
    gtk_window_set_title(shell->type3Window(), title.c_str());
  }
}

void MediatorSignInShell::showDovType3Window() {
  if (AppController* shell = AppController::current()) shell->showDovType3Window();
}

void MediatorSignInShell::hideDovType3Window() {
  if (AppController* shell = AppController::current()) shell->hideDovType3Window();
}

void MediatorSignInShell::createDovType3View(const HtmlViewInitData& record) {
  AppController* shell = AppController::current();
  if (!shell) return;
  // The caller's record is const, so the parent is filled in on a copy; the parent set here
  // replaces one the caller gave.
  HtmlViewInitData placed = record;
  placed.parentViewPtr = shell->type3Content();
  mediator_.dovType3View().create(placed);
  // Registered only after create has been called on the view.
  mediator_.registerType3View();
}

void MediatorSignInShell::setCurrentView(int view) { mediator_.setCurrentView(view); }

std::string MediatorSignInShell::dovRefusingProxy() const {
  return mediator_.dovView().refusingProxy();
}

std::string MediatorSignInShell::dovType3RefusingProxy() const {
  return mediator_.dovType3View().refusingProxy();
}

bool MediatorSignInShell::dovReportsLoadEnd() const { return mediator_.dovView().reportsLoadEnd(); }

}  // namespace zzui
