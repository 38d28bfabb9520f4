// Test helper: one end of several CommBridge channels, all opened at the same
// moment as the other ends in another process of the same kind.
//   zz_core_pipe_racer <context> <releaseFd> <timeoutMs> <name>...
// One thread per name waits until <releaseFd> (the read end of a pipe it
// inherited) shows the end of its writer, then opens its channel, sends one
// frame {context, index, "from <context>"} and waits (at most 30 s) for the
// other end's frame. "ready" is printed once every thread waits; then one line
// per channel, in any order:
//   <index> open <result> wrote <result> got <result> <type> <id> <text>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CommBridge.h"
#include "testbed/Eventually.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: zz_core_pipe_racer <context> <releaseFd> <timeoutMs> <name>...\n";
    return 2;
  }
  const int context = std::atoi(argv[1]);
  const int release = std::atoi(argv[2]);
  const int timeoutMs = std::atoi(argv[3]);
  const int count = argc - 4;

  std::vector<std::unique_ptr<zevozo::CommBridge>> bridges;
  for (int i = 0; i < count; ++i) bridges.push_back(std::make_unique<zevozo::CommBridge>());
  std::atomic<int> waiting{0};
  std::mutex outMutex;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      zevozo::CommBridge& bridge = *bridges[static_cast<size_t>(i)];
      ++waiting;
      struct pollfd pfd = {release, POLLIN, 0};
      while (::poll(&pfd, 1, -1) < 0) {
      }
      const int opened = bridge.initCommBridge(context, argv[4 + i], true, timeoutMs);
      int wrote = -100;
      int got = -100;
      zevozo::CBPacket packet;
      if (opened == 0) {
        wrote = bridge.WritePacket({context, i, 0, "from " + std::to_string(context)});
        zztestbed::eventually([&] { return (got = bridge.ReadPacket(packet)) != 1; },
                              std::chrono::seconds(30));
      }
      std::lock_guard<std::mutex> lock(outMutex);
      std::cout << i << " open " << opened << " wrote " << wrote << " got " << got << ' '
                << packet.type << ' ' << packet.id << ' ' << packet.data << std::endl;
    });
  }
  while (waiting.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    std::lock_guard<std::mutex> lock(outMutex);
    std::cout << "ready" << std::endl;
  }
  for (auto& thread : threads) thread.join();
  // What this end sent stays in the FIFO for the other end after the close.
  for (auto& bridge : bridges) bridge->closeBridge();
  return 0;
}
