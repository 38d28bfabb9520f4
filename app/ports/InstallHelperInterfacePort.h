#pragma once
// InstallHelperInterface: the installer's side of the install helper, the
// elevated program that the desktop service and the desktop application talk
// to after the install. The elevated child starts it and hands it the name of
// the parent's channel; the parent then connects to that channel. The channel
// objects belong to the implementation and live as long as it does: the
// parent's channel stays open after a successful handshake, for the desktop
// service's launch.
//
// ChannelInstallHelperInterface.h implements it; InertServices.h has a
// stand-in that starts nothing.

#include <string>

namespace zzapp {

class InstallHelperInterface {
 public:
  virtual ~InstallHelperInterface() = default;
  // Finds and starts the install helper, proves this installer to it on a new
  // launch channel, asks it to serve `parentChannelName` and closes the launch
  // channel. False when any of that fails.
  virtual bool launchInstallHelper(const std::string& parentChannelName) = 0;
  // Opens the channel and runs the handshake on it; true: the channel stays
  // open; false: it is closed.
  virtual bool handshake(const std::string& channelName) = 0;
  // Asks the install helper, on the channel this object keeps open, to serve
  // `channelName` too (the desktop service's channel). False without sending
  // for an empty name or without an open channel.
  virtual bool sendReinitMessage(const std::string& /*channelName*/) { return false; }
};

}  // namespace zzapp
