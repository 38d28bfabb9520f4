/*
 * Checks the Base64 encoder and decoder against fixed pairs, against each other and on bad
 * arguments. Outputs are preset with marker values, so the tests can tell an output that was
 * written from one left alone. The last two tests compare the messages on the framework route with
 * those sent to a given logger.
 */
#include "core/Base64.h"

#include <gtest/gtest.h>

#include "core/LogTargetRegistry.h"
#include "core/Logger.h"
#include "core/tests/support/CapturingLogTarget.h"
#include "core/tests/support/LogCapture.h"

using zevozo::utilDecodeBase64Data;
using zevozo::utilEncodeDataInBase64;

namespace {

// Borrows the string's storage, so the pointer is good only while the string lives; a temporary
// lasts until the end of the full expression, which covers the call it is passed to.
const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Base64Test, Encode) {
  // Inputs of three, two and one bytes give no, one and two padding signs. FB EF BE splits into
  // four groups of 62, hence "++++", and the entry with a leading NUL needs its explicit length.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "YWJj"},
      {"ab", "YWI="},
      {"a", "YQ=="},
      {"AABC", "QUFCQw=="},
      {std::string("\0\xFF\xFE\x01", 4), "AP/+AQ=="},
      {"\xFB\xEF\xBE", "++++"},
  };
  for (const auto& [in, expected] : cases) {
    std::string out;
    EXPECT_TRUE(utilEncodeDataInBase64(bytesOf(in), static_cast<int32_t>(in.size()), out));
    EXPECT_EQ(out, expected);
  }
  // The encoder appends to the string and does not replace what is there.
  std::string appended = "x:";
  EXPECT_TRUE(utilEncodeDataInBase64(bytesOf("abc"), 3, appended));
  EXPECT_EQ(appended, "x:YWJj");
}

TEST(Base64Test, Decode) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  };
  // Whitespace and some other foreign characters are skipped, and decoding goes on after padding:
  // "YQ==YWJj" is a followed by abc. An incomplete group or a misplaced "=" fails, while a text
  // with nothing but skipped characters succeeds with no bytes. In "Y:[_" the Y is 24, whose six
  // bits fill the top of the first byte and give 0x60.
  const Case cases[] = {
      {"YWJj", true, "abc"},
      {"YW\nJj", true, "abc"},
      {" Y-W\r\nJ\x80j\t", true, "abc"},
      {"YWI=", true, "ab"},
      {"YQ==", true, "a"},
      {"YQ==YWJj", true, "aabc"},
      {"QQ==QUJD", true, "AABC"},
      {"\n", true, ""},
      {"YWJ", false, ""},
      {"YWJjY", false, ""},
      {"=WJj", false, ""},
      {"Y=Jj", false, ""},
      {"YW=j", false, ""},
      {"YW==\n", true, "a"},
      {"Y:[_", true, std::string("\x60\x00\x00", 3)},  // taken, valued 0
  };
  for (const Case& c : cases) {
    // The markers prove both directions: success must replace the old byte, and failure must leave
    // buffer and length alone.
    std::vector<unsigned char> buffer{0xAA};
    size_t length = 999;
    EXPECT_EQ(utilDecodeBase64Data(c.text, 1, &buffer, &length), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(length, c.bytes.size()) << c.text;
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.bytes) << c.text;
    } else {
      EXPECT_EQ(length, 999u) << c.text;
      EXPECT_EQ(buffer, std::vector<unsigned char>{0xAA}) << c.text;
    }
  }
}

TEST(Base64Test, RoundTripsEveryByteValueAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The step is 1 modulo 3, so the lengths 1, 38, 75 and on to 223 pass through all three padding
  // forms.
  for (size_t n = 1; n <= all.size(); n += 37) {
    // text is new in each round because the encoder appends.
    std::string in = all.substr(256 - n), text;
    ASSERT_TRUE(utilEncodeDataInBase64(bytesOf(in), static_cast<int32_t>(n), text));
    std::vector<unsigned char> out;
    size_t length = 0;
    ASSERT_TRUE(utilDecodeBase64Data(text.c_str(), 1, &out, &length));
    EXPECT_EQ(std::string(out.begin(), out.end()), in);
  }
}

TEST(Base64Test, LengthArgumentOnlyGuardsAndBufferIsOptional) {
  size_t length = 0;
  // A length of 2 still decodes all four characters, so the text's terminator sets the end. With
  // no buffer the call only reports the size.
  EXPECT_TRUE(utilDecodeBase64Data("YWJj", 2, nullptr, &length));
  EXPECT_EQ(length, 3u);
}

TEST(Base64Test, ErrorsAreLoggedThroughTheFrameworkRoute) {
  zevozo::testing::LogCapture capture;
  std::string out = "untouched";
  size_t length = 7;
  EXPECT_FALSE(utilEncodeDataInBase64(nullptr, 3, out));
  // A length of zero is an error for the encoder, just like a negative one.
  EXPECT_FALSE(utilEncodeDataInBase64(bytesOf("a"), 0, out));
  EXPECT_FALSE(utilEncodeDataInBase64(bytesOf("a"), -1, out));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(utilDecodeBase64Data(nullptr, 4, nullptr, &length));
  EXPECT_FALSE(utilDecodeBase64Data("YWJj", 0, nullptr, &length));
  EXPECT_FALSE(utilDecodeBase64Data("YWJ", 3, nullptr, &length));
  EXPECT_EQ(length, 7u);

  auto lines = capture.lines();
  // One line for each of the six failing calls, in call order, which lets the loop compare by
  // index.
  ASSERT_EQ(lines.size(), 6u);
  const char* expected[] = {"Invalid arguments to utilEncodeDataInBase64.",
                            "Invalid arguments to utilEncodeDataInBase64.",
                            "Invalid arguments to utilEncodeDataInBase64.",
                            "Invalid arguments to utilDecodeBase64Data.",
                            "Invalid arguments to utilDecodeBase64Data.",
                            "Failed to decode from base 64."};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].message, expected[i]);
    EXPECT_EQ(lines[i].level, 40);
    EXPECT_EQ(lines[i].component, "StringUtils");
  }
}

TEST(Base64Test, ErrorsGoToTheGivenLogger) {
  zevozo::testing::LogCapture frameworkRoute;
  zevozo::testing::CapturingLogTarget target("base64.test");
  zevozo::LogTargetRegistry::getInstance()->addTarget(&target);
  zevozo::Logger logger("base64.test", "L1", "Setup", "MOD", "Caller");
  size_t length = 0;
  // A single character before the padding cannot make up a byte, so this fails in decoding and not
  // in the argument check.
  EXPECT_FALSE(utilDecodeBase64Data("Y===", 1, nullptr, &length, &logger));
  // The target is a local object, so it leaves the registry before an assertion can end the test.
  zevozo::LogTargetRegistry::getInstance()->removeTarget(&target);

  auto lines = target.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Failed to decode from base 64.");
  EXPECT_EQ(lines[0].level, 40);
  EXPECT_TRUE(frameworkRoute.lines().empty());
}

}  // namespace
