#pragma once
// HtmlView: one hosted web page, as the rest of the installer uses it. It
// holds one WebViewDelegate and never exposes the web engine. Operations
// other than create and destroy may be called from any thread: they hand their
// work to the main thread (StartDisplayToolkit must have run); sendMessage
// returns at once, and the messages of one thread reach the page in the order
// sent; loadUrl, show and hide wait until the main thread has done them.
// Without a created view every operation does nothing.

#include <memory>
#include <string>

#include "ui/HtmlViewInitData.h"

typedef struct _GtkWidget GtkWidget;

namespace zzui {

class WebViewDelegate;

class HtmlView {
 public:
  HtmlView() = default;
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  // Main thread. Creates the web view (a second create replaces the first,
  // which is destroyed) and loads initUrl when set. True.
  bool create(const HtmlViewInitData& record);
  // Main thread.
  void destroy();
  void loadUrl(const std::string& url);
  void sendMessage(const std::string& name, const std::string& data);
  void show();
  void hide();
  // Main thread. (x, y) from the parent's top left corner.
  void resize(int width, int height, int x, int y);
  // Registers the view with HTMLViewProxyManager; the pair itself is not
  // kept (the relay answers each proxy with the pair SystemProxy holds).
  void setProxyCredentials(const std::string& user, const std::string& password);

  // Main thread: the page's script result as text (tests and diagnostics);
  // index 0 the main frame, any other the main frame's first child frame.
  std::string executeScript(const std::string& script, int index = 0);
  // Main thread: the proxy ("scheme://host:port") that asked the current
  // page load for credentials the installer does not hold for it, or refused
  // them (the load then fails with 407); "" when none did or without a view.
  std::string refusingProxy() const;
  // Main thread, while the view reports a load warning: the warning ends the
  // view's page load, without a page, and no newer load replaced it
  // (WebViewDelegate::reportsLoadEnd); false without a view.
  bool reportsLoadEnd() const;
  // Main thread: the web view widget; null without one.
  GtkWidget* widget() const;

 private:
  std::shared_ptr<WebViewDelegate> delegate_;
};

}  // namespace zzui
