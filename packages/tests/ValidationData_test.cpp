// Validation data read, written and checked: the document's consistency rules,
// the factory's exact type names, and whole files against their segments.

#include <gtest/gtest.h>

#include <string>

#include "packages/MD5Validator.h"
#include "packages/SHA256Validator.h"
#include "packages/ValidatorFactory.h"
#include "packages/tests/support/ZipBuilder.h"
#include "testbed/TempFolder.h"

namespace {

using zzpackages::MD5Validator;
using zzpackages::SHA256Validator;
using zzpackages::ValidatorFactory;
using zzpackages_test::readFile;
using zzpackages_test::writeFile;

// Hashes through the validator itself, so the hex has the letter case in which the validator
// compares hashes.
std::string md5(const std::string& s) {
  std::string out;
  MD5Validator().getSignatureStringOfData(reinterpret_cast<const unsigned char*>(s.data()),
                                          s.size(), out);
  return out;
}

// Takes each number as text, so a case can hold values that an integer parameter would change or
// reject, such as "-4" or "4294967300". The version is the one field fixed here.
std::string document(const std::string& algorithm, const std::string& segmentSize,
                     const std::string& count, const std::string& last,
                     const std::string& segments) {
  return "<validationInfo><segmentSize>" + segmentSize + "</segmentSize><version>1.0</version>" +
         "<algorithm>" + algorithm + "</algorithm><segmentCount>" + count +
         "</segmentCount><lastSegmentSize>" + last + "</lastSegmentSize><segments>" + segments +
         "</segments></validationInfo>";
}

std::string segment(const std::string& number, const std::string& hash) {
  return "<segment segmentNumber=\"" + number + "\">" + hash + "</segment>";
}

TEST(ValidationDataTest, DocumentRules) {
  // The factory is given no asset, so the rows reuse this one hash and differ only in the field
  // under test.
  const std::string h = md5("abcd");
  // The oversized numbers are chosen to look valid if cut to 32 bits: 4294967300 is 2^32 + 4 and
  // would become segment size 4, and 4294967297 would become segment number 1. 4294967295 is the
  // largest 32-bit value and is accepted.
  struct Case {
    const char* what;
    std::string xml;
    bool accepted;
  } cases[] = {
      {"last equals segment size", document("TYPE1", "4", "1", "4", segment("1", h)), true},
      {"last one above segment size", document("TYPE1", "4", "1", "5", segment("1", h)), false},
      {"count 3 with two nodes",
       document("TYPE1", "4", "3", "4", segment("1", h) + segment("2", h)), false},
      {"no segment size", "<validationInfo><segmentCount>1</segmentCount></validationInfo>", false},
      {"segment size 0", document("TYPE1", "0", "1", "4", segment("1", h)), false},
      {"negative segment size", document("TYPE1", "-4", "1", "4", segment("1", h)), false},
      {"segment size beyond 32 bits", document("TYPE1", "4294967300", "1", "4", segment("1", h)),
       false},
      {"segment size beyond what is hashed in memory",
       document("TYPE1", "1073741824", "1", "4", segment("1", h)), false},
      {"last size 0", document("TYPE1", "4", "1", "0", segment("1", h)), false},
      {"count 0", document("TYPE1", "4", "0", "4", ""), false},
      {"algorithm in lower case", document("type1", "4", "1", "4", segment("1", h)), false},
      {"unknown algorithm", document("TYPE3", "4", "1", "4", segment("1", h)), false},
      {"segment number beyond 32 bits",
       document("TYPE1", "4", "2", "4", segment("1", h) + segment("4294967297", h)), false},
      {"segment number of 32 bits", document("TYPE1", "4", "1", "4", segment("4294967295", h)),
       true},
      {"not XML", "<validationInfo>", false},
  };
  zztestbed::TempFolder dir;
  for (const Case& c : cases) {
    // Each round overwrites the same file. A failed write ends the test, since the next check
    // would then judge the previous case's document.
    ASSERT_TRUE(writeFile(dir.at("v.xml"), c.xml));
    EXPECT_EQ(ValidatorFactory().createFromPath(dir.at("v.xml")) != nullptr, c.accepted) << c.what;
  }
}

TEST(ValidationDataTest, SegmentNumbersAndCase) {
  zztestbed::TempFolder dir;
  // "0" is skipped; "2" is segment index 1; the upper-case hash never matches.
  std::string upper = md5("efgh");
  // Hex digits are plain ASCII, so no negative char reaches toupper, and only a to f change.
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // The count of 3 matches the three nodes, so the document is accepted even though the node
  // numbered 0 leaves only two stored hashes.
  ASSERT_TRUE(writeFile(dir.at("v.xml"),
                        document("TYPE1", "4", "3", "2",
                                 segment("1", md5("abcd")) + segment("0", md5("zzzz")) +
                                     segment("2", upper))));
  auto v = ValidatorFactory().createFromPath(dir.at("v.xml"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type(), 1);
  EXPECT_EQ(v->storedHashCount(), 2u);
  EXPECT_EQ(v->getAssetSize(), 4u + 2u);  // two stored hashes: 4 x 1 + 2
  const auto* abcd = reinterpret_cast<const unsigned char*>("abcd");
  const auto* efgh = reinterpret_cast<const unsigned char*>("efgh");
  // Indexes here start at 0 while the document numbers from 1, so index 0 is checked against the
  // hash of segment number 1.
  EXPECT_TRUE(v->isSegmentValid(abcd, 4, 0));
  EXPECT_FALSE(v->isSegmentValid(abcd, 4, 1));
  EXPECT_FALSE(v->isSegmentValid(efgh, 4, 1));  // stored in upper case
  EXPECT_FALSE(v->isSegmentValid(abcd, 4, 7));  // no such segment
}

TEST(ValidationDataTest, RoundTripAndWholeFileChecks) {
  zztestbed::TempFolder dir;
  std::string data;
  // The bytes repeat every 256 places, not every 300, so the segments start at different points of
  // the pattern and a hash stored under the wrong number would not match.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  ASSERT_TRUE(writeFile(dir.at("asset"), data));
  // The number is both the choice of maker and the type() the factory's validator must report for
  // the algorithm name that maker wrote.
  for (int type = 1; type <= 2; ++type) {
    std::unique_ptr<zzpackages::ValidatorBase> maker;
    if (type == 1) {
      maker = std::make_unique<MD5Validator>();
    } else {
      maker = std::make_unique<SHA256Validator>();
    }
    // 1000 bytes cut by 300 give three full segments and a last one of 100, hence the count of 4
    // and the last number 4 looked for below.
    ASSERT_TRUE(maker->createSignatureFile(dir.at("asset"), dir.at("v.xml"), 300));
    // The text is checked directly as well, because a writer and a reader that share a mistake
    // would still agree with each other.
    const std::string xml = readFile(dir.at("v.xml"));
    EXPECT_NE(xml.find("<segmentCount>4</segmentCount>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<lastSegmentSize>100</lastSegmentSize>"), std::string::npos);
    EXPECT_NE(xml.find("segmentNumber=\"4\""), std::string::npos);

    // A new validator knows only what the document says, so the checks below can't lean on what
    // the maker remembers.
    auto v = ValidatorFactory().createFromPath(dir.at("v.xml"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type(), type);
    EXPECT_EQ(v->getSegmentSize(), 300u);
    // Worked out from the document alone: 3 x 300 + 100 = 1000.
    EXPECT_EQ(v->getAssetSize(), data.size());
    EXPECT_TRUE(v->isAssetValid(dir.at("asset")));

    std::string flipped = data;
    // Byte 650 lies in the third segment (650 / 300 = 2, counted from 0). The size stays the same,
    // so only that segment's hash can give the change away.
    flipped[650] ^= 1;
    ASSERT_TRUE(writeFile(dir.at("flipped"), flipped));
    EXPECT_FALSE(v->isAssetValid(dir.at("flipped")));
    // One byte less keeps four segments but leaves 99 bytes in the last, where the document says
    // 100.
    ASSERT_TRUE(writeFile(dir.at("short"), data.substr(0, data.size() - 1)));
    EXPECT_FALSE(v->isAssetValid(dir.at("short")));
    EXPECT_FALSE(v->isAssetValid(dir.at("missing")));
  }
}

TEST(ValidationDataTest, EmptyFileGivesDocumentThatIsRefused) {
  zztestbed::TempFolder dir;
  ASSERT_TRUE(writeFile(dir.at("empty"), ""));
  MD5Validator maker;
  // Writing succeeds with no segments at all, yet reading the result back fails, because a
  // document with count 0 is refused.
  ASSERT_TRUE(maker.createSignatureFile(dir.at("empty"), dir.at("v.xml"), 64));
  EXPECT_NE(readFile(dir.at("v.xml")).find("<segmentCount>0</segmentCount>"), std::string::npos);
  EXPECT_EQ(maker.getAssetSize(), 0u);
  // A separate object does the reading, so the sizes the maker holds after writing play no part.
  MD5Validator reader;
  EXPECT_FALSE(reader.initialize(dir.at("v.xml")));
  EXPECT_FALSE(maker.createSignatureFile(dir.at("missing"), dir.at("w.xml"), 64));
  EXPECT_FALSE(maker.createSignatureFile(dir.at("empty"), dir.at("w.xml"), 0));
}

TEST(ValidationDataTest, HexAndRawDigests) {
  SHA256Validator v;
  unsigned char digest[32];
  // Goes in as the room in the buffer and comes back as the bytes written.
  uint32_t length = sizeof digest;
  ASSERT_TRUE(v.computeHash(reinterpret_cast<const unsigned char*>("abc"), 3, digest, &length));
  EXPECT_EQ(length, 32u);
  // Two hex digits for each of 32 bytes, and the terminator.
  char text[65];
  ASSERT_TRUE(v.getHashValueInHex(digest, length, text, sizeof text));
  EXPECT_STREQ(text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(v.getHashValueInHex(digest, length, text, 64));  // no room for the terminator
  // Half of what SHA-256 needs: the call must fail, not hand back a shortened digest.
  uint32_t small = 16;
  EXPECT_FALSE(v.computeHash(reinterpret_cast<const unsigned char*>("abc"), 3, digest, &small));
}

}  // namespace
