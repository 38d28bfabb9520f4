/*
 * Runs small scripts through the public entry points and compares the return value, the result
 * text and the captured log lines. The tests cover the failure texts, the UTF-8 and UTF-16
 * conversions in both directions, arguments that look like source, isolation between calls, the
 * time limit, the choice of logger and the function name rules. Most scripts are passed inline,
 * and LogCapture objects watch the route taken when no logger is given.
 */
#include "core/js/JSUtils.h"

#include <gtest/gtest.h>

#include "core/Logger.h"
#include "core/LogTargetRegistry.h"
#include "core/tests/support/CapturingLogTarget.h"
#include "core/tests/support/LogCapture.h"

using zevozo::JSUtils::ExecuteScriptFunction;
using zevozo::JSUtils::ExecuteScriptFunctionWithTimeLimit;
using zevozo::testing::LogCapture;

namespace {

// One failing run. Where the engine words the message itself, exact is false and only the
// beginning of the output is compared.
struct Case {
  const char* what;
  const char* script;
  const char* function;
  std::string expectedPrefix;  // the whole output when `exact`
  bool exact;
};

TEST(JSUtilsTest, FailuresGiveTheirOutputTexts) {
  LogCapture log;
  const Case cases[] = {
      {"syntax error", "function f( { return 'x'; }", "f", "JSSyntaxError|SyntaxError", false},
      {"top-level throw", "throw new Error('boom');", "f", "JSEvaluateError|Error: boom", true},
      {"throw of a plain value", "function f() {}\nthrow 'text';", "f", "JSEvaluateError|text",
       true},
      {"number result", "function f() { return 42; }", "f", "JSFunctionCallError|", true},
      {"boolean result", "function f() { return true; }", "f", "JSFunctionCallError|", true},
      {"object result", "function f() { return {}; }", "f", "JSFunctionCallError|", true},
      {"function throws", "function f() { throw new Error('x'); }", "f", "JSFunctionCallError|",
       true},
      {"undefined name", "function f() { return 'x'; }", "g", "JSFunctionCallError|", true},
      {"not a function", "var f = 'x';", "f", "JSFunctionCallError|", true},
      {"name with source", "function f() { return 'x'; }", "f();globalThis.z=1;f", "JSFunctionCallError|", true},
      {"eval as name", "function f() { return 'x'; }", "eval", "JSFunctionCallError|", true},
      {"keyword as name", "function f() { return 'x'; }", "return", "JSFunctionCallError|", true},
      {"empty name", "function f() { return 'x'; }", "", "JSFunctionCallError|", true},
      // An exception whose own text cannot be made must not break the report.
      {"unprintable throw", "throw { toString() { throw 1; } };", "f", "JSEvaluateError|", true},
  };
  for (const auto& c : cases) {
    // A leftover value shows that the output is replaced on failure too; without it, an untouched
    // string could go unnoticed.
    std::string result = "stale";
    EXPECT_FALSE(ExecuteScriptFunction(c.script, c.function, {"arg"}, result)) << c.what;
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // output starts with the prefix.
    if (c.exact)
      EXPECT_EQ(result, c.expectedPrefix) << c.what;
    else
      EXPECT_EQ(result.rfind(c.expectedPrefix, 0), 0u) << c.what << ": " << result;
  }
  // The capture spans the whole loop, so these lines may come from any of the cases above.
  EXPECT_TRUE(log.contains("JS Error: Incorrect Syntax."));
  EXPECT_TRUE(log.contains("JS Error: Exception: Error: boom while evaluating the script: throw"));
  EXPECT_TRUE(log.contains("Return value of JScript is not a string"));
  // Holds only because every case fails: one successful run would add a debug message with another
  // level.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.component, "JSUtils");
    EXPECT_EQ(line.level, 50);
  }
}

TEST(JSUtilsTest, StringResults) {
  LogCapture log;
  std::string result = "stale";
  // An empty string is a success and differs from a failure only by the return value.
  EXPECT_TRUE(ExecuteScriptFunction("function f() { return ''; }", "f", {}, result));
  EXPECT_EQ(result, "");
  EXPECT_TRUE(log.contains("Executed JS Function successfully."));

  // The doubled backslashes leave the escapes for the script engine to read, so the NUL and the
  // surrogate pair arise inside the script and test the way out.
  EXPECT_TRUE(ExecuteScriptFunction("function f() { return 'a\\u0000b\\u00e9\\ud83d\\ude42'; }",
                                    "f", {}, result));
  // Nine bytes: a, NUL and b take one each, U+00E9 two and U+1F642 four. The length is given
  // because a plain literal would end at the NUL.
  EXPECT_EQ(result, std::string("a\0b\xc3\xa9\xf0\x9f\x99\x82", 9));
  EXPECT_TRUE(ExecuteScriptFunction("function f() { return 'x\\ud800y'; }", "f", {}, result));
  EXPECT_EQ(result, "x\xef\xbf\xbdy");  // an unpaired surrogate reads as U+FFFD

  // With no arguments the wrapper's call has an empty parameter list, so the function sees a
  // length of 0, not one undefined argument.
  EXPECT_TRUE(ExecuteScriptFunction("function count() { return String(arguments.length); }",
                                    "count", {}, result));
  EXPECT_EQ(result, "0");
}

TEST(JSUtilsTest, ArgumentsArriveVerbatim) {
  // Each text would break out of a quoted string, end a call or cut the text short if it were
  // pasted into source. The explicit length 10 keeps the part after the NUL.
  const std::vector<std::string> args = {
      "plain",
      "quotes ' and \"",
      "back\\slash \\' \\\"",
      "line\nbreak\r\n",
      "); globalThis.injected = 'yes'; (",
      "'); globalThis.injected = 'yes'; ('",
      "</script>",
      std::string("nul\0inside", 10),
      "caf\xc3\xa9 \xf0\x9f\x99\x82",
      "",
  };
  const char* script =
      "function check() {"
      "  if (typeof injected !== 'undefined') return 'INJECTED';"
      "  for (var i = 0; i < arguments.length; i++)"
      "    if (typeof arguments[i] !== 'string') return 'not a string';"
      "  return String(arguments.length);"
      "}"
      "function echo(x) { return x; }";
  std::string result;
  // Passes all ten texts at once. check returns INJECTED if one of them ran as code, so the
  // expected "10" shows that they arrived as ten strings.
  ASSERT_TRUE(ExecuteScriptFunction(script, "check", args, result));
  EXPECT_EQ(result, std::to_string(args.size()));
  for (const auto& arg : args) {
    // Sends the texts one by one, each in a new context, to compare the bytes after the trip in
    // and out.
    ASSERT_TRUE(ExecuteScriptFunction(script, "echo", {arg}, result));
    EXPECT_EQ(result, arg);
  }
  // Malformed UTF-8 arrives as replacement characters, not as an empty text.
  ASSERT_TRUE(ExecuteScriptFunction(script, "echo", {"a\xff" "b"}, result));
  // The literals are split because a hex escape would otherwise take the following b as a further
  // digit.
  EXPECT_EQ(result, "a\xef\xbf\xbd" "b");
}

TEST(JSUtilsTest, CallsShareNothing) {
  std::string result;
  ASSERT_TRUE(ExecuteScriptFunction("var leaked = 'v'; function first() { return 'one'; }",
                                    "first", {}, result));
  EXPECT_EQ(result, "one");
  // first exists only in the earlier context, so the call throws a ReferenceError, which the
  // wrapper's catch reduces to the bare prefix.
  EXPECT_FALSE(ExecuteScriptFunction("function second() { return 'two'; }", "first", {}, result));
  EXPECT_EQ(result, "JSFunctionCallError|");
  // typeof on an undeclared name gives 'undefined' and does not throw, so the variable can be
  // probed without a failure.
  ASSERT_TRUE(ExecuteScriptFunction("function second() { return typeof leaked; }", "second", {},
                                    result));
  EXPECT_EQ(result, "undefined");
}

TEST(JSUtilsTest, EndlessScriptsAreStopped) {
  std::string result;
  // The loop is at the top level, so the run stops during evaluation and the missing f never
  // matters.
  EXPECT_FALSE(ExecuteScriptFunctionWithTimeLimit("for (;;) {}", "f", {}, result, 0.2));
  EXPECT_EQ(result.rfind("JSEvaluateError|", 0), 0u) << result;
  // Text after the bar shows that the stop was reported as an exception.
  EXPECT_GT(result.size(), std::string("JSEvaluateError|").size());

  // The wrapper's catch cannot swallow the stop.
  EXPECT_FALSE(ExecuteScriptFunctionWithTimeLimit(
      "function spin() { try { for (;;) {} } catch (e) { return 'caught'; } }", "spin", {},
      result, 0.2));
  EXPECT_EQ(result.rfind("JSFunctionCallError|", 0), 0u) << result;
  // Had the wrapper's catch taken the stop, the result would be the bare prefix; had the script's
  // own catch taken it, the call would have succeeded with 'caught'.
  EXPECT_GT(result.size(), std::string("JSFunctionCallError|").size());
}

TEST(JSUtilsTest, GivenLoggerTakesTheMessages) {
  LogCapture framework;
  zevozo::testing::CapturingLogTarget target("jsutils.test");
  ASSERT_TRUE(zevozo::LogTargetRegistry::getInstance()->addTarget(&target));
  zevozo::Logger logger("jsutils.test", "L1", "Setup", "Caller", "Caller");
  std::string result;
  EXPECT_FALSE(ExecuteScriptFunction("function f( {", "f", {}, result, &logger));
  // Removed before the first assertion that can leave the test, since the registry was given the
  // address of a local object.
  zevozo::LogTargetRegistry::getInstance()->removeTarget(&target);
  ASSERT_FALSE(target.lines().empty());
  // The general message comes first; the engine's exception text follows in a message of its own.
  EXPECT_EQ(target.lines()[0].message, "JS Error: Incorrect Syntax.");
  EXPECT_EQ(target.lines()[0].component, "JSUtils");
  EXPECT_EQ(target.lines()[0].level, 50);
  // The framework route must stay silent, so a given logger replaces it and does not add to it.
  EXPECT_TRUE(framework.lines().empty());
}

TEST(JSUtilsTest, FunctionNames) {
  using zevozo::JSUtils::isValidFunctionName;
  // Eval and evaluate sit close to the refused eval and show that only the exact word is turned
  // down.
  for (const char* ok : {"checkCompatibility", "_f", "$", "a1", "Eval", "evaluate"})
    EXPECT_TRUE(isValidFunctionName(ok)) << ok;
  for (const char* bad : {"", "1a", "a b", "a.b", "a(", "f()", "caf\xc3\xa9", "eval", "Function",
                          "new", "this", "arguments"})
    EXPECT_FALSE(isValidFunctionName(bad)) << bad;
  // One character beyond the longest accepted name, which has 255.
  EXPECT_FALSE(isValidFunctionName(std::string(256, 'a')));
}

}  // namespace
