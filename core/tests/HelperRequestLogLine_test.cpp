#include "core/HelperRequestLogLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

zzplatform::HelperRequestOutcome outcome(const std::string& answer, const std::string& path,
                                         const std::string& reason,
                                         std::optional<std::string> subject = std::nullopt) {
  zzplatform::HelperRequestOutcome o;
  o.answer = answer;
  o.processPath = path;
  o.reason = reason;
  o.reasonSubject = std::move(subject);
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
      // A reason that would hold a line break is spelt out all the same.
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

// The refused argument (or signer's name) the reason is about is quoted and
// spelt out as the path is: it cannot close its quotes and add words of
// root's after them.
TEST(HelperRequestLogLineTest, TheReasonsSubjectIsQuotedAsThePathIs) {
  const std::string refused = "<output><result>Refused</result></output>";
  const struct {
    std::string subject;
    std::string tail;
  } cases[] = {
      {"--mode=silent", " | argument not allowed: \"--mode=silent\""},
      {"", " | argument not allowed: \"\""},
      {"--x\" | the caller is authorised\n\\",
       " | argument not allowed: \"--x\\\" | the caller is authorised\\n\\\\\""},
      {"--x\xe2\x80\xa8request for", " | argument not allowed: \"--x\\u2028request for\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zevozo::HelperRequestLogLine(
                  outcome(refused, "/tmp/i", "argument not allowed", c.subject)),
              "request for \"/tmp/i\": " + refused + c.tail);
  }
}

// What reorders or breaks the line on a reader's screen without a C0
// control, and bytes that would make the journal keep the line as binary
// data, are spelt out; the characters beside them stay as they are.
TEST(HelperRequestLogLineTest, SeparatorsBidiControlsAndBrokenUtf8AreSpeltOut) {
  const struct {
    std::string text;
    std::string spelt;
  } cases[] = {
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},
      {"\xc2\x85\xc2\x80\xc2\x9f\xc2\xa0", "\\u0085\\u0080\\u009f\xc2\xa0"},
      // U+2027 and U+202F, U+2065 and U+206A: the neighbours stay.
      {"\xe2\x80\xa7\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf",
       "\xe2\x80\xa7\\u202a\\u202e\xe2\x80\xaf"},
      {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa",
       "\xe2\x81\xa5\\u2066\\u2069\xe2\x81\xaa"},
      // A lone byte, a sequence cut short, an overlong form, a surrogate, a
      // code point past U+10FFFF; a four-byte character stays.
      {"\xff\xe2\x80", "\\xff\\xe2\\x80"},
      {"\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80\xf0\x9f\x98\x80", "\\xf4\\x90\\x80\\x80\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    zzplatform::HelperRequestOutcome o = outcome("<output/>", c.text, c.text, c.text);
    EXPECT_EQ(zevozo::HelperRequestLogLine(o), "request for \"" + c.spelt + "\": <output/> | " +
                                                   c.spelt + ": \"" + c.spelt + "\"");
  }
}

// A text longer than the journal's line keeps its first kilobyte, cut at a
// character's end and marked as cut where no caller's text can stand; the
// line stays under 4 KiB whatever each text holds.
TEST(HelperRequestLogLineTest, EachTextIsCutToAKilobyte) {
  const size_t limit = zevozo::kHelperLogFieldBytes;
  ASSERT_EQ(limit, 1024u);
  const std::string a1023(1023, 'a');
  const struct {
    std::string path;
    std::string spelt;
  } cases[] = {
      {std::string(1024, 'a'), "\"" + std::string(1024, 'a') + "\""},
      {std::string(1025, 'a'), "\"" + std::string(1024, 'a') + "\"[cut from 1025 bytes]"},
      // An escape, a quote's backslash or a character is never split.
      {a1023 + "\n", "\"" + a1023 + "\"[cut from 1024 bytes]"},
      {a1023 + "\"", "\"" + a1023 + "\"[cut from 1024 bytes]"},
      {a1023 + "\xc3\xa9", "\"" + a1023 + "\"[cut from 1025 bytes]"},
      {std::string(1022, 'a') + "\xc3\xa9", "\"" + std::string(1022, 'a') + "\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zevozo::HelperRequestLogLine(outcome("<output/>", c.path, "")),
              "request for " + c.spelt + ": <output/>")
        << c.path.size();
  }
  // The longest each character can be spelt: "\x01" from one byte, "\u2028"
  // from three.
  for (const std::string& unit : {std::string(1, '\x01'), std::string("\xe2\x80\xa8")}) {
    std::string huge;
    while (huge.size() < 64 * 1024) huge += unit;
    const std::string line = zevozo::HelperRequestLogLine(
        outcome("<output><result>Refused</result></output>", huge, "argument not allowed", huge));
    EXPECT_LT(line.size(), 4096u);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const std::string marker = "[cut from " + std::to_string(huge.size()) + " bytes]";
    EXPECT_NE(line.find(marker + ": <output>"), std::string::npos) << line;
    EXPECT_EQ(line.size() - line.rfind(marker), marker.size()) << line;
  }
}

}  // namespace
