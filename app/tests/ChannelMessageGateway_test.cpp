// The message gateway's set-up by role, its packets and the <init> rules,
// without a channel.

#include "app/gateways/ChannelMessageGateway.h"

#include <gtest/gtest.h>

#include "app/tests/support/FakeGatewayHost.h"
#include "core/XMLParser.h"

namespace zzapp {
namespace {

using testing::FakeGatewayHost;

// Checks a ChannelMessageGateway on its own, against a FakeGatewayHost whose flags and fields
// stand for the process's role and state. A test sets the host up first, then calls
// InitMessageGateway, buildInitMessage, readInitMessage or handlePacket directly, and reads the
// outcome back from the host's fields and recorded calls. Packets are built here instead of coming
// from a peer, with kCBNoPacketId as their id. The result of handlePacket says whether the
// conversation goes on: ignored and refused packets still give true, and the end packets give
// false.
zevozo::CBPacket packet(int type, const std::string& data) {
  zevozo::CBPacket p;
  p.type = type;
  p.id = zevozo::kCBNoPacketId;
  p.data = data;
  return p;
}

// The document without its declaration and indentation.
std::string compact(const std::string& xml) {
  // Line breaks and the spaces that lead a line go, and spaces inside a line stay, so a value such
  // as "p w" would survive.
  std::string out;
  // Copying starts after the two characters of "?>": in <?xml version="1.0"?> they are found at
  // 19, so it starts at 21. Without a declaration it starts at 0.
  const size_t start = xml.rfind("?>") == std::string::npos ? 0 : xml.find("?>") + 2;
  bool lineStart = true;
  for (size_t i = start; i < xml.size(); ++i) {
    if (xml[i] == '\n') {
      lineStart = true;
    } else if (!(lineStart && xml[i] == ' ')) {
      // The first character other than a space ends the indentation. The flag starts as true so
      // that spaces at the very start of the copied part are dropped as well.
      lineStart = false;
      out += xml[i];
    }
  }
  return out;
}

// A true result does not promise a channel: here the set-up succeeds while the state stays
// kGatewayInactive, so sendPacket answers kGatewayNotReady. Callers have to check the state or the
// send result.
TEST(ChannelMessageGatewayTest, RootWithoutChildBlessesAndOpensNoChannel) {
  FakeGatewayHost host;
  host.root = true;
  ChannelMessageGateway gateway(host);
  EXPECT_TRUE(gateway.InitMessageGateway({}));
  EXPECT_EQ(host.helper.calls.count("blessHelperTool"), 1);
  EXPECT_EQ(host.zozovFake.calls->count("sendServiceEvent(zov-security-prompt-skipped)"), 1);
  EXPECT_EQ(gateway.getConnectionState(), kGatewayInactive);
  EXPECT_EQ(gateway.sendPacket(kGatewayRuvVersion, "1"), kGatewayNotReady);
  EXPECT_EQ(host.helper.calls.count("launchElevatedChild"), 0);
}

// With vuzMode added to the same root set-up, leaving out the blessing still counts as success.
TEST(ChannelMessageGatewayTest, VuzRootRunSkipsTheBlessing) {
  FakeGatewayHost host;
  host.root = true;
  host.vuzMode = true;
  ChannelMessageGateway gateway(host);
  EXPECT_TRUE(gateway.InitMessageGateway({}));
  EXPECT_EQ(host.helper.calls.count("blessHelperTool"), 0);
}

// The child role needs root. The call fails and sends an error event, yet the name from --pipename
// is kept, so getPipeName gives "abc" even after the failure.
TEST(ChannelMessageGatewayTest, ChildWithoutRootFails) {
  FakeGatewayHost host;
  host.child = true;
  ChannelMessageGateway gateway(host);
  EXPECT_FALSE(gateway.InitMessageGateway({"--pipename=abc", "--pid=1"}));
  EXPECT_EQ(host.ingestFake.calls->count(
                "sendErrorEvent(zov-init-failure,Elevation+SSO,binary,1,rez,not-admin-and-child"),
            1);
  EXPECT_EQ(gateway.getPipeName(), "abc");
}

// With neither root nor child set, the set-up goes through launchElevatedChild, and a false from
// it makes the whole call fail. The reason is kept as a suffix for getFailureSuffix.
TEST(ChannelMessageGatewayTest, CancelledLaunchRecordsTheLaunchFailure) {
  FakeGatewayHost host;
  host.helper.launchResult = false;
  ChannelMessageGateway gateway(host);
  EXPECT_FALSE(gateway.InitMessageGateway({}));
  EXPECT_EQ(gateway.getFailureSuffix(), "-processLaunchFailed");
  EXPECT_EQ(host.zozovFake.calls->count("sendServiceEvent(zov-security-prompt-no)"), 1);
  EXPECT_EQ(gateway.sendPacket(kGatewayRuvVersion, "1"), kGatewayNotReady);
  // A later attempt launches again.
  EXPECT_FALSE(gateway.InitMessageGateway({}));
  // A failed attempt must leave nothing behind that marks the set-up as running or done, or the
  // second call would return early and the count would stay at 1.
  EXPECT_EQ(host.helper.calls.count("launchElevatedChild"), 2);
}

// The helper tool asks the gateway to set up again while it launches.
class ReentrantHelper : public testing::FakeHelperToolCommunicator {
 public:
  // Starts as false, so a true seen by the test can come only from the nested call.
  bool nestedResult = false;
  // Calls back into the same gateway while its own InitMessageGateway is still on the stack. It
  // replaces the fake's method, so it has to record the launch itself for the test to count.
  bool launchElevatedChild(MessageGateway& gateway) override {
    calls.record("launchElevatedChild");
    nestedResult = gateway.InitMessageGateway({});
    return false;
  }
};

// Without a guard against re-entry, the nested call would launch again, and that launch would nest
// once more, without end. The launch count of 1 shows the inner call stopped before that step.
TEST(ChannelMessageGatewayTest, SecondInitWhileLaunchingReturnsAtOnce) {
  class Host : public FakeGatewayHost {
   public:
    ReentrantHelper reentrant;
    // The gateway gets its helper through this method, so overriding it puts the re-entrant helper
    // in place of the host's usual one.
    HelperToolCommunicator& helperTool() override { return reentrant; }
  } host;
  ChannelMessageGateway gateway(host);
  // The outer result is left unchecked because the launch reports failure on purpose. The nested
  // call still returned true, since a set-up already under way is no error for the second caller.
  gateway.InitMessageGateway({});
  EXPECT_TRUE(host.reentrant.nestedResult);
  EXPECT_EQ(host.reentrant.calls.count("launchElevatedChild"), 1);
}

// The whole document is compared as one string, so adding, renaming or moving an element fails
// here. Values not set below, such as the temp location and the session id, are the fake host's
// defaults.
TEST(ChannelMessageGatewayTest, InitMessageHasItsElementsInOrder) {
  FakeGatewayHost host;
  host.user_.userGuid = "u-1";
  host.user_.serviceLevel = "L";
  host.user_.serviceCode = "C";
  host.user_.countryCode = "DE";
  host.contextCreated_ = "true";
  host.features.lctEnabled = true;
  host.features.lctErrorCodeList = "12,13";
  host.installHelperKey_ = "k3y";
  ChannelMessageGateway gateway(host);
  EXPECT_EQ(compact(gateway.buildInitMessage()),
            "<init><tempLocation>/tmp/extract</tempLocation>"
            "<installHelperPipeName>helper-pipe</installHelperPipeName>"
            "<sessionId>session-1</sessionId><isEDTWorkflow>false</isEDTWorkflow>"
            "<isStubMode>false</isStubMode><userGuid>u-1</userGuid>"
            "<userServiceLevel>L</userServiceLevel><userServiceCode>C</userServiceCode>"
            "<countryCode>DE</countryCode><contextGUID>ctx-guid</contextGUID>"
            "<contextInit>true</contextInit><enableLCT>true</enableLCT>"
            "<precheckLctConsent>true</precheckLctConsent>"
            "<lctErrorCodeList>12,13</lctErrorCodeList>"
            "<installHelperKey>k3y</installHelperKey></init>");
  // The first document had no ruvVersion element. Once the host has a version, the element comes
  // directly after isStubMode.
  host.ruvVersion_ = "4.9.0";
  EXPECT_NE(compact(gateway.buildInitMessage()).find("<isStubMode>false</isStubMode><ruvVersion>4.9.0"),
            std::string::npos);
}

// The rows fill this by position, so the order of the fields matters. An "after" value equal to
// its "before" value means the message left that fact alone.
struct InitCase {
  const char* name;
  const char* xml;
  // Set per row because only a start from true can show that a received "false" does not clear the
  // flag.
  bool stubBefore;
  bool stubAfter;
  const char* ruvAfter;     // ruvVersion "old" before
  const char* guidAfter;    // contextGuid "ctx-guid" before
  const char* createdAfter; // "false" before
  const char* sessionAfter; // "session-1" before
};

class InitMessageRulesTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitMessageRulesTest, AppliesTheInitMessage) {
  const InitCase& c = GetParam();
  FakeGatewayHost host;
  // The role that accepts <init>: outside the child, handlePacket ignores such a packet.
  host.child = true;
  host.root = true;
  host.stub_ = c.stubBefore;
  host.ruvVersion_ = "old";
  ChannelMessageGateway gateway(host);
  gateway.readInitMessage(c.xml);
  EXPECT_EQ(host.isStubMode(), c.stubAfter);
  EXPECT_EQ(host.ruvVersion(), c.ruvAfter);
  std::string created;
  // One call gives both facts: the guid as its result and the flag as text through the argument.
  EXPECT_EQ(host.contextGuidWithInitFlag(created), c.guidAfter);
  EXPECT_EQ(created, c.createdAfter);
  EXPECT_EQ(host.sessionGuid(), c.sessionAfter);
}

// Flags count only as the exact text "true": "TRUE" leaves stub mode off, and "True" leaves the
// context flag at "false" although the guid g3 beside it is taken. Stub mode can be switched on
// but not off, an empty ruvVersion keeps "old", and text that does not parse changes nothing. The
// row name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitMessageRulesTest,
    ::testing::Values(
        InitCase{"full",
                 "<init><sessionId>s2</sessionId><isStubMode>true</isStubMode>"
                 "<ruvVersion>5.0</ruvVersion><contextGUID>g2</contextGUID>"
                 "<contextInit>true</contextInit></init>",
                 false, true, "5.0", "g2", "true", "s2"},
        InitCase{"stubFalseNeverClears", "<init><isStubMode>false</isStubMode></init>", true,
                 true, "old", "ctx-guid", "false", "session-1"},
        InitCase{"stubOnlyExactTrue", "<init><isStubMode>TRUE</isStubMode></init>", false, false,
                 "old", "ctx-guid", "false", "session-1"},
        InitCase{"emptyRuvVersionKeepsOld", "<init><ruvVersion></ruvVersion></init>", false,
                 false, "old", "ctx-guid", "false", "session-1"},
        InitCase{"contextInitOnlyExactTrue",
                 "<init><contextGUID>g3</contextGUID><contextInit>True</contextInit></init>",
                 false, false, "old", "g3", "false", "session-1"},
        InitCase{"guidWithoutInitFlag", "<init><contextGUID>g4</contextGUID></init>", false,
                 false, "old", "g4", "false", "session-1"},
        InitCase{"notXml", "<init", false, false, "old", "ctx-guid", "false", "session-1"}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; });

// Two rules for a missing element meet here. User facts are passed on as empty text, so an earlier
// value does not linger in the analytics, while a missing log-collection setting keeps what the
// host had.
TEST(ChannelMessageGatewayTest, MissingUserElementsClearTheAnalyticsFields) {
  FakeGatewayHost host;
  host.child = host.root = true;
  ChannelMessageGateway gateway(host);
  gateway.readInitMessage("<init><countryCode>FR</countryCode><enableLCT>true</enableLCT></init>");
  EXPECT_EQ(host.zozovFake.calls->count("setUserGuid()"), 1);
  EXPECT_EQ(host.zozovFake.calls->count("setCountryCode(FR)"), 1);
  EXPECT_EQ(host.ingestFake.calls->count("setUserServiceCode()"), 1);
  EXPECT_TRUE(host.features.lctEnabled);
  EXPECT_TRUE(host.features.lctConsentPrechecked);  // missing: unchanged
}

TEST(ChannelMessageGatewayTest, PacketsReachTheirReceivers) {
  FakeGatewayHost host;
  host.child = host.root = true;
  host.features.lctManifestUrl = "https://old";
  ChannelMessageGateway gateway(host);
  EXPECT_TRUE(gateway.handlePacket(
      packet(kGatewayPageMessage, "<msg><message>go</message><data>{}</data></msg>")));
  EXPECT_TRUE(gateway.handlePacket(
      packet(kGatewayViewCommand, "<msg><message>show</message><data>1</data></msg>")));
  // Status and progress data are handed on as received, without being decoded in the gateway.
  EXPECT_TRUE(gateway.handlePacket(packet(kPacketWorkflowStatus, "QUJD")));
  EXPECT_TRUE(gateway.handlePacket(packet(kPacketProgress, "REVG")));
  EXPECT_TRUE(gateway.handlePacket(packet(kGatewayRuvVersion, "4.9.0")));
  EXPECT_TRUE(gateway.handlePacket(packet(
      kGatewayProxyData,
      "<proxydata><username>u</username><password>p w</password><remember>true</remember>"
      "</proxydata>")));
  // The complete list is compared, so a further mediator call or another order would fail. The
  // proxy message reaches the mediator, the host and the ingest side, but the remember flag is not
  // part of the mediator's call.
  EXPECT_EQ(host.mediator.calls.list(),
            (std::vector<std::string>{"onMessageFromView(go,{})", "sendToView(show,1)",
                                      "setProxyCredentials(u,p w)"}));
  EXPECT_EQ(host.records.list(), (std::vector<std::string>{"status(QUJD)", "progress(REVG)"}));
  EXPECT_EQ(host.ruvVersion(), "4.9.0");
  EXPECT_EQ(host.proxyCredentials().password, "p w");
  EXPECT_TRUE(host.proxyCredentials().remember);
  EXPECT_EQ(host.ingestFake.calls->count("setProxyCredentials"), 1);
}

// The log-collection messages go from the child to the parent only: the
// parent applies them, the elevated child refuses them from the user's process.
TEST(ChannelMessageGatewayTest, LogCollectionMessagesCountOnlyInTheParent) {
  for (bool child : {false, true}) {
    FakeGatewayHost host;
    host.child = host.root = child;
    host.features.lctManifestUrl = "https://old";
    ChannelMessageGateway gateway(host);
    // An empty address is ignored in both roles and does not wipe the configured one.
    EXPECT_TRUE(gateway.handlePacket(packet(kGatewayLctManifestUrl, "")));
    EXPECT_EQ(host.features.lctManifestUrl, "https://old");
    EXPECT_TRUE(gateway.handlePacket(packet(kGatewayLctManifestUrl, "https://chosen.example/m")));
    EXPECT_TRUE(gateway.handlePacket(packet(kGatewayStartLogCollection, "E12")));
    // The refused packets above still returned true, so a refusal drops the message and keeps the
    // channel open.
    if (child) {
      EXPECT_EQ(host.features.lctManifestUrl, "https://old");
      EXPECT_TRUE(host.lct.calls.list().empty());
    } else {
      EXPECT_EQ(host.features.lctManifestUrl, "https://chosen.example/m");
      EXPECT_EQ(host.lct.calls.list(), std::vector<std::string>{"startLctWorkflow(E12)"});
    }
  }
}

TEST(ChannelMessageGatewayTest, UnknownTypesChangeNothing) {
  FakeGatewayHost host;
  ChannelMessageGateway gateway(host);
  // An unknown type is skipped rather than treated as an error, so the conversation survives it.
  for (int type = 10; type <= 15; ++type) {
    EXPECT_TRUE(gateway.handlePacket(packet(type, "<init><sessionId>x</sessionId></init>")));
  }
  EXPECT_EQ(host.sessionGuid(), "session-1");
  EXPECT_TRUE(host.mediator.calls.list().empty());
  EXPECT_TRUE(host.records.list().empty());
}

TEST(ChannelMessageGatewayTest, InitIsIgnoredOutsideTheChild) {
  FakeGatewayHost host;
  ChannelMessageGateway gateway(host);
  EXPECT_TRUE(gateway.handlePacket(packet(kGatewayInit, "<init><sessionId>x</sessionId></init>")));
  EXPECT_EQ(host.sessionGuid(), "session-1");
}

// Either type makes handlePacket return false, and the gateway has by then recorded its failure
// suffix and become inactive. Each round uses a new host and gateway so that no state carries
// over.
TEST(ChannelMessageGatewayTest, EndPacketsEndTheConversation) {
  for (int type : {kGatewayChannelEnd, kGatewayInvalidParent}) {
    FakeGatewayHost host;
    ChannelMessageGateway gateway(host);
    EXPECT_FALSE(gateway.handlePacket(packet(type, "InvalidParent")));
    EXPECT_EQ(gateway.getFailureSuffix(), "-commBridgeIPCFailed");
    EXPECT_EQ(gateway.getConnectionState(), kGatewayInactive);
  }
}

// Outside the child both calls act on the host directly and need no InitMessageGateway first. The
// code passed to the workflow is the host's own lctCode, here E77.
TEST(ChannelMessageGatewayTest, LogCollectionStartsHereOutsideTheChild) {
  FakeGatewayHost host;
  host.lctCode = "E77";
  ChannelMessageGateway gateway(host);
  gateway.startLogCollection();
  EXPECT_EQ(host.lct.calls.list(), std::vector<std::string>{"startLctWorkflow(E77)"});
  gateway.setLctManifestUrl("https://new");
  EXPECT_EQ(host.features.lctManifestUrl, "https://new");
}

}  // namespace
}  // namespace zzapp
