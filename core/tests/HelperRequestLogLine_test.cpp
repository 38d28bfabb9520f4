#include "core/HelperRequestLogLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

zzplatform::HelperRequestOutcome outcome(const std::string& answer, const std::string& path,
                                         const std::string& reason) {
  zzplatform::HelperRequestOutcome o;
  o.answer = answer;
  o.processPath = path;
  o.reason = reason;
  return o;
}

// Whatever a caller puts in its request, root's log gets one line that starts
// with the path it asked for, quoted, and goes on with root's own answer.
TEST(HelperRequestLogLineTest, CallersTextIsSpeltOutOnOneLine) {
  const std::string refused = "<output><result>Refused</result></output>";
  const std::string notAllowed = "not the caller's executable nor the utility";
  struct Case {
    std::string path;
    std::string answer;
    std::string reason;
    std::string line;
  } cases[] = {
      {"/Volumes/Install.app/Contents/MacOS/Install",
       "<output><result>Success</result><retCode>42</retCode></output>", "",
       "request for \"/Volumes/Install.app/Contents/MacOS/Install\": "
       "<output><result>Success</result><retCode>42</retCode></output>"},
      // A forged line of its own: the break is spelt out.
      {"/tmp/x\n<output><result>Success</result><retCode>1</retCode></output>", refused,
       notAllowed,
       "request for \"/tmp/x\\n<output><result>Success</result><retCode>1</retCode></output>\": " +
           refused + " | " + notAllowed},
      {"/tmp/x\r\x1b[2K\t\x7f", refused, notAllowed,
       "request for \"/tmp/x\\r\\x1b[2K\\t\\x7f\": " + refused + " | " + notAllowed},
      // A forged answer on the same line: the path's quotes cannot close early.
      {"/tmp/x\": <output><result>Success</result></output> | \"", refused, notAllowed,
       "request for \"/tmp/x\\\": <output><result>Success</result></output> | \\\"\": " + refused +
           " | " + notAllowed},
      // A backslash of the caller's is not taken for an escape of the line's.
      {"/tmp/a\\nb\\\"", refused, notAllowed,
       "request for \"/tmp/a\\\\nb\\\\\\\"\": " + refused + " | " + notAllowed},
      // The reason quotes the refused argument.
      {"/bin/sh", refused, "argument not allowed: --mode=x\nrequest for \"/bin/sh\": <output>",
       "request for \"/bin/sh\": " + refused +
           " | argument not allowed: --mode=x\\nrequest for \"/bin/sh\": <output>"},
      {"", "<output><result>Fail</result></output>", "the request is not an action",
       "request for \"\": <output><result>Fail</result></output> | the request is not an action"},
      {std::string("/tmp/a\0b", 8), refused, notAllowed,
       "request for \"/tmp/a\\x00b\": " + refused + " | " + notAllowed},
      // Text that is not ASCII stays as it is.
      {"/tmp/caf\xc3\xa9", refused, notAllowed,
       "request for \"/tmp/caf\xc3\xa9\": " + refused + " | " + notAllowed},
  };
  for (const Case& c : cases) {
    const std::string line = zevozo::HelperRequestLogLine(outcome(c.answer, c.path, c.reason));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

}  // namespace
