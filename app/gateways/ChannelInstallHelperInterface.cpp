/*
 * Starts the install helper from a verified copy and proves this installer to it over CommBridge
 * channels. launchInstallHelper finds and checks the program, starts it with the key on its input,
 * runs the handshake on a channel with a fresh name, and then sends the helper on to the parent's
 * channel. handshake runs the same exchange on the parent channel, which stays open so that
 * sendReinitMessage can later send the helper on again. Both go through runHandshake, where the
 * order is fixed: SYNC in, AUTH out, AUTH_RESP in. The mutex guards the parent channel, while the
 * launch channel is local to its call.
 */
#include "app/gateways/ChannelInstallHelperInterface.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/FileUtils.h"
#include "core/StringUtils.h"
#include "core/VerifiedComponentCopy.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "platform/FdGuard.h"
#include "platform/MessageAuthentication.h"
#include "app/FolderPaths.h"

// posix_spawn takes the environment as an argument; passing this one gives the helper the
// installer's own.
extern char** environ;

namespace zzapp {

namespace {

const char* const kChannelInstallHelperInterfaceComponent = "InstallHelperInterface";
// AUTH and REINIT both go out under this packet type, so only the msgId inside the XML tells them
// apart.
const int kMessageType = 10;

// False for text that is not XML as well as for XML without the element, so callers need one
// check. The parser stays loaded, and isValidAuthResponse goes on to query it.
bool readMsgId(zevozo::XMLParser& parser, const std::string& text, std::string& id) {
  return parser.initWithXMLString(text) && parser.stringValueForXQuery("/msg/msgId", id);
}

// Starts the program in a session of its own with the key on its standard
// input; the key never appears in its arguments or environment.
bool startWithKey(const std::string& path, const std::vector<std::string>& args,
                  const std::string& key) {
  int fds[2];
  // Close-on-exec keeps both ends out of the started program, apart from the copy that dup2 makes
  // as descriptor 0. If the program inherited the write end, it would never see the end of its own
  // input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  zzplatform::FdGuard readEnd(fds[0]);
  zzplatform::FdGuard writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, readEnd.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A new session takes the program out of the installer's process group and away from its
  // terminal, so a Ctrl+C there does not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // The array borrows its pointers from path and args, which outlive the call. With one argument
  // it holds the path, that argument and the closing null.
  std::vector<char*> argv = {const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so errno is not looked at.
  const int status = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (status != 0) return false;
  readEnd.reset();
  const std::string line = key + "\n";
  // A pipe takes a line this short at once; a helper that went away is no failure here.
  (void)!::write(writeEnd.get(), line.data(), line.size());
  // True means that the program was started, not that it took the key; the handshake that follows
  // shows that.
  return true;
}

}  // namespace

ChannelInstallHelperInterface::ChannelInstallHelperInterface(InstallHelperSettings settings)
    : settings_(std::move(settings)) {}

// The parent channel is closed here and not at the end of handshake, because sendReinitMessage
// needs it open in between.
ChannelInstallHelperInterface::~ChannelInstallHelperInterface() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (parentChannel_) parentChannel_->closeBridge();
}

// UTC gives both sides the same text whatever their time zones. The day comes first: 5 March 2024,
// 14:07 UTC becomes "050320241407".
std::string ChannelInstallHelperInterface::getTimeStamp(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%d%m%Y%H%M", &parts);
  return text;
}

// Both tokens sign the same proof, which ties them to one minute and one process: for pid 4321 at
// 14:07 UTC on 5 March 2024 it is "050320241407|4321". Without a key both come out empty, and
// sendAuthMessage then refuses to go on.
void ChannelInstallHelperInterface::makeAuthTokens(std::string& token, std::string& token2) {
  const std::string key = settings_.key ? settings_.key() : std::string();
  // The clock is read once for both tokens, so they cannot fall on different sides of a minute's
  // end.
  const std::time_t now = settings_.now ? settings_.now() : std::time(nullptr);
  const std::string proof = getTimeStamp(now) + "|" + std::to_string(::getpid());
  token = key.empty() ? "" : zzplatform::HmacHex("md5", key, proof);
  token2 = key.empty() ? "" : zzplatform::HmacHex("sha256", key, proof);
  if (token.empty())
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
           "getSignatureStringOfData failed! for Type 1 ");
  if (token2.empty())
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
           "getSignatureStringOfData failed! for Type 2 ");
}

// The pid must be the one the tokens were signed for; sendAuthMessage passes getpid(), as
// makeAuthTokens uses. An empty token2 is left out of the message altogether. Returns "" when the
// document cannot be built, which the caller takes as a failure.
std::string ChannelInstallHelperInterface::buildAuthMessage(const std::string& token,
                                                            const std::string& token2, int pid) {
  zevozo::XMLParser parser;
  zevozo::CDNode root = nullptr;
  std::string xml;
  if (!parser.initWithXMLString("<msg/>") || !parser.getRootNode(root) ||
      !parser.createChildNodeWithNameAndValue("msgId", "AUTH", root) ||
      !parser.createChildNodeWithNameAndValue("token", token, root) ||
      !parser.createChildNodeWithNameAndValue("pid", std::to_string(pid), root) ||
      (!token2.empty() && !parser.createChildNodeWithNameAndValue("token2", token2, root))) {
    return "";
  }
  parser.getXMLString(xml);
  return xml;
}

bool ChannelInstallHelperInterface::isValidSync(const std::string& text) {
  zevozo::XMLParser parser;
  std::string id;
  return readMsgId(parser, text, id) && id == "SYNC";
}

// Both status elements must be present, and each one refuses the helper only with the exact text
// "false".
bool ChannelInstallHelperInterface::isValidAuthResponse(const std::string& text) {
  zevozo::XMLParser parser;
  std::string id, elevated, genuine;
  if (!readMsgId(parser, text, id) || id != "AUTH_RESP" ||
      !parser.nodeExistsXQuery("/msg/eStatus") || !parser.nodeExistsXQuery("/msg/signStatus")) {
    return false;
  }
  parser.stringValueForXQuery("/msg/eStatus", elevated);
  parser.stringValueForXQuery("/msg/signStatus", genuine);
  // Both values are looked at even when the first has already failed, so the log names each
  // reason.
  bool valid = true;
  if (elevated == "false") {
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
           "Install Helper is not elevated");
    valid = false;
  }
  if (genuine == "false") {
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
           "Install Helper is not genuine");
    valid = false;
  }
  return valid;
}

// Polls every 10 ms. The limit counts attempts and not clock time: 600000 ms gives 60000 attempts,
// and time spent inside ReadPacket comes on top. A limit below 10 ms gives no attempt. The
// caller's text changes only on success.
bool ChannelInstallHelperInterface::readMessage(zevozo::CommBridge& channel, std::string& text,
                                                int timeoutMs) {
  for (int attempt = 0; attempt < timeoutMs / 10; ++attempt) {
    zevozo::CBPacket packet;
    const int result = channel.ReadPacket(packet);
    if (result == 0) {
      text = packet.data;
      return true;
    }
    // A negative result ends the wait at once; a positive one is taken as nothing to read yet and
    // leads to the sleep below.
    if (result < 0) {
      AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
             "ReadPacket returned error : %d", result);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
         "time out in reading from pipe");
  return false;
}

bool ChannelInstallHelperInterface::sendAuthMessage(zevozo::CommBridge& channel) {
  std::string token, token2;
  makeAuthTokens(token, token2);
  // Nothing proves this installer without its key.
  if (token.empty() || token2.empty()) return false;
  const std::string xml = buildAuthMessage(token, token2, ::getpid());
  if (xml.empty()) return false;
  zevozo::CBPacket packet;
  packet.type = kMessageType;
  packet.id = zevozo::kCBNoPacketId;
  packet.data = xml;
  const int result = channel.WritePacket(packet);
  if (result < 0) {
    AppLog(zevozo::kLogError, kChannelInstallHelperInterfaceComponent,
           "DUV: error sending AUTH CBPacket : %d", result);
    return false;
  }
  return true;
}

// Tells the helper at the other end to go on to the named channel. No answer is awaited, so true
// only means that the packet was written.
bool ChannelInstallHelperInterface::sendReinit(zevozo::CommBridge& channel,
                                               const std::string& name) {
  if (name.empty()) return false;
  zevozo::XMLParser parser;
  zevozo::CDNode root = nullptr;
  std::string xml;
  if (!parser.initWithXMLString("<msg/>") || !parser.getRootNode(root) ||
      !parser.createChildNodeWithNameAndValue("msgId", "REINIT", root) ||
      !parser.createChildNodeWithNameAndValue("pipeName", name, root) ||
      !parser.getXMLString(xml)) {
    return false;
  }
  zevozo::CBPacket packet;
  packet.type = kMessageType;
  packet.id = zevozo::kCBNoPacketId;
  packet.data = xml;
  return channel.WritePacket(packet) == 0;
}

// Leaves the channel open on success, for the caller to use or close. A step that fails closes it
// here, so callers need not clean up after a false result.
bool ChannelInstallHelperInterface::runHandshake(zevozo::CommBridge& channel,
                                                 const std::string& name) {
  // Each handshake's channel is named for it: its files go when it closes.
  channel.setFifoCleanup(zevozo::CommBridge::kRemoveFifosOnClose);
  if (channel.initCommBridge(1, name, true, settings_.openTimeoutMs) != 0) {
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
           "Problem initializing Communication Channel.");
    return false;
  }
  std::string text;
  // The chain stops at the first step that fails, because each step needs the one before it; the
  // block below then logs and closes for all of them.
  const char* failure = nullptr;
  if (!readMessage(channel, text, settings_.syncTimeoutMs)) {
    failure = "Did not receive SYNC pkt.";
  } else if (!isValidSync(text)) {
    failure = "Validation of SYNC pkt failed!";
  } else if (!sendAuthMessage(channel)) {
    failure = "Could not send AUTH pkt.";
  } else if (!readMessage(channel, text, settings_.authResponseTimeoutMs)) {
    failure = "Did not receive AUTH_RESP pkt";
  } else if (!isValidAuthResponse(text)) {
    failure = "Validation of AUTH_RESP pkt failed";
  }
  if (failure) {
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent, "%s", failure);
    channel.closeBridge();
    return false;
  }
  return true;
}

// Each call starts with a new channel, after closing the one an earlier call left. The lock is
// held for the whole exchange, so sendReinitMessage and the destructor wait until it ends; with
// the default settings the wait for SYNC alone may take an hour.
bool ChannelInstallHelperInterface::handshake(const std::string& channelName) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (parentChannel_) parentChannel_->closeBridge();
  parentChannel_ = std::make_unique<zevozo::CommBridge>();
  return runHandshake(*parentChannel_, channelName);
}

bool ChannelInstallHelperInterface::sendReinitMessage(const std::string& channelName) {
  std::lock_guard<std::mutex> lock(mutex_);
  // That channel is the helper's (it waits there for the desktop
  // application), so its files may outlive this run.
  AppLog(zevozo::kLogInfo, kChannelInstallHelperInterfaceComponent,
         "The install helper goes on to the channel %s", channelName.c_str());
  // After a failed handshake the pointer is still set but its channel is not open, so both must be
  // tested.
  return parentChannel_ && parentChannel_->isInitialised() &&
         sendReinit(*parentChannel_, channelName);
}

// Looks in order at the configured path, the folder beside the installer and the desktop
// components' folder. A configured path is returned without a test that it exists; the other two
// must exist. "" means that none was found, and launchInstallHelper then stops.
std::string ChannelInstallHelperInterface::findHelper() const {
  if (!settings_.helperPath.empty()) return settings_.helperPath;
  std::string beside = specialFolder(SpecialFolder::kRunningBundleFolder);
  // Shortens the string in place, from "/a/Setup" to "/a" for example, so that the search looks
  // next to the bundle and not inside it.
  if (!beside.empty() && FileUtils::removeLastPathComponent(beside)) {
    beside = joined(joined(beside, "ElevationManager"), "Zaruz Installer");
    if (!beside.empty() && FileUtils::pathExists(beside)) return beside;
  }
  const std::string shared = joined(
      joined(specialFolder(SpecialFolder::kDesktopCommon), "ElevationManager"), "Zaruz Installer");
  if (!shared.empty() && FileUtils::pathExists(shared)) return shared;
  AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
         "Install Helper does not exists at path '%s'", shared.c_str());
  return "";
}

// True means that the helper was started and passed the handshake on its launch channel; the
// REINIT sent afterwards has no part in the result.
bool ChannelInstallHelperInterface::launchInstallHelper(const std::string& parentChannelName) {
  const std::string path = findHelper();
  if (path.empty()) return false;
  AppLog(zevozo::kLogInfo, kChannelInstallHelperInterfaceComponent, "Install Helper Path is %s",
         path.c_str());
  const std::string key = settings_.key ? settings_.key() : std::string();
  std::string privateFolder = settings_.privateFolder;
  // Only the default folder is created and restricted here; a configured one is used as it is. The
  // folder may already exist with wider permissions, so the mode is set in any case, before the
  // copy goes in.
  if (privateFolder.empty()) {
    privateFolder = joined(specialFolder(SpecialFolder::kMakerCommon), "InstallHelper");
    FileUtils::createDirectory(privateFolder, false);
    ::chmod(privateFolder.c_str(), 0700);
  }
  zevozo::VerifiedComponentCopy verified;
  const int status = verified.init(path, privateFolder);
  // Without a key the handshake would be refused anyway, so the program is not even started.
  if (key.empty() || status != zevozo::kVerifiedCopyOk) {
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
           "The Install Helper is not verified (%d) %s", status, verified.caNameChain().c_str());
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
           "Failed to execute the Install Helper process!");
    return false;
  }
  // A new name for each launch keeps the channel files of separate launches apart.
  std::string launchName;
  zevozo::StringUtils::generateUUIDString(launchName);
  // Starts verified.path() and not path, so that what runs is the copy that was checked and not
  // the file it was made from.
  if (!startWithKey(verified.path(), {"--pipename=" + launchName}, key)) {
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
           "Failed to execute the Install Helper process!");
    return false;
  }
  zevozo::CommBridge launchChannel;
  if (!runHandshake(launchChannel, launchName)) {
    AppLog(zevozo::kLogWarn, kChannelInstallHelperInterfaceComponent,
           "Handshake with VUDHelper failed");
    return false;
  }
  // Must come before the close: the message travels over the launch channel, and it is how the
  // helper learns where to go next.
  sendReinit(launchChannel, parentChannelName);
  launchChannel.closeBridge();
  return true;
}

}  // namespace zzapp
