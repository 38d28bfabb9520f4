// The views' proxy relay at its bounds, on a relay started with small ones:
// the exact bound passes and one more is refused (the request line, the
// fields, an announced body, the connections, the request's deadline); a
// field name with a blank or a control character is refused. And who is
// served: another account's connection is closed unread before it takes a
// slot or a thread, also when its process closed before the question, and
// also where the kernel refuses the question and the tables are read, and
// where it has no TCP socket diagnostics and says "no such socket" to all.

#include <gtest/gtest.h>

#include <grp.h>
#include <linux/netlink.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/support/LogCapture.h"
#include "platform/SystemProxy.h"
#include "testbed/Eventually.h"
#include "testbed/ScriptedHttpServer.h"
#include "ui/LoopbackPeerOwner.h"
#include "ui/ViewProxyRelay.h"
#include "ui/tests/support/RelayTestClient.h"

namespace view_proxy_relay_bounds_test {
namespace {

using zzplatform::SystemProxy;
using zztestbed::ScriptedHttpServer;
using zzui::LoopbackPeerOwner;
using zzui::ViewProxyRelay;
namespace relay_client = zzui::testing::relay_client;
using zzui::testing::relay_client::connectTo;
using zzui::testing::relay_client::countEntries;
using zzui::testing::relay_client::receive;
using zzui::testing::relay_client::sendText;
using Clock = std::chrono::steady_clock;

constexpr const char* kOrigin =
    R"({"routes": [{"path": "/page", "responses": [{"body": "hello from the origin"}]}]})";

std::string statusOf(const std::string& answer) { return answer.substr(0, 12); }

// Small bounds: a line of 200 bytes, a head of 600, a body of 100, two
// connections, two seconds for a request.
ViewProxyRelay::Limits smallLimits() {
  ViewProxyRelay::Limits limits;
  limits.maxRequestLine = 200;
  limits.maxHeadBytes = 600;
  limits.maxBodyBytes = 100;
  limits.maxConnections = 2;
  // Rows whose request must pass have all the time a loaded machine needs;
  // the deadline's own rows set a short one.
  limits.requestSeconds = 30;
  return limits;
}

class RelayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(origin_.start(kOrigin)) << origin_.error();
    SystemProxy::UseFixedSettings({});  // every address directly
  }
  void TearDown() override {
    if (relay_) relay_->stop();
    SystemProxy::ClearFixedSettingsForTesting();
  }
  void startRelay(const ViewProxyRelay::Limits& limits,
                  std::shared_ptr<const LoopbackPeerOwner> owners = nullptr) {
    relay_ = std::make_unique<ViewProxyRelay>(limits, std::move(owners));
    ASSERT_TRUE(relay_->start());
  }
  std::string pageUrl() const {
    return "http://127.0.0.1:" + std::to_string(origin_.port()) + "/page";
  }
  // One exchange on a new connection: what the relay answered, once the
  // relay has given every slot back, so that the test's next connection
  // finds them free. For a relay that serves no other connection.
  std::string exchange(const std::string& request) {
    const std::string answer = relay_client::exchange(relay_->port(), request);
    EXPECT_TRUE(relay_client::slotsGivenBack(*relay_))
        << relay_->connectionCount() << " connection(s) still counted after the exchange";
    return answer;
  }
  // One exchange while the test holds connections of its own: the answer
  // only.
  std::string exchangeWhileHolding(const std::string& request) {
    return relay_client::exchange(relay_->port(), request);
  }
  // A request line of exactly `size` bytes (CRLF not counted) for the page.
  std::string lineOf(size_t size) const {
    const std::string start = "GET " + pageUrl() + "?q=", end = " HTTP/1.1";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
  }

  ScriptedHttpServer origin_;
  std::unique_ptr<ViewProxyRelay> relay_;
};

// ---- the bounds ----

using ViewProxyRelayBoundsTest = RelayFixture;

TEST_F(ViewProxyRelayBoundsTest, ARequestLineAtTheBoundPassesAndOneByteMoreGets400) {
  startRelay(smallLimits());
  EXPECT_EQ(statusOf(exchange(lineOf(200) + "\r\nHost: x\r\n\r\n")), "HTTP/1.1 200");
  EXPECT_EQ(statusOf(exchange(lineOf(201) + "\r\nHost: x\r\n\r\n")), "HTTP/1.1 400");
  // The line's CR may come before its LF: it is not the line's 201st byte.
  const int fd = connectTo(relay_->port());
  ASSERT_GE(fd, 0);
  sendText(fd, lineOf(200) + "\r");
  // A pause, so that the relay will likely have read the CR alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sendText(fd, "\nHost: x\r\n\r\n");
  EXPECT_EQ(statusOf(receive(fd)), "HTTP/1.1 200");
  ::close(fd);
  EXPECT_EQ(origin_.requests().size(), 2u);
}

TEST_F(ViewProxyRelayBoundsTest, FieldsAtTheBoundPassAndOneByteMoreGets400) {
  startRelay(smallLimits());
  // Line, fields and the blank line: 600 bytes, then 601.
  const std::string line = lineOf(100) + "\r\n";
  const std::string field = "X-Filler: ";
  const size_t filler = 600 - line.size() - field.size() - 4;
  EXPECT_EQ(statusOf(exchange(line + field + std::string(filler, 'f') + "\r\n\r\n")),
            "HTTP/1.1 200");
  EXPECT_EQ(statusOf(exchange(line + field + std::string(filler + 1, 'f') + "\r\n\r\n")),
            "HTTP/1.1 400");
  EXPECT_EQ(origin_.requests().size(), 1u);
}

TEST_F(ViewProxyRelayBoundsTest, ABodyAtTheBoundPassesAndOneMoreAnnouncedGets413AtOnce) {
  startRelay(smallLimits());
  const std::string head = "POST " + pageUrl() + " HTTP/1.1\r\nHost: x\r\nContent-Length: ";
  const std::string answer = exchange(head + "100\r\n\r\n" + std::string(100, 'b'));
  EXPECT_EQ(statusOf(answer), "HTTP/1.1 200") << answer;
  const auto reached = origin_.requests();
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0]["body"].asString(), std::string(100, 'b'));

  // Only the head: a relay that waited for the body would close at its
  // deadline without an answer.
  EXPECT_EQ(statusOf(exchange(head + "101\r\n\r\n")), "HTTP/1.1 413");
  EXPECT_EQ(statusOf(exchange(head + "99999999999999999999999\r\n\r\n")), "HTTP/1.1 413");
  EXPECT_EQ(origin_.requests().size(), 1u);
}

TEST_F(ViewProxyRelayBoundsTest, TheLastConnectionPassesAndOneMoreGets503) {
  ViewProxyRelay::Limits limits = smallLimits();
  limits.requestSeconds = 60;  // the held connections must outlast the test
  startRelay(limits);
  const int first = connectTo(relay_->port()), second = connectTo(relay_->port());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 2; }))
      << relay_->connectionCount();
  EXPECT_EQ(statusOf(exchangeWhileHolding("GET " + pageUrl() + " HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 503");
  // The second one is served as any other.
  sendText(second, "GET " + pageUrl() + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(statusOf(receive(second)), "HTTP/1.1 200");
  ::close(second);
  ::close(first);
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }));
}

// One deadline for the line, the fields and the body, however the bytes
// come: each byte in time for a wait between two reads is not enough.
struct SlowRow {
  const char* name;
  std::string before;  // sent at once
  std::string trickle;  // then a byte a second
};

class ViewProxyRelayDeadlineTest : public RelayFixture,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(ViewProxyRelayDeadlineTest, ARequestSentAByteASecondIsClosedAtTheDeadline) {
  ViewProxyRelay::Limits limits = smallLimits();
  limits.requestSeconds = 2;
  startRelay(limits);
  const std::string target = pageUrl();
  const SlowRow rows[] = {
      {"line", "", "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"body", "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 60\r\n\r\n",
       std::string(60, 'b')},
  };
  const SlowRow& row = rows[GetParam()];
  // Before the connection: the relay's deadline cannot have begun earlier.
  const auto start = Clock::now();
  const int fd = connectTo(relay_->port());
  ASSERT_GE(fd, 0);
  sendText(fd, row.before);
  bool closed = false;
  std::string answer;
  for (size_t i = 0; i < row.trickle.size() && !closed; ++i) {
    if (!sendText(fd, row.trickle.substr(i, 1))) break;
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) == 1) {
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) answer.append(buffer, static_cast<size_t>(n));
      closed = n <= 0;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  EXPECT_TRUE(closed) << row.name << ": still open after " << seconds << " s";
  EXPECT_EQ(answer, "") << row.name;
  EXPECT_GE(seconds, 1.9) << row.name;
  EXPECT_LT(seconds, 20.0) << row.name;
  EXPECT_TRUE(origin_.requests().empty());
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Parts, ViewProxyRelayDeadlineTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Line" : "Body"; });

TEST_F(ViewProxyRelayBoundsTest, ARequestWholeWithinTheDeadlinePasses) {
  startRelay(smallLimits());
  const int fd = connectTo(relay_->port());
  ASSERT_GE(fd, 0);
  sendText(fd, "POST " + pageUrl() + " HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sendText(fd, "Host: x\r\nContent-Length: 4\r\n\r\nab");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sendText(fd, "cd");
  EXPECT_EQ(statusOf(receive(fd)), "HTTP/1.1 200");
  ::close(fd);
}

// A field name with a blank or a control character before its colon would
// read as another field to the next hop, and a method is a token as a field
// name is (libcurl writes it into the request line as given): refused,
// never forwarded.
struct TokenRow {
  const char* method;
  const char* field;
};
void PrintTo(const TokenRow& row, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(row.method)) << " with "
      << ::testing::PrintToString(std::string(row.field));
}

class ViewProxyRelayFieldNameTest : public RelayFixture,
                                    public ::testing::WithParamInterface<TokenRow> {};

TEST_P(ViewProxyRelayFieldNameTest, IsRefusedWith400) {
  startRelay(smallLimits());
  const std::string answer =
      exchange(std::string(GetParam().method) + " " + pageUrl() + " HTTP/1.1\r\nHost: x\r\n" +
               GetParam().field + "\r\nContent-Length: 2\r\n\r\nab");
  EXPECT_EQ(statusOf(answer), "HTTP/1.1 400") << answer;
  EXPECT_TRUE(origin_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, ViewProxyRelayFieldNameTest,
                         ::testing::Values(TokenRow{"POST", "Transfer-Encoding : chunked"},
                                           TokenRow{"POST", "Host : elsewhere"},
                                           TokenRow{"POST", "Host\t: elsewhere"},
                                           TokenRow{"POST", "X-A\x01: b"},
                                           TokenRow{"POST", "X\x7f: b"},
                                           TokenRow{"POST", "X A: b"},
                                           TokenRow{"PO\xc3\x9cST", "X-Fine: yes"},
                                           TokenRow{"\x80", "X-Fine: yes"},
                                           TokenRow{"PO\x01ST", "X-Fine: yes"},
                                           TokenRow{"POST\x7f", "X-Fine: yes"},
                                           TokenRow{"PO(ST)", "X-Fine: yes"}));

// ---- who is served ----

// The kernel's answer, given only once the test lets it go (a process's
// close, a request sent); and, as a kernel that refuses the question, the
// tables, which the test may hold.
class HeldOwners : public LoopbackPeerOwner {
 public:
  bool refuseKernel = false;
  bool holdTables = false;

  Found askKernel(int fd, uid_t* out) const override {
    waitForRelease();
    return refuseKernel ? Found::kNotAsked : LoopbackPeerOwner::askKernel(fd, out);
  }
  Found readTables(int fd, const std::atomic<bool>& stop, uid_t* out) const override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++tableReads_;
      maxTableReadsAtOnce_ = std::max(maxTableReadsAtOnce_, ++tableReadsNow_);
      changed_.notify_all();
      // Bounded by the relay's stop; the test releases it long before.
      while (holdTables && !tablesReleased_ && !stop.load()) {
        changed_.wait_for(lock, std::chrono::milliseconds(50));
      }
    }
    const Found found = LoopbackPeerOwner::readTables(fd, stop, out);
    std::lock_guard<std::mutex> lock(mutex_);
    --tableReadsNow_;
    return found;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void releaseTables() {
    std::lock_guard<std::mutex> lock(mutex_);
    tablesReleased_ = true;
    changed_.notify_all();
  }
  int tableReads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tableReads_;
  }
  int maxTableReadsAtOnce() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxTableReadsAtOnce_;
  }
  void holdKernel() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = false;
  }

 private:
  void waitForRelease() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool released_ = true;
  bool tablesReleased_ = false;
  mutable int tableReads_ = 0, tableReadsNow_ = 0, maxTableReadsAtOnce_ = 0;
};

// A kernel built without TCP socket diagnostics: every query is answered
// ENOENT, "no such socket", as if each peer were gone. The tables it reads
// are the machine's own.
class KernelWithoutTcpDiagnostics : public LoopbackPeerOwner {
 public:
  Found readTables(int fd, const std::atomic<bool>& stop, uid_t* out) const override {
    ++tableReads_;
    return LoopbackPeerOwner::readTables(fd, stop, out);
  }
  int tableReads() const { return tableReads_.load(); }

 protected:
  ssize_t exchangeWithKernel(const void* request, size_t size, void* reply,
                             size_t capacity) const override {
    struct {
      nlmsghdr header;
      nlmsgerr error;
    } answer{};
    if (size < sizeof(nlmsghdr) || capacity < sizeof answer) return -1;
    std::memcpy(&answer.error.msg, request, sizeof(nlmsghdr));
    answer.header.nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
    answer.header.nlmsg_type = NLMSG_ERROR;
    answer.header.nlmsg_seq = answer.error.msg.nlmsg_seq;
    answer.error.error = -ENOENT;
    std::memcpy(reply, &answer, sizeof answer);
    return static_cast<ssize_t>(answer.header.nlmsg_len);
  }

 private:
  mutable std::atomic<int> tableReads_{0};
};

using ViewProxyRelayKernelTest = RelayFixture;

TEST_F(ViewProxyRelayKernelTest, WithoutTcpDiagnosticsThisAccountIsServedThroughTheTables) {
  zevozo::testing::LogCapture log;
  auto owners = std::make_shared<KernelWithoutTcpDiagnostics>();
  startRelay(smallLimits(), owners);
  for (int i = 0; i < 2; ++i) {
    const std::string answer =
        exchange("GET " + pageUrl() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(statusOf(answer), "HTTP/1.1 200") << "request " << i << ": " << answer;
  }
  EXPECT_EQ(origin_.requests().size(), 2u);
  EXPECT_GE(owners->tableReads(), 2);
  size_t tableLines = 0;
  for (const auto& l : log.lines()) {
    tableLines += l.message.find("reads the socket tables") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(tableLines, 1u);
}

class ViewProxyRelayOwnerTest : public RelayFixture {
 protected:
  void SetUp() override {
    RelayFixture::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no account \"nobody\"";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    {
      // What the process starts once for its first threads is not the relay's.
      ViewProxyRelay warmUp;
      ASSERT_TRUE(warmUp.start());
    }
    tasksBefore_ = countEntries("/proc/self/task");
  }
  void TearDown() override {
    if (child_ > 0) {
      if (toChild_ >= 0) ::close(toChild_);
      int status = 0;
      ::waitpid(child_, &status, 0);
    }
    if (fromChild_ >= 0) ::close(fromChild_);
    RelayFixture::TearDown();
  }

  // A process of the other account that opens `count` connections to the
  // relay, sends `request` on each (when not empty), reports "sent\n", and
  // then, after a byte from the test: with `closeThem` closes them all and
  // exits; else reports for each how it ended ('r' reset, 'c' closed
  // cleanly, 'a' answered) and exits.
  void startChild(int count, const std::string& request, bool closeThem) {
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const int port = relay_->port();
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(2);
      std::vector<int> fds;
      for (int i = 0; i < count; ++i) {
        const int fd = connectTo(port);
        if (fd < 0) ::_exit(3);
        if (!request.empty()) (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
      }
      (void)!::write(up[1], "sent\n", 5);
      char byte;
      (void)!::read(down[0], &byte, 1);
      for (const int fd : fds) {
        if (closeThem) {
          ::close(fd);
          continue;
        }
        char got = 'c', buffer[64];
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) {
          got = 't';
        } else {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          got = n > 0 ? 'a' : n == 0 ? 'c' : errno == ECONNRESET ? 'r' : 'e';
        }
        (void)!::write(up[1], &got, 1);
      }
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    if (fromChild_ >= 0) ::close(fromChild_);
    fromChild_ = up[0];
    toChild_ = down[1];
  }
  std::string readFromChild(size_t bytes) {
    std::string text;
    char byte;
    while (text.size() < bytes && ::read(fromChild_, &byte, 1) == 1) {
      text += byte;
      if (bytes == SIZE_MAX && byte == '\n') break;
    }
    return text;
  }
  void tellChild() {
    (void)!::write(toChild_, "g", 1);
  }
  int waitChild() {
    ::close(toChild_);
    toChild_ = -1;
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }
  // The relay's refusal lines: how many, and the connections they count.
  static std::pair<size_t, size_t> refusalLines(const zevozo::testing::LogCapture& log) {
    size_t lines = 0, counted = 0;
    for (const auto& l : log.lines()) {
      const size_t at = l.message.find("closed ");
      if (l.message.find("unread") == std::string::npos || at == std::string::npos) continue;
      ++lines;
      counted += std::strtoul(l.message.c_str() + at + 7, nullptr, 10);
    }
    return {lines, counted};
  }
  std::string ownRequest() const {
    return "GET " + pageUrl() + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t child_ = -1;
  int fromChild_ = -1, toChild_ = -1;
  size_t tasksBefore_ = 0;
};

// Asked only once the request is in: closed with it unread, which the
// other end sees as a reset.
TEST_F(ViewProxyRelayOwnerTest, AnotherAccountIsClosedBeforeAnyByteIsRead) {
  auto owners = std::make_shared<HeldOwners>();
  startRelay(smallLimits(), owners);
  owners->holdKernel();  // after the relay's question about its own connection
  startChild(1, ownRequest(), false);
  ASSERT_EQ(readFromChild(SIZE_MAX), "sent\n");
  EXPECT_EQ(relay_->connectionCount(), 0u);
  owners->release();
  tellChild();
  EXPECT_EQ(readFromChild(1), "r") << "the relay read the request or answered it";
  EXPECT_EQ(waitChild(), 0);
  EXPECT_TRUE(origin_.requests().empty());
  EXPECT_EQ(statusOf(exchange(ownRequest())), "HTTP/1.1 200");
}

// The whole request sent and the process gone before the question: its
// socket lingers with no inode, and its uid may read 0 whoever made it (the
// relay's own, as root). Another account's process, then one of this
// account, where nothing but the missing inode tells.
TEST_F(ViewProxyRelayOwnerTest, AProcessGoneBeforeTheQuestionIsRefusedWhenTheRelayIsRoot) {
  auto owners = std::make_shared<HeldOwners>();
  startRelay(smallLimits(), owners);
  const uid_t otherUid = uid_;
  const gid_t otherGid = gid_;
  for (const bool other : {true, false}) {
    uid_ = other ? otherUid : ::geteuid();
    gid_ = other ? otherGid : ::getegid();
    const size_t before = origin_.requests().size();
    owners->holdKernel();
    startChild(1, ownRequest(), true);
    ASSERT_EQ(readFromChild(SIZE_MAX), "sent\n");
    tellChild();
    EXPECT_EQ(waitChild(), 0);
    owners->release();
    EXPECT_EQ(statusOf(exchange(ownRequest())), "HTTP/1.1 200");
    // Had the gone process's connection been served, its request would have
    // reached the origin by the time its thread ended.
    EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 0; }));
    EXPECT_EQ(origin_.requests().size(), before + 1)
        << (other ? "another account's" : "this account's")
        << " gone process's request was forwarded";
  }
}

// Many connections of another account, held open: none takes a slot, a
// thread or a log line of its own, and this account's are served at the
// bound as before.
TEST_F(ViewProxyRelayOwnerTest, AFloodOfAnotherAccountTakesNoSlotThreadOrLogLine) {
  zevozo::testing::LogCapture log;
  ViewProxyRelay::Limits limits = smallLimits();
  limits.requestSeconds = 60;  // the held connections must outlast the test
  startRelay(limits);
  const size_t withRelay = countEntries("/proc/self/task");
  constexpr int kFlood = 200;
  startChild(kFlood, "", false);
  ASSERT_EQ(readFromChild(SIZE_MAX), "sent\n");
  EXPECT_TRUE(zztestbed::eventually([&] { return refusalLines(log).second >= 1; }));
  EXPECT_EQ(relay_->connectionCount(), 0u);
  EXPECT_LE(countEntries("/proc/self/task"), withRelay);
  // This account's: the two slots are there, a third is one too many.
  EXPECT_EQ(statusOf(exchange(ownRequest())), "HTTP/1.1 200");
  const int first = connectTo(relay_->port()), second = connectTo(relay_->port());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(zztestbed::eventually([&] { return relay_->connectionCount() == 2; }))
      << relay_->connectionCount();
  EXPECT_EQ(statusOf(exchangeWhileHolding(ownRequest())), "HTTP/1.1 503");
  ::close(first);
  ::close(second);
  tellChild();
  const std::string ends = readFromChild(kFlood);
  EXPECT_EQ(waitChild(), 0);
  EXPECT_EQ(std::count(ends.begin(), ends.end(), 'a'), 0) << ends;
  EXPECT_EQ(std::count(ends.begin(), ends.end(), 't'), 0) << ends;
  relay_->stop();
  // At most a line per 10 s and one at the stop, counting every refusal.
  const auto [lines, counted] = refusalLines(log);
  EXPECT_LE(lines, 3u);
  EXPECT_EQ(counted, static_cast<size_t>(kFlood));
  EXPECT_TRUE(zztestbed::eventually([&] { return countEntries("/proc/self/task") == tasksBefore_; }));
}

// A kernel that refuses the question: the tables are read by at most two
// checkers, and a connection is accepted only while one is free.
TEST_F(ViewProxyRelayOwnerTest, WhereTheKernelRefusesTwoCheckersReadTheTables) {
  auto owners = std::make_shared<HeldOwners>();
  owners->refuseKernel = true;
  owners->holdTables = true;
  ViewProxyRelay::Limits limits = smallLimits();
  limits.maxConnections = 8;
  startRelay(limits, owners);
  const size_t withRelay = countEntries("/proc/self/task");
  // The other account's first: a child forked later would hold copies of
  // the connections the relay has accepted.
  startChild(3, ownRequest(), false);
  ASSERT_EQ(readFromChild(SIZE_MAX), "sent\n");
  ASSERT_TRUE(zztestbed::eventually([&] { return owners->tableReads() == 2; }));
  std::vector<int> own;
  for (int i = 0; i < 6; ++i) {
    own.push_back(connectTo(relay_->port()));
    ASSERT_GE(own.back(), 0);
    sendText(own.back(), ownRequest());
  }
  // The rest wait in the kernel's queue: no read, no slot, no thread.
  EXPECT_EQ(owners->tableReads(), 2);
  EXPECT_EQ(relay_->connectionCount(), 0u);
  EXPECT_LE(countEntries("/proc/self/task"), withRelay + 2);
  owners->releaseTables();
  for (const int fd : own) {
    EXPECT_EQ(statusOf(receive(fd)), "HTTP/1.1 200");
    ::close(fd);
  }
  tellChild();
  const std::string ends = readFromChild(3);
  EXPECT_EQ(waitChild(), 0);
  EXPECT_EQ(std::count(ends.begin(), ends.end(), 'a'), 0) << ends;
  EXPECT_EQ(owners->maxTableReadsAtOnce(), 2);
  EXPECT_EQ(origin_.requests().size(), 6u);
  relay_->stop();
  EXPECT_TRUE(zztestbed::eventually([&] { return countEntries("/proc/self/task") == tasksBefore_; }));
}

}  // namespace
}  // namespace view_proxy_relay_bounds_test
