#pragma once
// A view mediator for tests: records every call with its arguments, in order,
// and answers getLocalizedString / getUrl from tables the test fills. Safe to
// call from several threads (pages' messages and view commands arrive on
// different threads in the real installer). Header only, for any subsystem's
// tests.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/api/ViewMediatorBase.h"

namespace zzui::testing {

struct MediatorCall {
  std::string operation;  // "sendToView", "onMessageFromView", "quit", ...
  std::string first;      // first argument, "" when none
  std::string second;     // second argument, "" when none

  bool operator==(const MediatorCall&) const = default;
};

class RecordingViewMediator : public ViewMediatorBase {
 public:
  void sendToView(const std::string& command, const std::string& data) override {
    record("sendToView", command, data);
  }
  void onMessageFromView(const std::string& message, const std::string& data) override {
    record("onMessageFromView", message, data);
  }
  void quit() override { record("quit"); }
  void showSignInScreen() override { record("showSignInScreen"); }
  std::string getLocalizedString(const std::string& key) override {
    record("getLocalizedString", key);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = strings.find(key);
    return it == strings.end() ? "" : it->second;
  }
  std::string getUrl(const std::string& key) override {
    record("getUrl", key);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = urls.find(key);
    return it == urls.end() ? "" : it->second;
  }
  void showWindow(const std::string& title) override { record("showWindow", title); }
  void hideWindow() override { record("hideWindow"); }
  void setProxyCredentials(const std::string& user, const std::string& password) override {
    record("setProxyCredentials", user, password);
  }

  std::vector<MediatorCall> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // The (command, data) pairs sent to the view, in order.
  std::vector<std::pair<std::string, std::string>> viewCommands() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const MediatorCall& c : calls())
      if (c.operation == "sendToView") out.emplace_back(c.first, c.second);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

  // Answers of getLocalizedString and getUrl; fill before sharing the mediator.
  std::map<std::string, std::string> strings;
  std::map<std::string, std::string> urls;

 private:
  void record(const char* operation, const std::string& first = "",
              const std::string& second = "") {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({operation, first, second});
  }
  mutable std::mutex mu_;
  std::vector<MediatorCall> calls_;
};

}  // namespace zzui::testing
