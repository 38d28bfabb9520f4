#include "core/CommBridge.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/support/HelperProcess.h"
#include "core/tests/support/PipeTestRoot.h"
#include "platform/FdGuard.h"
#include "testbed/Eventually.h"

using zevozo::CBPacket;
using zevozo::CommBridge;
using zevozo::kCBErrorPacketType;
using zevozo::kCBMaxFrameLength;
using zevozo::kCBNoPacketId;
using zevozo::testing::HelperProcess;

namespace {

const char kPeerClosed[] = "Pipe is closed on other end or is invalid";
const char kSendError[] = "Error in sending the data to the pipe";

// ReadPacket until it answers something other than "queue empty".
int WaitForPacket(CommBridge& bridge, CBPacket& packet) {
  int rc = 1;
  zztestbed::eventually([&] { return (rc = bridge.ReadPacket(packet)) != 1; });
  return rc;
}

void ExpectErrorPacket(CommBridge& bridge, const std::string& text) {
  CBPacket packet;
  ASSERT_EQ(WaitForPacket(bridge, packet), 0);
  EXPECT_EQ(packet.type, kCBErrorPacketType);
  EXPECT_EQ(packet.id, kCBNoPacketId);
  EXPECT_EQ(packet.data, text);
  EXPECT_EQ(packet.length, static_cast<int32_t>(text.size() + 1));
  EXPECT_EQ(WaitForPacket(bridge, packet), -4) << "one error packet, then closed";
  EXPECT_FALSE(bridge.isInitialised());
}

// closeBridge on another thread, waited for at most 30 s. A bridge that does
// not return is left alive (and the test fails) rather than freed under it.
bool CloseReturns(std::unique_ptr<CommBridge>& bridge, int* result) {
  auto done = std::make_shared<std::promise<int>>();
  auto future = done->get_future();
  CommBridge* raw = bridge.get();
  std::thread closer([raw, done] { done->set_value(raw->closeBridge()); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    closer.detach();
    bridge.release();
    return false;
  }
  closer.join();
  *result = future.get();
  return true;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

class CommBridgeThreadsTest : public zevozo::testing::PipeTestRoot {
 protected:
  // The peer program opens the connecting end (context 3); this process opens
  // context 1. Both wait for each other.
  void connectToPeer(HelperProcess& peer, CommBridge& bridge) {
    ASSERT_TRUE(peer.start(HelperProcess::binaryPath("core/zz_core_pipe_peer"),
                           {"3", name_, "1", "20000"}));
    ASSERT_EQ(bridge.initCommBridge(1, name_, true, 20000), 0);
    ASSERT_EQ(peer.readLine(), "open 0");
  }
};

TEST_F(CommBridgeThreadsTest, FramesCrossBetweenProcessesUnchanged) {
  HelperProcess peer;
  CommBridge bridge;
  ASSERT_NO_FATAL_FAILURE(connectToPeer(peer, bridge));
  EXPECT_TRUE(bridge.isInitialised());
  EXPECT_TRUE(bridge.isReaderRunning());

  CBPacket packet;
  packet.data = "stale";
  EXPECT_EQ(bridge.ReadPacket(packet), 1);
  EXPECT_EQ(packet.type, kCBNoPacketId);
  EXPECT_EQ(packet.id, kCBNoPacketId);
  EXPECT_EQ(packet.length, 0);
  EXPECT_EQ(packet.data, "");

  // The length of the argument is ignored; the receiver sees text + 1.
  EXPECT_EQ(bridge.WritePacket({7, 42, 999, "hello"}), 0);
  EXPECT_EQ(peer.ask("read"), "packet 0 7 42 6 hello");
  EXPECT_EQ(peer.ask("write -3 65535 from the peer"), "wrote 0");
  ASSERT_EQ(WaitForPacket(bridge, packet), 0);
  EXPECT_EQ(packet.type, -3);
  EXPECT_EQ(packet.id, 65535);
  EXPECT_EQ(packet.data, "from the peer");
  EXPECT_EQ(packet.length, 14);

  // A text with a NUL arrives cut there, in both directions.
  EXPECT_EQ(bridge.WritePacket({1, 2, 0, std::string("ab\0cd", 5)}), 0);
  EXPECT_EQ(peer.ask("read"), "packet 0 1 2 3 ab");
  EXPECT_EQ(peer.ask("write 5 5 x\\0yz"), "wrote 0");
  ASSERT_EQ(WaitForPacket(bridge, packet), 0);
  EXPECT_EQ(packet.data, "x");
  EXPECT_EQ(packet.length, 2);

  // An empty text is a frame of length 1.
  EXPECT_EQ(bridge.WritePacket({8, 9, 0, ""}), 0);
  EXPECT_EQ(peer.ask("read"), "packet 0 8 9 1 ");

  // The largest text goes there and back.
  const std::string largest = Pattern(kCBMaxFrameLength - 1);
  EXPECT_EQ(bridge.WritePacket({3, 4, 0, largest}), 0);
  EXPECT_EQ(peer.ask("echo"), "echoed 0 0");
  ASSERT_EQ(WaitForPacket(bridge, packet), 0);
  EXPECT_EQ(packet.type, 3);
  EXPECT_EQ(packet.id, 4);
  EXPECT_EQ(packet.length, kCBMaxFrameLength);
  EXPECT_TRUE(packet.data == largest);

  // One byte more is refused before anything is written: the next frame the
  // peer reads is the one after it.
  EXPECT_EQ(bridge.WritePacket({3, 4, 0, Pattern(kCBMaxFrameLength)}), 2);
  EXPECT_EQ(bridge.WritePacket({5, 6, 0, "after"}), 0);
  EXPECT_EQ(peer.ask("read"), "packet 0 5 6 6 after");

  // Opening an open channel changes nothing.
  EXPECT_EQ(bridge.initCommBridge(1, name_, true, 20000), 5);
  EXPECT_EQ(peer.ask("write 1 1 still here"), "wrote 0");
  ASSERT_EQ(WaitForPacket(bridge, packet), 0);
  EXPECT_EQ(packet.data, "still here");

  EXPECT_EQ(bridge.closeBridge(), 0);
  EXPECT_FALSE(bridge.isInitialised());
  EXPECT_FALSE(bridge.isReaderRunning());
  EXPECT_EQ(bridge.ReadPacket(packet), -4);
}

TEST_F(CommBridgeThreadsTest, PeerThatEndsGivesOneErrorPacketAndTheChannelOpensAgain) {
  CommBridge bridge;
  {
    HelperProcess peer;
    ASSERT_NO_FATAL_FAILURE(connectToPeer(peer, bridge));
    EXPECT_EQ(peer.ask("write 1 1 first"), "wrote 0");
    EXPECT_EQ(peer.ask("write 1 2 second"), "wrote 0");
    peer.kill(SIGKILL);
    peer.wait();
  }
  // Packets that arrived before the end are still delivered, then the error.
  CBPacket packet;
  ASSERT_EQ(WaitForPacket(bridge, packet), 0);
  EXPECT_EQ(packet.data, "first");
  ASSERT_EQ(WaitForPacket(bridge, packet), 0);
  EXPECT_EQ(packet.data, "second");
  ExpectErrorPacket(bridge, kPeerClosed);
  EXPECT_TRUE(bridge.isReaderRunning()) << "until the owner closes";
  EXPECT_EQ(bridge.WritePacket({1, 1, 0, "late"}), -4);

  // A broken channel opens again on the same FIFOs.
  HelperProcess again;
  ASSERT_NO_FATAL_FAILURE(connectToPeer(again, bridge));
  EXPECT_EQ(bridge.ReadPacket(packet), 1);
  EXPECT_EQ(bridge.WritePacket({2, 2, 0, "again"}), 0);
  EXPECT_EQ(again.ask("read"), "packet 0 2 2 6 again");
  EXPECT_EQ(bridge.closeBridge(), 0);
}

// An owner that takes nothing for a while: the reader stops at the queue's
// limit and leaves the rest in the FIFO, so the sender's send times out (3)
// instead of the receiver queuing without end; once the owner reads, every
// frame sent arrives, in order, and the channel goes on.
TEST_F(CommBridgeThreadsTest, AFullQueueStopsTheReaderAndLosesNothing) {
  // Frames of four pages: the FIFO (sixteen pages) holds four, the queue four.
  const size_t frame = 4 * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t text = frame - zevozo::kCBHeaderSize - 1;
  std::atomic<int> queued{0};
  auto count = [](void* data) { ++*static_cast<std::atomic<int>*>(data); };
  CommBridge receiver;
  CommBridge sender;
  receiver.setQueueLimitBytes(4 * frame);
  std::atomic<int> senderOpened{-100};
  std::thread opener([&] { senderOpened = sender.initCommBridge(3, name_, true, 20000); });
  const int receiverOpened = receiver.initCommBridge(1, name_, true, 20000, count, &queued);
  opener.join();
  ASSERT_EQ(receiverOpened, 0);
  ASSERT_EQ(senderOpened.load(), 0);
  sender.setWriteRetryLimit(100);

  int rc = 0;
  int sent = 0;
  while (sent < 64 &&
         (rc = sender.WritePacket({1, sent, 0, std::string(text, static_cast<char>('a' + sent % 26))})) == 0)
    ++sent;
  // The send times out (3) when the FIFO had no room for its header. When the
  // reader stopped with room for only part of a frame, the frame is cut and
  // the send fails (-1), which ends the channel: either way nothing queued is
  // lost, and a timed-out channel goes on.
  ASSERT_TRUE(rc == 3 || rc == -1) << rc << ", " << sent << " frames sent";
  EXPECT_GE(sent, 4);
  EXPECT_LE(queued.load(), 4);
  EXPECT_EQ(sender.isInitialised(), rc == 3);
  EXPECT_TRUE(receiver.isInitialised());
  for (int i = 0; i < sent; ++i) {
    CBPacket packet;
    ASSERT_EQ(WaitForPacket(receiver, packet), 0) << i;
    EXPECT_EQ(packet.id, i);
    EXPECT_TRUE(packet.data == std::string(text, static_cast<char>('a' + i % 26))) << i;
  }
  if (rc == 3) {
    EXPECT_EQ(sender.WritePacket({1, 99, 0, "after"}), 0);
    CBPacket packet;
    ASSERT_EQ(WaitForPacket(receiver, packet), 0);
    EXPECT_EQ(packet.data, "after");
  }
  sender.closeBridge();
  EXPECT_EQ(receiver.closeBridge(), 0);
}

TEST_F(CommBridgeThreadsTest, CloseReturnsWhileALivePeerStaysSilent) {
  HelperProcess peer;
  auto bridge = std::make_unique<CommBridge>();
  ASSERT_NO_FATAL_FAILURE(connectToPeer(peer, *bridge));
  int result = -100;
  ASSERT_TRUE(CloseReturns(bridge, &result)) << "closeBridge did not return";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(peer.ask("close"), "closed 0");
}

// ---- An in-process peer on the raw FIFOs, for frames CommBridge never sends ----

class RawPeer {
 public:
  // Opens `bridge` as context 1 on `name` while playing its connecting end:
  // reads <name>_OUT, writes <name>_IN. The result of initCommBridge.
  int connect(CommBridge& bridge, const std::string& name, const std::string& in,
              const std::string& out, zevozo::CommBridgeNotifyCallback notify = nullptr,
              void* userData = nullptr) {
    std::atomic<int> rc{-100};
    std::thread opener(
        [&] { rc = bridge.initCommBridge(1, name, true, 20000, notify, userData); });
    zztestbed::eventually([&] {
      readFd_.reset(::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      return readFd_.get() != -1;
    });
    zztestbed::eventually([&] {
      writeFd_.reset(::open(in.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return writeFd_.get() != -1;
    });
    opener.join();
    return rc;
  }

  bool write(const void* bytes, size_t n) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
      ssize_t w = ::write(writeFd_.get(), p, n);
      if (w < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  bool writeHeader(int32_t type, int32_t id, int32_t length) {
    const int32_t header[3] = {type, id, length};
    return write(header, sizeof header);
  }

  // Reads whatever is waiting; the byte count.
  size_t drain() {
    size_t total = 0;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(readFd_.get(), buffer, sizeof buffer)) > 0) total += static_cast<size_t>(n);
    return total;
  }

  void closeWriter() {
    writeFd_.reset();
  }
  void closeReader() {
    readFd_.reset();
  }

 private:
  zzplatform::FdGuard readFd_;
  zzplatform::FdGuard writeFd_;  // closed first, as declared last
};

class CommBridgeRawPeerTest : public CommBridgeThreadsTest {
 protected:
  int connect(RawPeer& peer, CommBridge& bridge, const std::string& name,
              zevozo::CommBridgeNotifyCallback notify = nullptr, void* userData = nullptr) {
    return peer.connect(bridge, name, tmpFolder() + "/" + name + "_IN",
                        tmpFolder() + "/" + name + "_OUT", notify, userData);
  }
};

TEST_F(CommBridgeRawPeerTest, PeerThatStopsReadingExhaustsTheRetryBudget) {
  // Frames of exactly one page each fill the FIFO without a partial frame, so
  // the header of the frame that no longer fits is refused whole.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const CBPacket frame{1, 1, 0, std::string(page - zevozo::kCBHeaderSize - 1, 'p')};
  {
    RawPeer peer;
    CommBridge bridge;
    ASSERT_EQ(connect(peer, bridge, name_), 0);
    bridge.setWriteRetryLimit(2);
    int rc = 0;
    size_t sent = 0;
    while (sent < 100000 && (rc = bridge.WritePacket(frame)) == 0) ++sent;
    EXPECT_EQ(rc, 3);
    EXPECT_TRUE(bridge.isInitialised()) << "the channel stays open";
    CBPacket packet;
    EXPECT_EQ(bridge.ReadPacket(packet), 1);
    EXPECT_EQ(peer.drain(), sent * page) << "nothing of the refused frame was written";
    EXPECT_EQ(bridge.WritePacket(frame), 0);
    EXPECT_EQ(peer.drain(), page);
    EXPECT_EQ(bridge.closeBridge(), 0);
  }
  {
    // A text that the peer takes only in part breaks the channel.
    RawPeer peer;
    CommBridge bridge;
    const std::string name = name_ + "-2";
    ASSERT_EQ(connect(peer, bridge, name), 0);
    bridge.setWriteRetryLimit(2);
    EXPECT_EQ(bridge.WritePacket({1, 1, 0, Pattern(kCBMaxFrameLength - 1)}), -1);
    ExpectErrorPacket(bridge, kSendError);
    EXPECT_EQ(bridge.closeBridge(), 0);
  }
}

TEST_F(CommBridgeRawPeerTest, WritingAfterThePeerStoppedReadingFailsWithoutEndingTheProcess) {
  RawPeer peer;
  CommBridge bridge;
  ASSERT_EQ(connect(peer, bridge, name_), 0);
  peer.closeReader();
  // Without the broken-pipe signal ignored, this write would end the process.
  EXPECT_EQ(bridge.WritePacket({1, 1, 0, "nobody listens"}), -1);
  ExpectErrorPacket(bridge, kSendError);
  EXPECT_EQ(bridge.WritePacket({1, 1, 0, "again"}), -4);
  EXPECT_EQ(bridge.closeBridge(), 0);
}

TEST_F(CommBridgeRawPeerTest, InvalidFramesCloseTheChannel) {
  struct Case {
    const char* what;
    std::vector<int32_t> header;  // 3 values, or fewer bytes given by shortBytes
    size_t shortBytes;
  };
  const std::vector<Case> cases = {
      {"length 0", {1, 1, 0}, 0},
      {"length over the maximum", {1, 1, kCBMaxFrameLength + 1}, 0},
      {"negative length", {1, 1, -5}, 0},
      {"header cut short", {1, 1, 10}, 5},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer;
    CommBridge bridge;
    ASSERT_EQ(connect(peer, bridge, name_ + "-" + std::to_string(index++)), 0);
    ASSERT_TRUE(peer.write(c.header.data(), c.shortBytes ? c.shortBytes : 12));
    ExpectErrorPacket(bridge, kPeerClosed);
    EXPECT_EQ(bridge.closeBridge(), 0);
  }
}

void CountNotification(void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); }

TEST_F(CommBridgeRawPeerTest, PeerClosingAfterItsFirstFrameIsReportedAtOnce) {
  RawPeer peer;
  CommBridge bridge;
  std::atomic<int> calls{0};
  ASSERT_EQ(connect(peer, bridge, name_, &CountNotification, &calls), 0);
  ASSERT_TRUE(peer.writeHeader(2, 3, 4));
  ASSERT_TRUE(peer.write("abc", 4));
  peer.closeWriter();
  CBPacket packet;
  ASSERT_EQ(WaitForPacket(bridge, packet), 0);
  EXPECT_EQ(packet.type, 2);
  EXPECT_EQ(packet.id, 3);
  EXPECT_EQ(packet.length, 4);
  EXPECT_EQ(packet.data, "abc");
  ExpectErrorPacket(bridge, kPeerClosed);
  EXPECT_EQ(calls.load(), 2) << "one call per queued packet, the error packet included";
  EXPECT_EQ(bridge.closeBridge(), 0);
}

// A frame whose text ends early (a NUL long before the frame's end) is queued
// as its text alone: the queue counts a frame by its text, so holding the
// whole frame let a peer fill memory far past the queue's limit.
TEST_F(CommBridgeRawPeerTest, AFrameWhoseTextEndsEarlyIsHeldAsItsTextAlone) {
  RawPeer peer;
  CommBridge bridge;
  ASSERT_EQ(connect(peer, bridge, name_), 0);
  struct Case {
    std::string text;  // what arrives
    size_t padding;    // NUL bytes after it in the frame
  };
  const Case cases[] = {{"", kCBMaxFrameLength - 1}, {"abc", 200000}, {Pattern(1000), 1}};
  for (const Case& c : cases) {
    std::string frame = c.text + std::string(c.padding, '\0');
    ASSERT_TRUE(peer.writeHeader(1, 2, static_cast<int32_t>(frame.size())));
    ASSERT_TRUE(peer.write(frame.data(), frame.size()));
    CBPacket packet;
    ASSERT_EQ(WaitForPacket(bridge, packet), 0);
    EXPECT_TRUE(packet.data == c.text);
    EXPECT_EQ(packet.length, static_cast<int32_t>(c.text.size() + 1));
    EXPECT_LT(packet.data.capacity(), c.text.size() + 64) << "the whole frame was kept";
  }
  EXPECT_EQ(bridge.closeBridge(), 0);
}

// The process meant to open the other end ends before it does (the elevated
// child stopped by a signal at its start): the wait gives up instead of
// waiting out its time, and not while that process lives.
TEST_F(CommBridgeThreadsTest, AWaitingOpenGivesUpOnceTheWatchedPeerProcessHasGone) {
  int lifeline[2];
  ASSERT_EQ(::pipe2(lifeline, O_CLOEXEC), 0);
  const pid_t peer = ::fork();
  ASSERT_NE(peer, -1);
  if (peer == 0) {
    ::close(lifeline[1]);
    char byte;
    while (::read(lifeline[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(lifeline[0]);
  CommBridge bridge;
  bridge.watchPeerProcess(peer);
  // Ten minutes: an open that gives up sooner did so for the peer's end.
  std::future<int> opened = std::async(std::launch::async, [&] {
    return bridge.initCommBridge(1, name_, true, 600000);
  });
  // A few attempts while the peer lives: the wait goes on.
  EXPECT_EQ(opened.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
  ::close(lifeline[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(peer, &status, 0), peer);
  if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    bridge.cancelOpen();
    ADD_FAILURE() << "the open went on waiting for a peer that has gone";
  }
  EXPECT_EQ(opened.get(), 4);
  EXPECT_FALSE(bridge.isInitialised());
}

// The peer process ends after it opened the channel and before its first
// frame (the elevated child stopped during the sign-in): with a grace far
// longer than the test, only the question to the watched process can report
// it; asked, it is reported whether or not its end was reaped yet.
TEST_F(CommBridgeThreadsTest, BeforeTheFirstFrameAWatchedPeerThatHasGoneIsReportedAtOnce) {
  for (const bool reaped : {true, false}) {
    SCOPED_TRACE(reaped ? "reaped" : "not reaped yet");
    name_ += reaped ? "-reaped" : "-zombie";
    HelperProcess peer;
    CommBridge bridge;
    bridge.setFirstFrameGrace(1000000);  // more than an hour of empty reads
    ASSERT_TRUE(peer.start(HelperProcess::binaryPath("core/zz_core_pipe_peer"),
                           {"3", name_, "1", "20000"}));
    bridge.watchPeerProcess(peer.pid());
    ASSERT_EQ(bridge.initCommBridge(1, name_, true, 20000), 0);
    ASSERT_EQ(peer.readLine(), "open 0");
    CBPacket packet;
    EXPECT_EQ(bridge.ReadPacket(packet), 1) << "the living peer is waited for";
    peer.kill(SIGKILL);
    if (reaped) peer.wait();
    int rc = 1;
    // Well under the minute a waiting child once kept its end, and no bound
    // on how soon.
    ASSERT_TRUE(zztestbed::eventually([&] { return (rc = bridge.ReadPacket(packet)) != 1; },
                                      std::chrono::seconds(20)))
        << "the peer's end was not reported";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(packet.type, kCBErrorPacketType);
    EXPECT_EQ(packet.data, kPeerClosed);
    EXPECT_EQ(bridge.closeBridge(), 0);
  }
}

// The two ends of a channel made at one moment, in two processes released
// together, on fresh names: both may find no FIFO and make the same one. The
// one moved in first is the channel's; the other end takes it as one that
// exists. Every channel opens both ends and carries a frame each way.
TEST_F(CommBridgeThreadsTest, EndsMadeAtTheSameMomentInTwoProcessesMeet) {
  constexpr int kRounds = 6;
  constexpr int kChannels = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    // The racers inherit the read end only: closing the write end here
    // releases every one of their threads at once.
    ASSERT_EQ(::fcntl(release[0], F_SETFD, 0), 0);
    std::vector<std::string> arguments[2];
    const char* contexts[2] = {"1", "3"};
    for (int end = 0; end < 2; ++end) {
      arguments[end] = {contexts[end], std::to_string(release[0]), "10000"};
      for (int i = 0; i < kChannels; ++i)
        arguments[end].push_back(name_ + "-" + std::to_string(round) + "-" + std::to_string(i));
    }
    HelperProcess racers[2];
    const std::string program = HelperProcess::binaryPath("core/zz_core_pipe_racer");
    const bool started = racers[0].start(program, arguments[0]) &&
                         racers[1].start(program, arguments[1]);
    ::close(release[0]);
    if (started) {
      EXPECT_EQ(racers[0].readLine(), "ready");
      EXPECT_EQ(racers[1].readLine(), "ready");
    }
    ::close(release[1]);
    ASSERT_TRUE(started);
    for (int end = 0; end < 2; ++end) {
      const std::string peer = contexts[1 - end];
      std::vector<bool> seen(kChannels, false);
      for (int line = 0; line < kChannels; ++line) {
        const std::string text = racers[end].readLine();
        const int index = std::atoi(text.c_str());
        ASSERT_TRUE(index >= 0 && index < kChannels && !seen[index]) << text;
        seen[index] = true;
        EXPECT_EQ(text, std::to_string(index) + " open 0 wrote 0 got 0 " + peer + " " +
                            std::to_string(index) + " from " + peer)
            << "context " << contexts[end];
      }
    }
    for (HelperProcess& racer : racers) {
      const int status = racer.wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

TEST_F(CommBridgeRawPeerTest, PeerThatNeverOpensItsWriteEndIsReportedAfterTheGrace) {
  // The peer only reads: the channel opens, but nothing ever writes to it.
  CommBridge bridge;
  std::atomic<int> rc{-100};
  std::thread opener([&] { rc = bridge.initCommBridge(1, name_, true, 20000); });
  const std::string out = fifo("_OUT");
  int readFd = -1;
  zztestbed::eventually(
      [&] { return (readFd = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) != -1; });
  opener.join();
  ASSERT_EQ(rc.load(), 0);
  ExpectErrorPacket(bridge, kPeerClosed);
  EXPECT_EQ(bridge.closeBridge(), 0);
  ::close(readFd);
}

TEST_F(CommBridgeRawPeerTest, CloseReturnsWhileAFrameIsHalfSent) {
  RawPeer peer;
  auto bridge = std::make_unique<CommBridge>();
  ASSERT_EQ(connect(peer, *bridge, name_), 0);
  ASSERT_TRUE(peer.writeHeader(1, 1, 100));
  ASSERT_TRUE(peer.write("0123456789", 10));
  CBPacket packet;
  EXPECT_EQ(bridge->ReadPacket(packet), 1);
  int result = -100;
  ASSERT_TRUE(CloseReturns(bridge, &result)) << "closeBridge did not return";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(bridge->ReadPacket(packet), -4) << "the owner's close queues no error packet";
}

TEST_F(CommBridgeRawPeerTest, DestroyingAnOpenChannelStopsItsReader) {
  RawPeer peer;
  {
    CommBridge bridge;
    ASSERT_EQ(connect(peer, bridge, name_), 0);
    ASSERT_TRUE(bridge.isReaderRunning());
  }
  // Reaching here without a hang or a sanitizer report is the check: the
  // reader was stopped and joined before the object went away.
  SUCCEED();
}

// Another thread of the process may fork at any moment (to start a program),
// and the new process holds copies of every descriptor until it execs. Were
// the opening to hold a read descriptor of its own write FIFO, even briefly,
// such a copy would pass for the peer: the write end would open with no one
// behind it and the first frame would fail. A writer blocked in opening that
// FIFO wakes at the first reader, so it tells whether the opening read it.
TEST_F(CommBridgeThreadsTest, OpeningNeverReadsItsOwnWriteFifo) {
  tmpFolder(true);
  const std::string out = fifo("_OUT");  // context 1 writes _OUT
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo("_IN").c_str(), 0600), 0);
  std::atomic<bool> released{false};
  std::atomic<bool> wokeEarly{false};
  std::thread writer([&] {
    int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);  // blocks until a reader opens
    if (!released.load()) wokeEarly.store(true);
    if (fd != -1) ::close(fd);
  });
  // Let the writer block first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    CommBridge bridge;
    EXPECT_EQ(bridge.initCommBridge(1, name_, false, 0), 4);
  }
  released.store(true);
  int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader != -1) ::close(reader);
  EXPECT_FALSE(wokeEarly.load());
}

}  // namespace
