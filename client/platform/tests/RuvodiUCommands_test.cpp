/*
 * Checks the XML text of command files, one expected body per mode inside a common frame of mode
 * and source. A shared record carries values for several modes at once, so a body that took in
 * another mode's field would fail the exact comparison.
 */
#include "client/platform/RuvodiUCommands.h"

#include <gtest/gtest.h>

namespace {

using zaruz::ruvodi::internal::RuvodiUCommandData;
using zaruz::ruvodi::internal::RuvodiUCommands;

RuvodiUCommandData record(const char* mode) {
  RuvodiUCommandData r;
  r.mode = mode;
  r.proxyUserName = "proxy user";
  r.proxyPassword = "";
  // The ampersand and angle brackets must come out as entities, while the quotes in userProfile
  // are expected unchanged.
  r.userGuid = "guid&<1>";
  r.deviceToken = "dt";
  r.deviceId = "did";
  r.userProfile = "{\"name\":\"A 'B'\"}";
  r.resourceName = "Ruvodi";
  r.key = "User DT";
  // The line break is expected to pass through unaltered.
  r.data = "line1\nline2";
  return r;
}

TEST(RuvodiUCommandsTest, CommandFilesOfEachMode) {
  struct {
    const char* mode;
    std::string body;
  } cases[] = {
      {"proxycredentials", "    <proxyusername>proxy user</proxyusername>\n    <proxypassword></proxypassword>\n"},
      {"getitemfromstorage", "    <resourcename>Ruvodi</resourcename>\n    <key>User DT</key>\n"},
      {"savetostorage",
       "    <resourcename>Ruvodi</resourcename>\n    <key>User DT</key>\n    <data>line1\nline2</data>\n"},
      {"deleteitemfromstorage", "    <resourcename>Ruvodi</resourcename>\n    <key>User DT</key>\n"},
      {"updateidentity",
       "    <profileinfo>\n        <devicetoken>dt</devicetoken>\n        <deviceid>did</deviceid>\n"
       "        <userprofile>{\"name\":\"A 'B'\"}</userprofile>\n    </profileinfo>\n"},
      {"signout", "    <profileinfo>\n        <userguid>guid&amp;&lt;1&gt;</userguid>\n    </profileinfo>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuvodiUCommands::BuildCommandXml(record(c.mode)),
              std::string("<RuvodiUInfo>\n    <mode>") + c.mode + "</mode>\n    <source>ruvodi</source>\n" +
                  c.body + "</RuvodiUInfo>\n")
        << c.mode;
  }
  // An unknown mode yields an empty text rather than a frame without a body.
  EXPECT_EQ(RuvodiUCommands::BuildCommandXml(record("unknown")), "");
}

}  // namespace
