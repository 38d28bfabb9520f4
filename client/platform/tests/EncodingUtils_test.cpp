/*
 * Pins EncodingUtils with fixed tables: strict Base64 output in both alphabets, a decoder that
 * accepts either alphabet and missing padding, and a hex decoder that hands back a buffer with its
 * length.
 */
#include "client/platform/EncodingUtils.h"

#include <gtest/gtest.h>

namespace {

using zaruz::ruvodi::internal::EncodingUtils;

const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(EncodingUtilsTest, EncodesAfterRfc4648) {
  EncodingUtils e;
  struct {
    std::string in, standard, urlUnpadded;
  } cases[] = {{"", "", ""},          {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
               {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"\xfb\xff\xbf", "+/+/", "-_-_"}};
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two on which the
  // alphabets differ.
  for (const auto& c : cases) {
    EXPECT_EQ(e.Base64Encode(u(c.in), static_cast<int32_t>(c.in.size())), c.standard) << c.in;
    EXPECT_EQ(e.Base64UrlEncode(u(c.in), c.in.size(), false), c.urlUnpadded) << c.in;
  }
  EXPECT_EQ(e.Base64UrlEncode(u("f"), 1, true), "Zg==");
  // A negative length gives an empty string and reads nothing.
  EXPECT_EQ(e.Base64Encode(u("f"), -1), "");
}

TEST(EncodingUtilsTest, LenientDecodeTable) {
  EncodingUtils e;
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Z", ""},                  // length 1
      {"Zg=", ""},                // padded, not a multiple of 4
      {"Zm9vYg=", ""},            // padded, not a multiple of 4
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zg", "f"},                // unpadded, length % 4 == 2
      {"Zm8", "fo"},              // unpadded, length % 4 == 3
      {"Zm9vY", "foo"},           // unpadded, length % 4 == 1: last character ignored
      {"-_-_", "\xfb\xff\xbf"},   // URL alphabet
      {"+/+/", "\xfb\xff\xbf"},   // standard alphabet
      {"AA*A", std::string("\0\0\0", 3)},  // a foreign character counts as 0
      {"AA==", std::string("\0", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(e.Base64Decode(c.in), c.out) << "\"" << c.in << "\"";
}

TEST(EncodingUtilsTest, HexDecode) {
  EncodingUtils e;
  std::unique_ptr<unsigned char[]> buf;
  size_t len = 99;
  // With an odd number of digits the first stands alone: "abc" becomes 0a bc.
  ASSERT_TRUE(e.HexDecode("abc", buf, len));
  ASSERT_EQ(len, 2u);
  EXPECT_EQ(buf[0], 0x0a);
  EXPECT_EQ(buf[1], 0xbc);
  // A zero byte follows the data and is not counted in len, so even empty input yields a buffer.
  EXPECT_EQ(buf[2], 0);
  ASSERT_TRUE(e.HexDecode("00FFa0", buf, len));
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(buf[1], 0xff);
  ASSERT_TRUE(e.HexDecode("", buf, len));
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf[0], 0);
  // Failure also clears the results of the previous call: buf becomes null and len 0.
  EXPECT_FALSE(e.HexDecode("0g", buf, len));
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_FALSE(e.HexDecode("abcdeg", buf, len));
  EXPECT_FALSE(e.HexDecode(nullptr, buf, len));
}

}  // namespace
