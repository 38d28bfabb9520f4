// Test helper: the other end of a CommBridge channel, in a process of its own,
// driven by the test through stdin (one command a line, one answer line each).
//   zz_core_pipe_peer <context> <name> <wait 0|1> <timeoutMs>
// At start it opens the channel and answers "open <result>". Commands:
//   write <type> <id> <text>   sends the text ("\0" in it stands for a NUL byte)
//                              -> "wrote <result>"
//   read                       waits (at most 30 s) for a packet
//                              -> "packet <result> <type> <id> <length> <text>"
//   echo                       waits for a packet and sends it back unchanged
//                              -> "echoed <read result> <write result>"
//   close                      -> "closed <result>"
// End of input ends the program without closing the channel.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "core/CommBridge.h"
#include "testbed/Eventually.h"

namespace {

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0') {
      out.push_back('\0');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ReadPacket until it has something other than "queue empty".
int WaitForPacket(zevozo::CommBridge& bridge, zevozo::CBPacket& packet) {
  int rc = 1;
  zztestbed::eventually([&] { return (rc = bridge.ReadPacket(packet)) != 1; }, std::chrono::seconds(30));
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: zz_core_pipe_peer <context> <name> <wait 0|1> <timeoutMs>\n";
    return 2;
  }
  zevozo::CommBridge bridge;
  int rc = bridge.initCommBridge(std::atoi(argv[1]), argv[2], std::atoi(argv[3]) != 0,
                                 std::atoi(argv[4]));
  std::cout << "open " << rc << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "write") {
      zevozo::CBPacket packet;
      in >> packet.type >> packet.id;
      std::string text;
      if (in.peek() == ' ') in.get();
      std::getline(in, text);
      packet.data = Unescape(text);
      std::cout << "wrote " << bridge.WritePacket(packet) << std::endl;
    } else if (command == "read") {
      zevozo::CBPacket packet;
      rc = WaitForPacket(bridge, packet);
      std::cout << "packet " << rc << ' ' << packet.type << ' ' << packet.id << ' '
                << packet.length << ' ' << packet.data << std::endl;
    } else if (command == "echo") {
      zevozo::CBPacket packet;
      rc = WaitForPacket(bridge, packet);
      int sent = rc == 0 ? bridge.WritePacket(packet) : -100;
      std::cout << "echoed " << rc << ' ' << sent << std::endl;
    } else if (command == "close") {
      std::cout << "closed " << bridge.closeBridge() << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  // The channel stays open: the system closes the descriptors at exit, as for
  // a peer that ends without saying goodbye.
  std::_Exit(0);
}
