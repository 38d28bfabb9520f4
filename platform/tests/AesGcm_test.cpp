/*
 * Checks sealing and opening as a pair under one shared key: sealed bytes open again with the same
 * key and associated data, and changing the key, the associated data or one byte makes opening
 * fail.
 */
#include "platform/AesGcm.h"

#include <gtest/gtest.h>

namespace {

using zzplatform::AesGcmOpen;
using zzplatform::AesGcmSeal;
using zzplatform::Sha256Bytes;

const std::string kKey = Sha256Bytes("key text");

TEST(AesGcmTest, SealThenOpenGivesTheBytesBackAndEachSealDiffers) {
  // The explicit length keeps the NUL inside the text; without it the string would end after "a".
  std::string plain("a\0b\xff", 4);
  std::string one, two, back;
  ASSERT_TRUE(AesGcmSeal(kKey, plain, "ad", &one));
  ASSERT_TRUE(AesGcmSeal(kKey, plain, "ad", &two));
  EXPECT_EQ(one.size(), 12u + plain.size() + 16u);
  EXPECT_NE(one, two);  // a fresh nonce each time
  ASSERT_TRUE(AesGcmOpen(kKey, one, "ad", &back));
  EXPECT_EQ(back, plain);
  ASSERT_TRUE(AesGcmSeal(kKey, "", "", &one));
  ASSERT_TRUE(AesGcmOpen(kKey, one, "", &back));
  EXPECT_EQ(back, "");
}

TEST(AesGcmTest, WrongKeyChangedByteOtherAssociatedDataOrBadSizesFail) {
  std::string sealed;
  ASSERT_TRUE(AesGcmSeal(kKey, "secret", "ad", &sealed));
  std::string out = "untouched";
  EXPECT_FALSE(AesGcmOpen(Sha256Bytes("other"), sealed, "ad", &out));
  EXPECT_FALSE(AesGcmOpen(kKey, sealed, "other ad", &out));
  std::string changed = sealed;
  changed[13] ^= 1;
  EXPECT_FALSE(AesGcmOpen(kKey, changed, "ad", &out));
  // Even an empty text seals to 12 + 16 = 28 bytes, so 27 bytes cannot hold a sealed message.
  EXPECT_FALSE(AesGcmOpen(kKey, sealed.substr(0, 27), "ad", &out));
  EXPECT_FALSE(AesGcmOpen("short", sealed, "ad", &out));
  EXPECT_FALSE(AesGcmSeal("short", "x", "", &out));
  // None of the failed calls above wrote to the output.
  EXPECT_EQ(out, "untouched");
}

}  // namespace
