// Known digest vectors for both validators, and their argument errors.

#include <gtest/gtest.h>

#include <string>

#include "packages/MD5Validator.h"
#include "packages/SHA256Validator.h"

namespace {

using zzpackages::MD5Validator;
using zzpackages::SHA256Validator;

// The pointer is into s and lasts only as long as s does. The length has to travel separately,
// since the bytes may include zeros.
const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(ValidatorsTest, KnownVectors) {
  struct Case {
    // A std::string built with its length keeps the zero byte in "a\0b"; from a plain literal it
    // would end after "a".
    std::string input;
    const char* md5;
    const char* sha256;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b",
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case& c : cases) {
    std::string md5, sha;
    ASSERT_TRUE(MD5Validator().getSignatureStringOfData(bytesOf(c.input), c.input.size(), md5));
    ASSERT_TRUE(SHA256Validator().getSignatureStringOfData(bytesOf(c.input), c.input.size(), sha));
    // The size is printed in place of the input, which may be empty or hold a zero byte.
    EXPECT_EQ(md5, c.md5) << c.input.size();
    EXPECT_EQ(sha, c.sha256) << c.input.size();
    // Two hex digits a byte: 16 bytes for MD5, 32 for SHA-256.
    EXPECT_EQ(md5.size(), 32u);
    EXPECT_EQ(sha.size(), 64u);
  }
}

TEST(ValidatorsTest, ZeroLengthAndNullInput) {
  // A marker that no digest can equal, to show that a refused call leaves the output as it was.
  std::string out = "untouched";
  // Null with a count is refused; null with no bytes is the empty input.
  EXPECT_FALSE(MD5Validator().getSignatureStringOfData(nullptr, 4, out));
  EXPECT_FALSE(SHA256Validator().getSignatureStringOfData(nullptr, 4, out));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(MD5Validator().getSignatureStringOfData(nullptr, 0, out));
  EXPECT_EQ(out, "d41d8cd98f00b204e9800998ecf8427e");
  // A zero count ignores whatever the pointer holds.
  std::string abc = "abc";
  // Had the count been ignored, this would be the digest of "abc", which starts with ba7816bf.
  EXPECT_TRUE(SHA256Validator().getSignatureStringOfData(bytesOf(abc), 0, out));
  EXPECT_EQ(out, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
