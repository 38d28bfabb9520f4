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
// "auth refused", "reinit <name>").

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "core/CommBridge.h"
#include "core/XMLParser.h"
#include "platform/MessageAuthentication.h"

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

void report(const std::string& line) {
  const std::string path = setting("ZZ_INSTALL_HELPER_REPORT", "");
  if (!path.empty()) std::ofstream(path, std::ios::app) << line << "\n";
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

// The next packet's text; false when the channel ended or nothing came in time.
bool next(zevozo::CommBridge& channel, std::string& text, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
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

bool proofHolds(const std::string& key, const std::string& auth) {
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
      return true;
    }
  }
  return false;
}

// Serves one channel; the name of the next one (REINIT), or "".
std::string serve(const std::string& name, const std::string& key, const std::string& scenario) {
  zevozo::CommBridge channel;
  // Each channel is named for one conversation: its files go with it.
  channel.setFifoCleanup(zevozo::CommBridge::kRemoveFifosOnClose);
  if (channel.initCommBridge(3, name, true, 120000) != 0) {
    channel.closeBridge();
    return "";
  }
  send(channel, "<msg><msgId>SYNC</msgId></msg>");
  if (scenario == "exit-after-sync") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::_Exit(0);
  }
  std::string text;
  if (!next(channel, text, 60)) return "";
  if (!proofHolds(key, text)) {
    report("auth refused");
    return "";
  }
  report("auth ok");
  if (scenario != "no-auth-resp") {
    const std::string elevated = scenario == "estatus-False" ? "False" : "true";
    std::string answer = "<msg><msgId>AUTH_RESP</msgId><eStatus>" + elevated + "</eStatus>";
    if (scenario != "no-sign-status") answer += "<signStatus>true</signStatus>";
    send(channel, answer + "</msg>");
  }
  std::string following;
  while (next(channel, text, 60)) {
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
  std::string key;
  std::getline(std::cin, key);
  if (name.empty() || key.empty()) return 2;
  const std::string scenario = setting("ZZ_INSTALL_HELPER_SCENARIO", "ok");
  while (!name.empty()) name = serve(name, key, scenario);
  return 0;
}
