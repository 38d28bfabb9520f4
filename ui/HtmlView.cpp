/*
 * Passes each call on a hosted page to its WebViewDelegate, and does nothing or answers with an
 * empty value when there is none. loadUrl, show and hide go through onMainThread and wait;
 * sendMessage and setProxyCredentials go the same way without waiting. The other calls reach the
 * delegate directly, so they belong on the main thread.
 */
#include "ui/HtmlView.h"

#include <utility>

#include "ui/DisplayToolkit.h"
#include "ui/WebViewDelegate.h"

namespace zzui {

namespace {

// Runs `work` on the main thread with the delegate, if it still exists then.
void onMainThread(const std::shared_ptr<WebViewDelegate>& delegate, bool wait,
                  std::function<void(WebViewDelegate&)> work) {
  if (!delegate) return;
  // The task holds only a weak reference, so a message still waiting in the runner cannot keep the
  // delegate alive after destroy; if the delegate has gone by then, the work is skipped.
  std::weak_ptr<WebViewDelegate> weak = delegate;
  auto task = [weak, work = std::move(work)] {
    if (std::shared_ptr<WebViewDelegate> d = weak.lock()) work(*d);
  };
  if (wait) {
    RunOnDisplayThreadAndWait(task);
    return;
  }
  if (std::shared_ptr<zevozo::MainThreadTaskRunner> runner = DisplayTaskRunner()) {
    runner->post(task);
  }
}

}  // namespace

HtmlView::~HtmlView() { destroy(); }

bool HtmlView::create(const HtmlViewInitData& record) {
  delegate_ = std::make_shared<WebViewDelegate>();
  delegate_->createWebView(record);
  if (!record.initUrl.empty()) delegate_->setUrl(record.initUrl);
  return true;
}

void HtmlView::destroy() {
  if (!delegate_) return;
  delegate_->deleteWebView();
  delegate_.reset();
}

void HtmlView::loadUrl(const std::string& url) {
  onMainThread(delegate_, true, [url](WebViewDelegate& d) { d.setUrl(url); });
}

void HtmlView::sendMessage(const std::string& name, const std::string& data) {
  // Both texts are captured by value because the caller may have returned, and its strings gone,
  // before the main thread runs this.
  onMainThread(delegate_, false,
               [name, data](WebViewDelegate& d) { d.sendMessageToView(name, data); });
}

void HtmlView::show() {
  onMainThread(delegate_, true, [](WebViewDelegate& d) { d.showView(); });
}

void HtmlView::hide() {
  onMainThread(delegate_, true, [](WebViewDelegate& d) { d.hideView(); });
}

void HtmlView::resize(int width, int height, int x, int y) {
  if (delegate_) delegate_->resizeView(width, height, x, y);
}

void HtmlView::setProxyCredentials(const std::string& user, const std::string& password) {
  onMainThread(delegate_, false,
               [user, password](WebViewDelegate& d) { d.setAuthProxy(user, password); });
}

std::string HtmlView::executeScript(const std::string& script, int index) {
  return delegate_ ? delegate_->executeScript(script, index) : "";
}

std::string HtmlView::refusingProxy() const {
  return delegate_ ? delegate_->refusingProxy() : "";
}

bool HtmlView::reportsLoadEnd() const { return delegate_ && delegate_->reportsLoadEnd(); }

GtkWidget* HtmlView::widget() const { return delegate_ ? delegate_->getWebView() : nullptr; }

}  // namespace zzui
