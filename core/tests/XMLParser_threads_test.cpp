#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/XMLParser.h"

using zevozo::CDNode;
using zevozo::XMLParser;

namespace {

// Callers make a parser per use on whatever thread they run, and the very first
// parser of the process may well be made on several threads at once.
TEST(XMLParserThreadsTest, ParsersOnManyThreadsAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        XMLParser builder;
        CDNode root = nullptr;
        std::string text;
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        if (!builder.initWithXMLString("<msg/>") || !builder.getRootNode(root) ||
            !builder.createChildNodeWithNameAndValue("msgId", id, root) ||
            !builder.getXMLString(text)) {
          ++failures;
          continue;
        }
        XMLParser reader;
        std::string value;
        if (!reader.initWithXMLString(text) || !reader.stringValueForXQuery("/msg/msgId", value) ||
            value != id || reader.stringValueForXQuery("/msg/[", value))
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
