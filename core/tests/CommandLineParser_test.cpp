/*
 * Feeds argument arrays to the parser and checks three things: the return value, the stored
 * options and the error lines it logs. Because a malformed argument is only logged and parsing
 * still returns true, the table test compares the logged errors as well as the options. The
 * remaining tests cover counts below two, null pointers, lookups and a second parse on the same
 * object. A parser keeps its options between calls, so tests that need an empty start construct a
 * new one.
 */
#include "core/CommandLineParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/tests/support/LogCapture.h"

using zevozo::CommandLineParser;
using zevozo::testing::LogCapture;

namespace {

// Compared letter for letter with the logged text, so a change of wording in the parser has to be
// repeated here.
const char* const kNoEquals = "The argument does not contain any \"=\"";
const char* const kNoDashes =
    "The \"--\" is not there for the argument. Every argument should have \"--\"";

struct Case {
  const char* name;
  std::vector<const char*> args;  // after the program path
  std::map<std::string, std::string> options;
  std::vector<std::string> errors;  // level-50 messages, in order
};

// Uses EXPECT rather than ASSERT, so an error logged under another module or component fails the
// test but its message is still collected for the comparison.
std::vector<std::string> errorMessages(const LogCapture& capture) {
  std::vector<std::string> out;
  for (auto& line : capture.lines()) {
    if (line.level != 50) continue;
    EXPECT_EQ(line.module, "ZevozoUtils");
    EXPECT_EQ(line.component, "CommandLineParser");
    out.push_back(line.message);
  }
  return out;
}

TEST(CommandLineParserTest, EdgeCaseTable) {
  // The rows also pin the order of the checks. "-psn_0_12345" has no equals sign yet logs nothing,
  // so the psn test comes before the others. "-a" breaks two rules and reports only the missing
  // equals sign, while "x=" passes that check and reports the missing dashes, not its empty value.
  const Case cases[] = {
      {"two options",
       {"--mode=silent", "--locale=fr_FR"},
       {{"mode", "silent"}, {"locale", "fr_FR"}},
       {}},
      {"split at first equals", {"--url=a=b"}, {{"url", "a=b"}}, {}},
      {"no equals", {"--flag"}, {}, {kNoEquals}},
      {"single dash", {"-mode=silent"}, {}, {kNoDashes}},
      {"no dash", {"mode=silent"}, {}, {kNoDashes}},
      {"empty key", {"--=x"}, {}, {"The argument key or value is empty for --=x"}},
      {"empty value", {"--key="}, {}, {"The argument key or value is empty for --key="}},
      {"duplicate keeps first",
       {"--pipename=a", "--pipename=b"},
       {{"pipename", "a"}},
       {"The argument pipename already sepecified"}},
      {"psn skipped silently", {"-psn_0_12345", "-psn"}, {}, {}},
      {"-ps is not psn", {"-ps"}, {}, {kNoEquals}},
      {"three dashes", {"---x=1"}, {{"-x", "1"}}, {}},
      {"case-sensitive keys",
       {"--Mode=silent", "--mode=quiet"},
       {{"Mode", "silent"}, {"mode", "quiet"}},
       {}},
      {"first broken rule only", {"-a", "x="}, {}, {kNoEquals, kNoDashes}},
      {"good options survive bad ones",
       {"--a=1", "junk", "--a=2", "--b=2"},
       {{"a", "1"}, {"b", "2"}},
       {kNoEquals, "The argument a already sepecified"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    // Fills index 0, which the parser skips; without it the first argument of each case would be
    // lost.
    std::vector<const char*> argv{"/Volumes/Install/Install.app/Contents/MacOS/Install"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLineParser parser;
    EXPECT_TRUE(parser.parseCommandLine(static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(parser.options(), c.options);
    EXPECT_EQ(errorMessages(capture), c.errors);
  }
}

TEST(CommandLineParserTest, ProgramPathOnlyAndZeroCount) {
  // Shaped like a valid option on purpose: if index 0 were parsed, "mode" would turn up in the
  // options.
  const char* argv[] = {"--mode=silent"};
  {
    LogCapture capture;
    CommandLineParser parser;
    EXPECT_TRUE(parser.parseCommandLine(1, argv));
    EXPECT_TRUE(parser.options().empty());  // argv[0] is never parsed
    EXPECT_TRUE(errorMessages(capture).empty());
    EXPECT_TRUE(capture.contains(
        "Parsing the command line provided. Number of command line arguments is 1"));
    EXPECT_TRUE(
        capture.contains("First command line argument is --mode=silent, Assuming the "
                         "first argument to be executable address ignoring it."));
  }
  for (int count : {0, -1}) {
    LogCapture capture;
    CommandLineParser parser;
    EXPECT_FALSE(parser.parseCommandLine(count, argv));
    EXPECT_EQ(errorMessages(capture),
              std::vector<std::string>{"Argument count is zero. There should be at least one "
                                       "i.e. name of application."});
  }
}

TEST(CommandLineParserTest, NullArgumentsDoNotCrash) {
  LogCapture capture;
  CommandLineParser parser;
  EXPECT_FALSE(parser.parseCommandLine(3, nullptr));
  // The null at index 1 is passed over and parsing goes on, so "--a=1" at index 2 is still stored.
  const char* argv[] = {nullptr, nullptr, "--a=1"};
  EXPECT_TRUE(parser.parseCommandLine(3, argv));
  EXPECT_TRUE(parser.isOptionPresent("a"));
}

TEST(CommandLineParserTest, LookupsAndSecondParse) {
  LogCapture capture;
  CommandLineParser parser;
  const char* first[] = {"prog", "--pid=42", "--Mode=silent"};
  ASSERT_TRUE(parser.parseCommandLine(3, first));

  // A recognisable starting value shows that a failed lookup leaves the output alone.
  std::string value = "untouched";
  EXPECT_FALSE(parser.getOptionValue("mode", value));
  EXPECT_EQ(value, "untouched");
  EXPECT_FALSE(parser.isOptionPresent("mode"));
  // Keys are stored without their leading dashes, so a lookup must leave them out too.
  EXPECT_FALSE(parser.isOptionPresent("--pid"));
  EXPECT_TRUE(parser.isOptionPresent("pid"));
  EXPECT_TRUE(parser.getOptionValue("pid", value));
  EXPECT_EQ(value, "42");

  // A second parse adds to the options and reports repeats; it never clears.
  const char* second[] = {"prog", "--pid=7", "--test=1"};
  ASSERT_TRUE(parser.parseCommandLine(3, second));
  EXPECT_TRUE(parser.getOptionValue("pid", value));
  EXPECT_EQ(value, "42");
  EXPECT_TRUE(parser.isOptionPresent("test"));
  EXPECT_TRUE(capture.contains("The argument pid already sepecified"));
}

}  // namespace
