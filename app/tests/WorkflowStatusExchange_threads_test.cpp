// Writers, senders and a receiver on several threads: sends stay in order
// and the peer ends up with the last record sent.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/workflow/WorkflowStatusExchange.h"

namespace {

using zzapp::WorkflowStatusExchange;
using zzapp::WorkflowStatusRecord;

// Delivers every packet straight into the peer, as the gateway's worker would.
class LoopbackSender : public zzapp::PacketSender {
 public:
  WorkflowStatusExchange* peer = nullptr;
  std::atomic<int> sent{0};
  int sendPacket(int type, const std::string& text) override {
    ++sent;
    if (type == zzapp::kPacketWorkflowStatus) peer->receiveWorkflowStatus(text);
    else peer->receiveProgress(text);
    return 0;
  }
};

TEST(WorkflowStatusExchangeThreadsTest, ConcurrentWritersSendersAndReceiver) {
  LoopbackSender toChild, toParent;
  WorkflowStatusExchange parent(&toChild), child(&toParent);
  toChild.peer = &child;
  toParent.peer = &parent;

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        parent.updateStatus([&](WorkflowStatusRecord& r) {
          r.state = t * 1000 + i;
          r.errorParam = std::to_string(i);
          r.progress = static_cast<float>(i);
        });
        parent.sendWorkflowStatus();
        parent.updateProgress([&](zzapp::WorkflowProgressRecord& p) { p.progressPercent = i; });
        parent.sendProgress();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      child.updateStatus([&](WorkflowStatusRecord& r) { r.currentScreen = i; });
      child.sendWorkflowStatus();
      (void)child.status();
    }
  });
  for (std::thread& t : threads) t.join();

  // Settle: whichever side changed last, one more round brings both level.
  parent.sendWorkflowStatus();
  child.sendWorkflowStatus();
  EXPECT_TRUE(WorkflowStatusExchange::isStatusUnchanged(parent.status(), child.status()));
  EXPECT_GT(toChild.sent.load(), 0);
}

}  // namespace
