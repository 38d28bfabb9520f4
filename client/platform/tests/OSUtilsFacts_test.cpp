/*
 * Checks the facts the library gathers about machine, user and system, together with the hashing
 * and encryption helpers. File-based facts are read below a temporary root and others are steered
 * by environment variables, so a test can set up each source and watch which one is chosen. Many
 * calls return 0 for success and 1 for failure, and outputs are preset to a telltale value to show
 * whether a call wrote to them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>


#include "client/platform/EmbeddedBrowserVersion.h"
#include "client/platform/HashUtils.h"
#include "client/platform/OSUtils.h"
#include "platform/ConsoleUser.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TextPatterns.h"

namespace {

using namespace zaruz::ruvodi::internal;

// The expected device hashes are built with the library's own digest function, which HashUtilsTest
// checks against published values.
std::string sha256(const std::string& text) {
  std::string hex;
  EXPECT_TRUE(HashUtils::ComputeDigestHex(HashUtils::kSha256, text, hex));
  return hex;
}

// Kinds 0, 1 and 2 are SHA-1, SHA-256 and SHA-512, giving 40, 64 and 128 hex digits for "abc". The
// result replaces the old content of hex.
TEST(HashUtilsTest, PublishedVectorsAndRefusals) {
  std::string hex = "kept";
  ASSERT_TRUE(HashUtils::ComputeDigestHex(0, "abc", hex));
  EXPECT_EQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  ASSERT_TRUE(HashUtils::ComputeDigestHex(1, "abc", hex));
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_TRUE(HashUtils::ComputeDigestHex(2, "abc", hex));
  EXPECT_EQ(hex,
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  hex = "kept";
  // Empty input is refused although SHA-256 is defined for it, so callers cannot get a digest of
  // nothing. This and the unknown kinds 3 and -1 leave the output untouched.
  EXPECT_FALSE(HashUtils::ComputeDigestHex(1, "", hex));
  EXPECT_FALSE(HashUtils::ComputeDigestHex(3, "abc", hex));
  EXPECT_FALSE(HashUtils::ComputeDigestHex(-1, "abc", hex));
  EXPECT_EQ(hex, "kept");
}

class DeviceHashTest : public ::testing::Test {
 protected:
  zztest::TempRoot root_;
};

TEST_F(DeviceHashTest, HardwareHashIsTheMachineIdsOrTheFallback) {
  std::string fallback;
  // Without a machine-id file the call still succeeds and delivers a fallback of the same 64-digit
  // shape, so the return value does not tell the two apart.
  EXPECT_EQ(OSUtils::GetHardwareDeviceHash(fallback), 0);
  EXPECT_EQ(fallback.size(), 64u);

  // The newline at the end of the file is stripped before hashing. Once etc/machine-id exists, it
  // takes precedence over this file.
  root_.write("var/lib/dbus/machine-id", "dbusid\n");
  std::string hash;
  OSUtils::GetHardwareDeviceHash(hash);
  EXPECT_EQ(hash, sha256("dbusid"));

  root_.write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  OSUtils::GetHardwareDeviceHash(hash);
  EXPECT_EQ(hash, sha256("0123456789abcdef0123456789abcdef"));

  // An empty or tampered-with (world-writable) file does not count.
  root_.write("etc/machine-id", "\n");
  OSUtils::GetHardwareDeviceHash(hash);
  EXPECT_EQ(hash, sha256("dbusid"));
  chmod((root_ / "var/lib/dbus/machine-id").c_str(), 0666);
  OSUtils::GetHardwareDeviceHash(hash);
  EXPECT_EQ(hash, fallback);
}

TEST_F(DeviceHashTest, UserHashJoinsTheConsoleUserAndTheHardwareHash) {
  root_.write("etc/machine-id", "serial\n");
  std::string hardware, user, nobody;
  OSUtils::GetHardwareDeviceHash(hardware);
  std::string self = zztest::TempRoot::selfName();
  {
    zztestbed::ScopedEnv console("ZADARIZIZO_CONSOLE_USER", self.c_str());
    EXPECT_EQ(OSUtils::GetUserDeviceHash(user), 0);
    // The input is the user's name followed directly by the 64 hex digits of the hardware hash,
    // not by the machine id itself.
    EXPECT_EQ(user, sha256(self + hardware));
  }
  {
    // With "-" there is no console user to be hashed, and the call returns a fixed fallback with
    // status 0.
    zztestbed::ScopedEnv console("ZADARIZIZO_CONSOLE_USER", "-");
    EXPECT_EQ(OSUtils::GetUserDeviceHash(nobody), 0);
    EXPECT_EQ(nobody.size(), 64u);
    EXPECT_NE(nobody, user);
    std::string hardwareFallback;
    // Removing the machine id changes the hardware hash, so an unchanged user fallback shows that
    // it does not depend on the hardware.
    std::remove((root_ / "etc/machine-id").c_str());
    OSUtils::GetHardwareDeviceHash(hardwareFallback);
    EXPECT_NE(nobody, hardwareFallback);  // the two fallbacks differ
    std::string again;
    OSUtils::GetUserDeviceHash(again);
    EXPECT_EQ(again, nobody);  // whatever the serial number
  }
}

TEST(OSUtilsEncryptionTest, RoundTripAndFailures) {
  // The length is given because the text holds a zero byte, where a plain C string would end: 10 +
  // 1 + 10 + 1 = 22 bytes.
  std::string plain("identifier\0with bytes\xff", 22);
  std::string cipher, other, back;
  ASSERT_EQ(OSUtils::EncryptData(plain, "0123-key-text", cipher), 0);
  ASSERT_EQ(OSUtils::EncryptData(plain, "0123-key-text", other), 0);
  // For 22 plain bytes this is 1 + 12 + 22 + 16 = 51. The first byte is a format version, and
  // changing it below makes decryption fail.
  EXPECT_EQ(cipher.size(), 1u + 12u + plain.size() + 16u);
  EXPECT_EQ(cipher[0], '\x01');
  EXPECT_NE(cipher, other);  // a fresh nonce per save
  ASSERT_EQ(OSUtils::DecryptData(cipher, "0123-key-text", back), 0);
  EXPECT_EQ(back, plain);

  // A wrong key, an empty key, empty data and an unknown version all return 1 and leave the output
  // as it was.
  back = "kept";
  EXPECT_EQ(OSUtils::DecryptData(cipher, "another key", back), 1);
  EXPECT_EQ(OSUtils::DecryptData(cipher, "", back), 1);
  EXPECT_EQ(OSUtils::DecryptData("", "0123-key-text", back), 1);
  std::string wrongVersion = cipher;
  wrongVersion[0] = 2;
  EXPECT_EQ(OSUtils::DecryptData(wrongVersion, "0123-key-text", back), 1);
  EXPECT_EQ(back, "kept");
  std::string out = "kept";
  EXPECT_EQ(OSUtils::EncryptData(plain, "", out), 1);
  EXPECT_EQ(out, "kept");
}

TEST(OSUtilsFactsTest, OsNameAndVersionPaddedToThreeNumbers) {
  std::string name;
  EXPECT_EQ(OSUtils::GetOSName(name), 0);
  EXPECT_EQ(name, "MAC");
  // The leading numbers are taken up to the first part that does not fit: "14.2" is padded to
  // "14.2.0", "6.1.0-18-amd64" stops at the dash, and a fourth number is dropped. Text without a
  // leading number fails and leaves the output alone.
  struct {
    const char* text;
    int status;
    const char* version;
  } cases[] = {{"14.2.1", 0, "14.2.1"}, {"14.2", 0, "14.2.0"}, {"13", 0, "13.0.0"},
               {"6.1.0-18-amd64", 0, "6.1.0"}, {"1.2.3.4", 0, "1.2.3"}, {"beta", 1, "kept"}};
  for (const auto& c : cases) {
    zztestbed::ScopedEnv v("ZADARIZIZO_OS_VERSION", c.text);
    std::string version = "kept";
    EXPECT_EQ(OSUtils::GetOSVersion(version), c.status) << c.text;
    EXPECT_EQ(version, c.version) << c.text;
  }
}

TEST(OSUtilsFactsTest, EmbeddedBrowserVersionSources) {
  zztest::TempRoot root;
  // The same Info.plist is rewritten by each call, so p names the newest content.
  auto plist = [&](const std::string& body) {
    return root.write("Info.plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
  };
  // CFBundleVersion comes first, then CFBundleGetInfoString, then the version passed in, and at
  // last "UNKNOWN". An empty string in the file counts as missing.
  std::string p = plist("<key>CFBundleVersion</key><string>20618.1</string>"
                        "<key>CFBundleGetInfoString</key><string>info</string>");
  EXPECT_EQ(EmbeddedBrowserVersion::Read(p, "2.50.6"), "WK-20618.1");
  p = plist("<key>CFBundleGetInfoString</key><string>info text</string>");
  EXPECT_EQ(EmbeddedBrowserVersion::Read(p, "2.50.6"), "WK-info text");
  p = plist("<key>CFBundleVersion</key><string></string>");
  EXPECT_EQ(EmbeddedBrowserVersion::Read(p, "2.50.6"), "WK-2.50.6");
  EXPECT_EQ(EmbeddedBrowserVersion::Read(root / "missing", "2.50.6"), "WK-2.50.6");
  EXPECT_EQ(EmbeddedBrowserVersion::Read(root / "missing", ""), "WK-UNKNOWN");

  // The real version depends on the machine, so just the prefix and a repeatable answer are
  // checked.
  std::string first, second;
  EXPECT_EQ(OSUtils::GetEmbeddedBrowserVersion(first), 0);
  EXPECT_EQ(first.rfind("WK-", 0), 0u);
  OSUtils::GetEmbeddedBrowserVersion(second);
  EXPECT_EQ(first, second);
}

TEST(OSUtilsFactsTest, UuidMachineNameAndVdi) {
  std::string a, b;
  EXPECT_EQ(OSUtils::GenerateUUID(a), 0);
  OSUtils::GenerateUUID(b);
  // The fixed 4 marks a random (version 4) UUID, and the group after it must begin with 8, 9, a or
  // b, the standard variant.
  EXPECT_TRUE(zztestbed::MatchesPattern(a, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << a;
  EXPECT_NE(a, b);
  std::string machine;
  EXPECT_EQ(OSUtils::GetMachineName(machine), 0);
  EXPECT_FALSE(machine.empty());
  // Starting from true shows that the call really writes false.
  bool vdi = true;
  EXPECT_EQ(OSUtils::IsVdiModeEnabled(vdi), 0);
  EXPECT_FALSE(vdi);
}

TEST(OSUtilsFactsTest, SyncAuthPreferenceFromTheUsersPreferenceFile) {
  zztest::TempRoot root;
  zzplatform::UserInfo self;
  ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
  // The home folder comes from the user database, not from HOME. Its leading slash is dropped
  // because the temporary root takes relative paths.
  std::string rel = self.homeInDb.substr(1) + "/Library/Preferences/com.zaruz.RuvodiPrefs.plist";
  bool flag = true;
  EXPECT_EQ(OSUtils::GetSyncAuthPreference(flag), 1);
  EXPECT_FALSE(flag);
  auto prefs = [&](const std::string& body) {
    root.write(rel, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
  };
  prefs("<key>SyncAuth</key><true/>");
  EXPECT_EQ(OSUtils::GetSyncAuthPreference(flag), 0);
  EXPECT_TRUE(flag);
  // A stored false is still an answer, so the status is 0. Status 1 is kept for a missing file or
  // key, where the flag is set to false as well.
  prefs("<key>SyncAuth</key><false/>");
  EXPECT_EQ(OSUtils::GetSyncAuthPreference(flag), 0);
  EXPECT_FALSE(flag);
  prefs("<key>Other</key><true/>");
  flag = true;
  EXPECT_EQ(OSUtils::GetSyncAuthPreference(flag), 1);
  EXPECT_FALSE(flag);
}

}  // namespace
