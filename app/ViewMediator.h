#pragma once
// ViewMediator: the few view-mediator operations the application core calls
// through the interface (the view subsystem's mediators implement them). A
// minimal interface of the application core's own, kept to what the core
// needs until the view subsystem's base class is in place.

#include <string>

namespace zzapp {

class ViewMediator {
 public:
  virtual ~ViewMediator() = default;
  // One view command to the page.
  virtual void sendToView(const std::string& command, const std::string& data) = 0;
  // One message of the page.
  virtual void messageFromView(const std::string& message, const std::string& data) = 0;
  virtual void quit() = 0;
  virtual void showSignInScreen() = 0;
  virtual std::string getLocalizedString(const std::string& key) = 0;
  virtual void hideWindow() = 0;
  virtual void setProxyCredentials(const std::string& userName, const std::string& password) = 0;
};

}  // namespace zzapp
