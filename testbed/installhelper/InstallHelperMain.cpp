// The stand-in install helper ("ElevationManager/Zaruz Installer"): started
// with --pipename=<name> and the run's key on its standard input, it serves
// that channel as the connecting end: SYNC, then it checks the AUTH proof
// (HMAC of "<UTC minute>|<pid>" under the key, this or the previous minute)
// and answers AUTH_RESP; a REINIT names the next channel it serves once the
// current one ends.
//
// Scenario (ZZ_INSTALL_HELPER_SCENARIO): "ok" (default), "no-auth-resp",
// "no-sign-status", "estatus-False" (eStatus "False"), "exit-after-sync".
// ZZ_INSTALL_HELPER_REPORT: a file that gets one line per event ("auth ok",
// "auth refused", "reinit <name>", "nobody came to <name>").
//
// Unlike the real helper it is no service of the machine: it lives only as
// long as the run that started it. A channel is served while the installer
// that proved itself on it (the AUTH's pid) lives, and the channel a REINIT
// names is waited for only while the installer that sent the REINIT, or the
// process that installer serves (its "--pid=", the one the channel is for),
// lives;
// the stand-in desktop service never connects, so the helper ends, its FIFOs
// removed, once the installer has gone.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "core/CommBridge.h"
#include "core/RunLeftovers.h"
#include "core/XMLParser.h"
#include "platform/MessageAuthentication.h"
#include "testbed/RecordLine.h"

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

void report(const std::string& line) {
  const std::string path = setting("ZZ_INSTALL_HELPER_REPORT", "");
  // One write: tests read the report while the helper writes it.
  const std::string entry = line + "\n";
  if (!path.empty()) recordText(path.c_str(), entry.data(), entry.size());
}

std::string minute(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%d%m%Y%H%M", &parts);
  return text;
}

bool send(zevozo::CommBridge& channel, const std::string& xml) {
  zevozo::CBPacket packet;
  packet.type = 10;
  packet.id = zevozo::kCBNoPacketId;
  packet.data = xml;
  return channel.WritePacket(packet) == 0;
}

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The process an elevated installer serves: the "--pid=" of its command line
// (0 when there is none). A REINIT's channel is meant for that process, which
// may connect after the sender has already ended.
pid_t servedProcessOf(pid_t sender) {
  std::ifstream in("/proc/" + std::to_string(sender) + "/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg.rfind("--pid=", 0) == 0) return static_cast<pid_t>(std::strtol(arg.c_str() + 6, nullptr, 10));
  }
  return 0;
}

// The next packet's text; false when the channel ended, nothing came in time
// (seconds > 0) or the peer is gone (peer > 0).
bool next(zevozo::CommBridge& channel, std::string& text, int seconds, pid_t peer = 0) {
  for (int i = 0; seconds <= 0 || i < seconds * 100; ++i) {
    if (peer > 0 && i % 10 == 0 && !alive(peer)) return false;
    zevozo::CBPacket packet;
    const int result = channel.ReadPacket(packet);
    if (result < 0) return false;
    if (result == 0) {
      if (packet.type == zevozo::kCBErrorPacketType) return false;
      text = packet.data;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// True with the sender's pid when the AUTH proof holds.
bool proofHolds(const std::string& key, const std::string& auth, pid_t* sender) {
  zevozo::XMLParser parser;
  std::string id, token, token2, pid;
  if (!parser.initWithXMLString(auth) || !parser.stringValueForXQuery("/msg/msgId", id) ||
      id != "AUTH" || !parser.stringValueForXQuery("/msg/token", token) ||
      !parser.stringValueForXQuery("/msg/token2", token2) ||
      !parser.stringValueForXQuery("/msg/pid", pid)) {
    return false;
  }
  const std::time_t now = std::time(nullptr);
  for (std::time_t when : {now, now - 60}) {
    const std::string proof = minute(when) + "|" + pid;
    if (zzplatform::EqualInConstantTime(token2, zzplatform::HmacHex("sha256", key, proof)) &&
        zzplatform::EqualInConstantTime(token, zzplatform::HmacHex("md5", key, proof))) {
      *sender = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
      return true;
    }
  }
  return false;
}

// Serves one channel; the name of the next one (REINIT), or "". Nobody
// connecting within two minutes, or before `requester` and the process it
// serves (when not 0) are gone,
// ends the channel. *sender becomes the pid that proved itself on it.
std::string serve(const std::string& name, const std::string& key, const std::string& scenario,
                  pid_t requester, pid_t served, pid_t* sender, pid_t* senderServes) {
  zevozo::CommBridge channel;
  // Each channel is named for one conversation: its files go with it.
  channel.setFifoCleanup(zevozo::CommBridge::kRemoveFifosOnClose);
  std::atomic<bool> opened{false};
  std::thread watch;
  if (requester > 0) {
    watch = std::thread([&] {
      while (!opened.load() && (alive(requester) || alive(served)))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      channel.cancelOpen();
    });
  }
  const int result = channel.initCommBridge(3, name, true, 120000);
  opened.store(true);
  if (watch.joinable()) watch.join();
  if (result != 0) {
    channel.closeBridge();
    report("nobody came to " + name);
    return "";
  }
  send(channel, "<msg><msgId>SYNC</msgId></msg>");
  if (scenario == "exit-after-sync") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::_Exit(0);
  }
  std::string text;
  if (!next(channel, text, 60)) {
    channel.closeBridge();
    return "";
  }
  if (!proofHolds(key, text, sender)) {
    report("auth refused");
    channel.closeBridge();
    return "";
  }
  report("auth ok");
  // Read while the sender surely lives: it has just proved itself.
  *senderServes = servedProcessOf(*sender);
  if (scenario != "no-auth-resp") {
    const std::string elevated = scenario == "estatus-False" ? "False" : "true";
    std::string answer = "<msg><msgId>AUTH_RESP</msgId><eStatus>" + elevated + "</eStatus>";
    if (scenario != "no-sign-status") answer += "<signStatus>true</signStatus>";
    send(channel, answer + "</msg>");
  }
  // The installer keeps its channel open while it works and may stay silent
  // for long: served until it closes the channel or ends.
  std::string following;
  while (next(channel, text, 0, *sender)) {
    zevozo::XMLParser parser;
    std::string id, pipeName;
    if (parser.initWithXMLString(text) && parser.stringValueForXQuery("/msg/msgId", id) &&
        id == "REINIT" && parser.stringValueForXQuery("/msg/pipeName", pipeName)) {
      report("reinit " + pipeName);
      if (following.empty()) following = pipeName;
    }
  }
  channel.closeBridge();
  return following;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--pipename=", 0) == 0) name = arg.substr(11);
  }
  // Stopped by a signal (the demo's end, a test's), it leaves no FIFO of its
  // channels, as the installer it stands beside.
  zevozo::InstallRunLeftoverSignalHandlers();
  std::string key;
  std::getline(std::cin, key);
  if (name.empty() || key.empty()) return 2;
  const std::string scenario = setting("ZZ_INSTALL_HELPER_SCENARIO", "ok");
  // The launch channel is waited for without a requester: the installer
  // that started this process connects to it right away.
  pid_t requester = 0;
  pid_t served = 0;
  while (!name.empty()) {
    pid_t sender = 0;
    pid_t senderServes = 0;
    name = serve(name, key, scenario, requester, served, &sender, &senderServes);
    requester = sender;
    served = senderServes;
  }
  return 0;
}
