// The workflow status and progress records: wire layout, change detection,
// receiving without echo, and short or broken packets.

#include "app/workflow/WorkflowStatusExchange.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/tests/support/FakeGatewayServices.h"
#include "core/Base64.h"

namespace {

using zzapp::WorkflowProgressRecord;
using zzapp::WorkflowStatusExchange;
using zzapp::WorkflowStatusRecord;
using zzapp::testing::FakeMessageGateway;

// Checks how the workflow's status and progress records become bytes, travel as base64 text and
// are taken over by the other side. A record is changed through updateStatus or updateProgress,
// and the exchange sends it only if it differs from the copy last sent or received. The fake
// gateway keeps each packet as a type and its text, so a test can decode a packet or hand it to a
// second exchange. The two base64 helpers and sample() supply the packets and the expected bytes.
std::string base64(const std::string& bytes) {
  std::string out;
  zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size()), out);
  return out;
}

std::string unbase64(const std::string& text) {
  std::vector<unsigned char> bytes;
  size_t n = 0;
  // EXPECT is needed because an ASSERT macro cannot be used in a function that returns a value.
  // The decoded length is n, so only that many bytes are copied out.
  EXPECT_TRUE(zevozo::utilDecodeBase64Data(text.c_str(), 1, &bytes, &n));
  return std::string(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

WorkflowStatusRecord sample() {
  WorkflowStatusRecord r;
  // The values are chosen to show up on the wire: 0x1602 has two different bytes and reveals the
  // byte order, the negative code shows the sign, and the single zero among the four flags gives
  // away a swapped pair.
  r.state = 0x1602;
  r.uiAction = 5;
  r.installCommand = zzapp::kInstallCommandPause;
  r.errorCode = -212;
  r.retryable = 0;
  r.setErrorCodeText("P212");
  r.setErrorDetails("proxy");
  r.errorParam = "param";
  r.quitRequested = 1;
  r.quitConfirmationShown = 1;
  r.zorUpdateAvailable = 0;
  r.installHelperLaunched = 1;
  r.progress = 42.5f;
  r.currentScreen = 9;
  return r;
}

TEST(WorkflowStatusRecordTest, WireLayoutFieldByField) {
  std::string wire = sample().toWire();
  // The fixed part is 264 bytes, and the five more are the text "param", which follows it without
  // a terminator or a length of its own.
  ASSERT_EQ(wire.size(), 264u + 5);
  auto u8 = [&](size_t i) { return static_cast<unsigned char>(wire[i]); };
  // Four 32-bit integers, lowest byte first: 0x1602 becomes 02 16 00 00, and -212, which is
  // 0xffffff2c, becomes 2c ff ff ff.
  EXPECT_EQ(std::string(wire, 0, 16),
            std::string("\x02\x16\x00\x00\x05\x00\x00\x00\x02\x00\x00\x00\x2c\xff\xff\xff", 16));
  EXPECT_EQ(u8(16), 0);
  // Each text has a slot of 100 bytes, so the second starts at 17 + 100 = 117 and the fixed part
  // goes on at 217.
  EXPECT_EQ(std::string(&wire[17]), "P212");
  EXPECT_EQ(std::string(&wire[117]), "proxy");
  EXPECT_EQ(std::string(wire, 217, 31), std::string(31, '\0'));  // reserved and errorParam slot
  EXPECT_EQ(std::string(wire, 248, 4), std::string("\x01\x01\x00\x01", 4));
  EXPECT_EQ(std::string(wire, 252, 4), std::string("\x00\x00\x2a\x42", 4));  // 42.5f
  EXPECT_EQ(std::string(wire, 256, 8), std::string("\x09\x00\x00\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(wire.substr(264), "param");

  WorkflowStatusRecord back;
  ASSERT_TRUE(back.applyWire(reinterpret_cast<const unsigned char*>(wire.data()), wire.size()));
  // This comparison leaves progress out, which is why progress is checked separately on the next
  // line.
  EXPECT_TRUE(WorkflowStatusExchange::isStatusUnchanged(back, sample()));
  EXPECT_EQ(back.progress, 42.5f);

  WorkflowProgressRecord p{3, 5, -1};
  // The length is given because the literal contains zero bytes and would otherwise end at the
  // first one.
  EXPECT_EQ(p.toWire(), std::string("\x03\0\0\0\x05\0\0\0\xff\xff\xff\xff", 12));
  EXPECT_EQ(base64(p.toWire()).size(), 16u);
}

TEST(WorkflowStatusRecordTest, TextsAreCutAtNinetyNineBytesOnCharacterBounds) {
  WorkflowStatusRecord r;
  // The slot has 100 bytes and the last is kept for the terminator, so 99 remain for text.
  r.setErrorDetails(std::string(150, 'x'));
  EXPECT_EQ(std::string(r.errorDetails), std::string(99, 'x'));
  // 98 ASCII bytes then a two-byte character: the character does not fit.
  r.setErrorCodeText(std::string(98, 'a') + "\xc3\xa9" + "z");
  // 98 + 2 is 100, one more than fits. Cutting at 99 would leave half a character, so the whole of
  // it is dropped together with what follows.
  EXPECT_EQ(std::string(r.errorCodeText), std::string(98, 'a'));
  r.setErrorCodeText("short");
  EXPECT_EQ(std::string(r.errorCodeText), "short");
  // Index 5 is the terminator, and index 6 held an "a" before. It must be zero again, because the
  // comparison covers the whole buffer and leftovers would look like a change.
  EXPECT_EQ(r.errorCodeText[6], '\0');

  // A peer's unterminated text is terminated on arrival.
  std::string wire = r.toWire();
  // Fills both text slots completely, so neither contains a terminator when it arrives.
  for (size_t i = 17; i < 217; ++i) wire[i] = 'q';
  ASSERT_TRUE(r.applyWire(reinterpret_cast<const unsigned char*>(wire.data()), wire.size()));
  EXPECT_EQ(std::string(r.errorCodeText), std::string(99, 'q'));
  EXPECT_EQ(std::string(r.errorDetails), std::string(99, 'q'));
}

TEST(WorkflowStatusExchangeTest, SendsOnlyChanges) {
  FakeMessageGateway gateway;
  WorkflowStatusExchange exchange(&gateway);
  exchange.sendWorkflowStatus();
  EXPECT_TRUE(gateway.packets().empty());  // nothing changed since construction

  exchange.updateStatus([](WorkflowStatusRecord& r) { r.state = 7; });
  exchange.sendWorkflowStatus();
  exchange.sendWorkflowStatus();
  ASSERT_EQ(gateway.packets().size(), 1u);
  // Status records travel as packet type 6, progress records as type 8.
  EXPECT_EQ(gateway.packets()[0].first, 6);

  // Progress alone is not sent; it travels with the next other change.
  exchange.updateStatus([](WorkflowStatusRecord& r) { r.progress = 12.0f; });
  exchange.sendWorkflowStatus();
  EXPECT_EQ(gateway.packets().size(), 1u);
  exchange.updateStatus([](WorkflowStatusRecord& r) { r.currentScreen = 4; });
  exchange.sendWorkflowStatus();
  ASSERT_EQ(gateway.packets().size(), 2u);
  WorkflowStatusRecord sent;
  std::string bytes = unbase64(gateway.packets()[1].second);
  ASSERT_TRUE(sent.applyWire(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(sent.progress, 12.0f);
  EXPECT_EQ(sent.currentScreen, 4);

  // A refused send still counts as sent; every field of the table is compared.
  gateway.sendResult = zzapp::kGatewayNotReady;
  // Each entry must really differ from the record as it stands, or nothing would be sent. The text
  // entries write far behind the terminator, which shows that the full buffers are compared and
  // not just the visible text.
  std::vector<std::function<void(WorkflowStatusRecord&)>> changes = {
      [](WorkflowStatusRecord& r) { r.uiAction = 1; },
      [](WorkflowStatusRecord& r) { r.installCommand = 4; },
      [](WorkflowStatusRecord& r) { r.errorCode = 9; },
      [](WorkflowStatusRecord& r) { r.retryable = 0; },
      [](WorkflowStatusRecord& r) { r.errorCodeText[98] = 'x'; },
      [](WorkflowStatusRecord& r) { r.errorDetails[50] = 'x'; },
      [](WorkflowStatusRecord& r) { r.errorParam = "p"; },
      [](WorkflowStatusRecord& r) { r.quitRequested = 1; },
      [](WorkflowStatusRecord& r) { r.quitConfirmationShown = 1; },
      [](WorkflowStatusRecord& r) { r.zorUpdateAvailable = 0; },
      [](WorkflowStatusRecord& r) { r.installHelperLaunched = 0; },
  };
  size_t expected = gateway.packets().size();
  for (const auto& change : changes) {
    exchange.updateStatus(change);
    exchange.sendWorkflowStatus();
    // The second call must add nothing: a refused record is not tried again. With 11 changes the
    // count goes from 2 to 13.
    exchange.sendWorkflowStatus();
    EXPECT_EQ(gateway.packets().size(), ++expected);
  }

  // Without a sender nothing goes out, and the record still counts as sent.
  WorkflowStatusExchange alone;
  alone.updateStatus([](WorkflowStatusRecord& r) { r.state = 1; });
  alone.sendWorkflowStatus();
  // A sender attached later does not receive the state from before, since that record was already
  // marked as sent.
  alone.setPacketSender(&gateway);
  alone.sendWorkflowStatus();
  EXPECT_EQ(gateway.packets().size(), expected);
}

TEST(WorkflowStatusExchangeTest, ReceivedRecordsReplaceLocalAndAreNotEchoed) {
  FakeMessageGateway parentGateway, childGateway;
  WorkflowStatusExchange parent(&parentGateway), child(&childGateway);
  // 300 letters and a three-byte character go far beyond the 99 bytes of the fixed slots, so this
  // shows that errorParam crosses without being cut.
  child.updateStatus([](WorkflowStatusRecord& r) {
    r = sample();
    r.errorParam = std::string(300, 'e') + "\xe2\x82\xac";
  });
  child.sendWorkflowStatus();
  ASSERT_EQ(childGateway.packets().size(), 1u);

  // A local change the parent has not sent yet is lost: last writer wins.
  parent.updateStatus([](WorkflowStatusRecord& r) { r.uiAction = 6; });
  ASSERT_TRUE(parent.receiveWorkflowStatus(childGateway.packets()[0].second));
  WorkflowStatusRecord got = parent.status();
  EXPECT_TRUE(WorkflowStatusExchange::isStatusUnchanged(got, child.status()));
  EXPECT_EQ(got.errorParam, std::string(300, 'e') + "\xe2\x82\xac");
  EXPECT_EQ(got.progress, 42.5f);
  EXPECT_EQ(got.uiAction, 5);
  // Receiving also updates the copy that counts as last sent; without that, the two sides would
  // send the same record back and forth.
  parent.sendWorkflowStatus();
  EXPECT_TRUE(parentGateway.packets().empty());

  // Exactly 264 bytes: errorParam becomes empty.
  ASSERT_TRUE(parent.receiveWorkflowStatus(base64(sample().toWire().substr(0, 264))));
  EXPECT_EQ(parent.status().errorParam, "");
  // Short or broken packets are ignored.
  WorkflowStatusRecord before = parent.status();
  EXPECT_FALSE(parent.receiveWorkflowStatus(base64(std::string(100, '\x01'))));
  // 263 bytes is one short of the fixed part, the closest case to the complete packet accepted
  // above. The record must stay as it was, with no fields taken from the beginning of the packet.
  EXPECT_FALSE(parent.receiveWorkflowStatus(base64(sample().toWire().substr(0, 263))));
  EXPECT_FALSE(parent.receiveWorkflowStatus("not=base64=="));
  EXPECT_FALSE(parent.receiveWorkflowStatus(""));
  EXPECT_TRUE(WorkflowStatusExchange::isStatusUnchanged(parent.status(), before));
}

TEST(WorkflowStatusExchangeTest, ProgressRecord) {
  FakeMessageGateway gateway;
  WorkflowStatusExchange exchange(&gateway);
  // As with the status, a fresh progress record counts as already sent.
  exchange.sendProgress();
  EXPECT_TRUE(gateway.packets().empty());
  exchange.updateProgress([](WorkflowProgressRecord& p) { p = {2, 4, 50}; });
  exchange.sendProgress();
  exchange.sendProgress();
  ASSERT_EQ(gateway.packets().size(), 1u);
  EXPECT_EQ(gateway.packets()[0].first, 8);
  EXPECT_EQ(gateway.packets()[0].second, base64(WorkflowProgressRecord{2, 4, 50}.toWire()));

  WorkflowStatusExchange other(&gateway);
  ASSERT_TRUE(other.receiveProgress(gateway.packets()[0].second));
  EXPECT_EQ(other.progress(), (WorkflowProgressRecord{2, 4, 50}));
  other.sendProgress();
  EXPECT_EQ(gateway.packets().size(), 1u);  // not echoed
  // Five bytes are fewer than the twelve of three integers, so the packet is refused and the
  // earlier progress stays.
  EXPECT_FALSE(other.receiveProgress(base64("short")));
  EXPECT_EQ(other.progress(), (WorkflowProgressRecord{2, 4, 50}));
}

}  // namespace
