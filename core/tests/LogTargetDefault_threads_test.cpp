// The log file target with several writers: threads of one process and two
// processes on one file.

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "core/LogTargetDefault.h"
#include "core/tests/support/HelperProcess.h"
#include "core/tests/support/LogFileFixture.h"

namespace {

using zevozo::testing::Columns;
using zevozo::testing::HelperProcess;
using zevozo::testing::LogFileTest;
using zevozo::testing::LogTo;
using zevozo::testing::MessageOf;
using zevozo::testing::ReadLines;

// Reads the log back once every writer has finished and checks each writer's lines by its tag, the
// first word of the message.
class LogTargetDefaultThreadsTest : public LogFileTest {
 protected:
  // Every line is whole and each writer's numbers run 0..count-1 in order.
  void expectWholeLines(const std::vector<std::string>& lines,
                        const std::map<std::string, size_t>& padding, int count) {
    // Holds the number expected next for each tag. A tag not seen yet starts at 0, so its first
    // line must carry 0, and lines of different writers may interleave in any way.
    std::map<std::string, int> next;
    for (const auto& line : lines) {
      auto columns = Columns(line);
      // ASSERT leaves this helper but not the calling test. It also guards the access to
      // columns[10] below.
      ASSERT_EQ(columns.size(), 11u) << line.substr(0, 120);
      std::string message = columns[10];
      size_t blank = message.find(' ');
      ASSERT_NE(blank, std::string::npos) << message.substr(0, 80);
      std::string tag = message.substr(0, blank);
      ASSERT_TRUE(padding.count(tag)) << message.substr(0, 80);
      // Reads exactly four characters as the number, so the writers must pad it with zeros and
      // stay below 10000.
      int n = std::stoi(message.substr(blank + 1, 4));
      EXPECT_EQ(n, next[tag]) << tag;
      // Continues from the number found, not from the one expected, so a single gap is not
      // reported again on each later line.
      next[tag] = n + 1;
      // For "t0 0007 " and 300 characters of padding the size is 2 + 1 + 4 + 1 + 300 = 308. A line
      // cut short or run together with another misses it.
      EXPECT_EQ(message.size(), blank + 1 + 4 + 1 + padding.at(tag)) << tag << " " << n;
    }
    // The order check alone would miss a writer that stopped early or wrote nothing.
    for (const auto& [tag, size] : padding) EXPECT_EQ(next[tag], count) << tag;
  }
};

TEST_F(LogTargetDefaultThreadsTest, ThreadsOfOneProcessWriteWholeLines) {
  auto target = makeTarget();
  ASSERT_TRUE(target->start());
  constexpr int kLines = 300;
  const std::vector<std::string> tags = {"t0", "t1", "t2", "t3"};
  std::vector<std::thread> threads;
  for (const auto& tag : tags) {
    threads.emplace_back([&target, tag] {
      const std::string padding(300, tag[1]);
      for (int i = 0; i < kLines; ++i)
        LogTo(*target, 30, "%s %04d %s", tag.c_str(), i, padding.c_str());
    });
  }
  // The threads use the target by reference, so they must end before it is stopped and before the
  // file is read.
  for (auto& t : threads) t.join();
  target->stop();
  std::map<std::string, size_t> padding;
  for (const auto& tag : tags) padding[tag] = 300;
  auto lines = ReadLines(logPath());
  EXPECT_EQ(lines.size(), tags.size() * kLines);
  expectWholeLines(lines, padding, kLines);
}

TEST_F(LogTargetDefaultThreadsTest, TwoProcessesShareTheFile) {
  constexpr int kLines = 1000;
  const std::string program = HelperProcess::binaryPath("core/zz_core_log_writer");
  HelperProcess a, b;
  ASSERT_TRUE(a.start(program, {folder_, "ROZ.log", "A", std::to_string(kLines)}));
  ASSERT_TRUE(b.start(program, {folder_, "ROZ.log", "B", std::to_string(kLines)}));
  // Both helpers must be ready before either is told to go, so that their writing can overlap.
  ASSERT_EQ(a.readLine(), "ready");
  ASSERT_EQ(b.readLine(), "ready");
  ASSERT_TRUE(a.writeLine("go"));
  ASSERT_TRUE(b.writeLine("go"));
  EXPECT_EQ(a.readLine(), "done");
  EXPECT_EQ(b.readLine(), "done");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  auto lines = ReadLines(logPath());
  EXPECT_EQ(lines.size(), 2u * kLines);
  // The 600 must match the padding the helper program writes: a line of "A" has 1 + 1 + 4 + 1 +
  // 600 = 607 characters.
  expectWholeLines(lines, {{"A", 600}, {"B", 600}}, kLines);
  // Both processes came from different pids; each wrote its own thread id.
  std::map<std::string, std::string> tidOf;
  for (const auto& line : lines) {
    auto columns = Columns(line);
    tidOf[MessageOf(line).substr(0, 1)] = columns[8];
  }
  EXPECT_NE(tidOf["A"], tidOf["B"]);
}

}  // namespace
