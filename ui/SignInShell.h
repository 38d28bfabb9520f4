#pragma once
// SignInShell: what the sign-in page host (SignInPageHost) needs of the
// window and its views. The windowed view mediator implements it over its
// main window, its sign-in view, the separate sign-in window and its type-3
// view; tests implement it with recording fakes.
//
// Threads: loadDovUrl and showMainView may be called from any thread (the
// sign-in screen is also prepared on the workflow thread); everything else is
// called on the main thread and must not wait for it.

#include <string>

#include "ui/HtmlViewInitData.h"

namespace zzui {

class SignInShell {
 public:
  virtual ~SignInShell() = default;

  // Brings the main (page) view in front of the sign-in view.
  virtual void showMainView() = 0;
  // Brings the application and its main window to the front.
  virtual void bringWindowToFront() = 0;
  // Puts the sign-in view in front in the main window.
  virtual void showDovView() = 0;
  // Loads the URL into the sign-in view, which exists from start-up and is
  // reused for every attempt.
  virtual void loadDovUrl(const std::string& url) = 0;

  // The separate sign-in window of type-3 sign-ins.
  virtual void setDovType3WindowTitle(const std::string& title) = 0;
  // Orders the main window out and brings the sign-in window to the front.
  virtual void showDovType3Window() = 0;
  // Hides the sign-in window and brings the main window back to the front.
  virtual void hideDovType3Window() = 0;
  // Replaces the type-3 view by a new one created from the record
  // (HtmlView::create, which loads record.initUrl), with the sign-in window's
  // content view as its parent; an earlier type-3 view is not reused. When the
  // test hook library is loaded the new view is registered as "dovType3".
  virtual void createDovType3View(const HtmlViewInitData& record) = 0;

  // Which view the user sees: 0 the main view, 1 the sign-in view, 2 the
  // sign-in window.
  virtual void setCurrentView(int view) = 0;

  // The proxy ("scheme://host:port") that asked the sign-in view's (or the
  // type-3 view's) last load for a pair this process does not hold for it,
  // or refused the one it holds (HtmlView::refusingProxy); "" when none did.
  virtual std::string dovRefusingProxy() const = 0;
  virtual std::string dovType3RefusingProxy() const = 0;

  // While the sign-in view reports a load warning: the warning is the end of
  // the view's page load, which ended without a page and which no newer load
  // replaced (HtmlView::reportsLoadEnd). False for a failed part of a page
  // and for a load given up for a newer one.
  virtual bool dovReportsLoadEnd() const = 0;
};

}  // namespace zzui
