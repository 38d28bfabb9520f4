/*
 * Tests the command line parser shared by the tools. Each option is declared with a target
 * variable or a callback, and parse then fills these from argv and returns a status: 0 when all
 * went well, 2 after printing the reason and the usage text to stderr. The helper below declares
 * one option of each kind and gathers everything a run produced.
 */
#include "download/tools/ToolOptionParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Parsed {
  int status = 0;
  std::string stderrText;
  std::string url;
  // Preset to a value that no test passes, so 12 can only come from the command line.
  uint64_t threads = 7;
  bool fast = false;
  std::string user;
  std::string password;
};

// Runs one command line through a fresh parser. The parser writes straight into p through the
// references it is given, so p is complete once parse returns. The arguments are taken by value
// because argv needs pointers to writable characters; args and name own that memory and must stay
// unchanged while argv is in use.
Parsed parse(std::vector<std::string> args) {
  Parsed p;
  zztools::ToolOptionParser parser("zz-tool", "usage: zz-tool\n");
  parser.text("--url", p.url);
  parser.number("--threads", p.threads);
  parser.flag("--fast", [&] { p.fast = true; });
  parser.proxyCredentials(p.user, p.password);
  std::vector<char*> argv;
  std::string name = "zz-tool";
  argv.push_back(name.data());
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStderr();
  p.status = parser.parse(static_cast<int>(argv.size()), argv.data());
  p.stderrText = testing::internal::GetCapturedStderr();
  return p;
}

TEST(ToolOptionParserTest, TakesDeclaredOptionsAndRefusesTheRestWithStatusTwo) {
  ::setenv("ZZ_TOOL_PARSER_SECRET", "s3cret", 1);
  ::unsetenv("ZZ_TOOL_PARSER_UNSET");
  Parsed ok = parse({"--url", "--fast", "--threads", "12", "--fast", "--proxy-user", "u",
                     "--proxy-password-env", "ZZ_TOOL_PARSER_SECRET"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.stderrText, "");
  EXPECT_EQ(ok.url, "--fast");  // a value is the next argument, whatever it looks like
  EXPECT_EQ(ok.threads, 12u);
  EXPECT_TRUE(ok.fast);
  EXPECT_EQ(ok.user, "u");
  EXPECT_EQ(ok.password, "s3cret");

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--url"}, "--url needs a value"},
      {{"--threads", "-1"}, "--threads needs a number"},
      {{"--threads", "12x"}, "--threads needs a number"},
      {{"--threads"}, "--threads needs a number"},
      {{"--proxy-user", ""}, "--proxy-user needs a value"},
      {{"--proxy-password-env", ""}, "--proxy-password-env needs a variable's name"},
      {{"--proxy-password-env", "ZZ_TOOL_PARSER_UNSET"},
       "--proxy-password-env: ZZ_TOOL_PARSER_UNSET is not set"},
      {{"--proxy-password-env", "ZZ_TOOL_PARSER_SECRET"}, "--proxy-password-env needs --proxy-user"},
  };
  // Every refusal must give exactly one message line followed by the usage. A negative number is
  // refused and not wrapped to a huge unsigned one, and a password without a user is an error even
  // though its variable is set.
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status, 2) << c.message;
    EXPECT_EQ(p.stderrText, std::string("zz-tool: ") + c.message + "\nusage: zz-tool\n");
  }
  ::unsetenv("ZZ_TOOL_PARSER_SECRET");
}

}  // namespace
