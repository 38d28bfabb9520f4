/*
 * Checks how a device token is turned into four text outputs, and which failures leave a line in
 * the client log. Tokens are built around a chosen JSON payload, parsed into outputs preset to
 * "x", and then compared, so an output that was never written can be told from one that was set to
 * empty. The log is read back from a temporary root that belongs to the fixture.
 */
#include "client/identity/DeviceTokenParser.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/tests/support/DeviceTokenText.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;

class DeviceTokenParserTest : public ::testing::Test {
 protected:
  // Runs before root_ is destroyed, so the library is reset while the log directory still exists.
  void TearDown() override { zaruz::ruvodi::RuvodiLibFactory::Reset(); }
  // Reads the file afresh on each call, so counts taken before and after a parse can be compared.
  std::vector<std::string> logLines() { return zztest::LinesOf(root_.logs + "/RuvodiClient_default.log"); }
  zztest::LogRoot root_;
};

TEST_F(DeviceTokenParserTest, ReadsThePayloadMembersAsTexts) {
  struct Case {
    const char* payload;
    bool ok;
    const char* id;
    const char* userId;
    const char* deviceId;
    const char* clientId;
  };
  // Numbers and booleans come out as their JSON text, 7 as "7", while null and absent members come
  // out empty. A payload that is just null still parses, with four empty outputs.
  const Case cases[] = {
      {R"({"id":"t1","user_id":"u1","device_id":"d1","client_id":"c1"})", true, "t1", "u1", "d1", "c1"},
      {R"({"id":"t1","user_id":"u1","device_id":"d1"})", true, "t1", "u1", "d1", ""},
      {"null", true, "", "", "", ""},
      {R"({"id":7,"user_id":true,"device_id":null,"client_id":"c"})", true, "7", "true", "", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    std::string deviceId = "x", userId = "x", id = "x", clientId = "x";
    EXPECT_EQ(DeviceTokenParser().ParseDeviceToken(zztest::DeviceTokenWithPayload(c.payload), deviceId,
                                                   userId, id, clientId),
              c.ok);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(userId, c.userId);
    EXPECT_EQ(deviceId, c.deviceId);
    EXPECT_EQ(clientId, c.clientId);
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(DeviceTokenParserTest, FailuresAndWhatTheyLog) {
  const std::string good = zztest::DeviceTokenForUser("u1");
  struct Case {
    std::string token;
    const char* logged;  // null: no line
    const char* idAfter;
  };
  // A token with the wrong number of parts is refused silently. Once the payload is reached, text
  // that is not JSON and JSON of the wrong shape log different messages.
  const Case cases[] = {
      {"aaa.bbb", nullptr, "x"},
      {good + ".more", nullptr, "x"},
      {"", nullptr, "x"},
      {zztest::DeviceTokenWithPayload("not json"), "Failed in parsing device token in ParseDeviceTokenInternal",
       "x"},
      // The members before the one that throws are already read.
      {zztest::DeviceTokenWithPayload(R"({"id":"t1","user_id":{"a":1}})"),
       "Exception thrown in ParseDeviceTokenInternal", "t1"},
      {zztest::DeviceTokenWithPayload(R"(["t1"])"), "Exception thrown in ParseDeviceTokenInternal", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // The cases share one log file, so lines are counted relative to this point.
    size_t before = logLines().size();
    std::string deviceId = "x", userId = "x", id = "x", clientId = "x";
    EXPECT_FALSE(DeviceTokenParser().ParseDeviceToken(c.token, deviceId, userId, id, clientId));
    EXPECT_EQ(id, c.idAfter);
    // Holds even where id was already read as "t1": converting the object {"a":1} throws before
    // userId is assigned.
    EXPECT_EQ(userId, "x");
    auto lines = logLines();
    if (!c.logged) {
      EXPECT_EQ(lines.size(), before);
    } else {
      // Must stop the test on a mismatch, since lines.back() on an empty vector is undefined.
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_NE(lines.back().find(c.logged), std::string::npos) << lines.back();
      EXPECT_NE(lines.back().find("DeviceTokenParser"), std::string::npos) << lines.back();
    }
  }
}

}  // namespace
