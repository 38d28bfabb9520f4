// Finding the account behind a loopback connection in the kernel's tables.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>

#include "ui/LoopbackPeerOwner.h"

namespace {

using zzui::LoopbackPeerOwner;

// Checks the table lookup on hand-written text laid out like the kernel's tcp and tcp6 tables, so
// no socket is opened. v4 builds the two ends of a connection, a string stream stands for the
// table, and ownerInTable answers with a Found value and writes the account through a pointer. The
// entry wanted is the peer's, whose local end is port 40000 and remote end port 8080. One test
// varies the entries, the other the flag that ends the reading.
sockaddr_storage v4(const char* address, int port) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in*>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &in->sin_addr);
  return s;
}

const char kTitles[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// The relay's end is 127.0.0.1:8080 (1F90), the peer's 127.0.0.1:40000 (9C40).
TEST(LoopbackPeerOwnerTest, ThePeersEntryNamesItsOwner) {
  const sockaddr_storage relay = v4("127.0.0.1", 8080), peer = v4("127.0.0.1", 40000);
  struct Row {
    const char* name;
    std::string table;
    bool v6;
    // False stands for any answer other than kOwner; the rows do not tell those apart.
    bool found;
    // Compared only where found is true, so the 0 in the other rows is a filler.
    uid_t uid;
  } rows[] = {
      {"the peer's socket", std::string(kTitles) +
           "   0: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000 0 111 1\n"
           "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534 0 222 1\n",
       false, true, 65534},
      {"only the relay's own end", std::string(kTitles) +
           "   0: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000 0 111 1\n",
       false, false, 0},
      {"a socket no process holds (inode 0)", std::string(kTitles) +
           "   1: 0100007F:9C40 0100007F:1F90 06 00000000:00000000 00:00000000 00000000     0 0 0 1\n",
       false, false, 0},
      {"another port", std::string(kTitles) +
           "   1: 0100007F:9C41 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000 0 222 1\n",
       false, false, 0},
      {"an IPv6 socket connected to the IPv4 address", std::string(kTitles) +
           "   1: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:1F90 01 "
           "00000000:00000000 00:00000000 00000000  1234 0 333 1\n",
       true, true, 1234},
      {"a short line", std::string(kTitles) + "   1: 0100007F:9C40 0100007F:1F90 01\n", false,
       false, 0},
  };
  // False lets the lookup read on to the end of the table.
  const std::atomic<bool> running{false};
  for (const Row& r : rows) {
    uid_t uid = 0;
    std::istringstream table(r.table);
    EXPECT_EQ(LoopbackPeerOwner::ownerInTable(table, r.v6, relay, peer, running, &uid) ==
                  LoopbackPeerOwner::Found::kOwner,
              r.found)
        << r.name;
    if (r.found) {
      EXPECT_EQ(uid, r.uid) << r.name;
    }
  }
}

// A table is read a line at a time, and the lookup gives up once told to.
TEST(LoopbackPeerOwnerTest, ALookupToldToStopFindsNothing) {
  const sockaddr_storage relay = v4("127.0.0.1", 8080), peer = v4("127.0.0.1", 40000);
  std::string text = kTitles;
  // A thousand entries of another connection (remote port 1) come before the one that matches, so
  // the lookup must read far to find it.
  for (int i = 0; i < 1000; ++i) {
    text += "   0: 0100007F:1F90 0100007F:0001 01 00000000:00000000 00:00000000 00000000  1000 0 "
            "111 1\n";
  }
  text += "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534 0 "
          "222 1\n";
  uid_t uid = 0;
  const std::atomic<bool> running{false}, stopped{true};
  // Reading uses a stream up, so each lookup gets its own over the same text and only the flag
  // differs between them.
  std::istringstream whole(text), cut(text);
  EXPECT_EQ(LoopbackPeerOwner::ownerInTable(whole, false, relay, peer, running, &uid),
            LoopbackPeerOwner::Found::kOwner);
  EXPECT_EQ(uid, 65534u);
  EXPECT_EQ(LoopbackPeerOwner::ownerInTable(cut, false, relay, peer, stopped, &uid),
            LoopbackPeerOwner::Found::kNone);
}

}  // namespace
