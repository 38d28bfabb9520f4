/*
 * Pins down how a WorkflowEntity is read from JSON text and written back, and which bad input is
 * refused whole rather than dropped in part. Most reading goes through workflowFrom, which checks
 * that the success flag agrees with the returned pointer; workflowJson goes the other way, writing
 * an entity and parsing the text again so that a test can look at single members. The last case
 * covers WorkflowResult instead. The tests share no state and can run in any order.
 */
#include "client/identity/WorkflowEntity.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

#include "client/identity/WorkflowResult.h"

namespace {

using namespace zaruz::ruvodi::internal;

// The flag starts false, so an entity returned without the flag being set is reported here. The
// check is not fatal: a refused text still comes back as null, and callers must test the pointer
// before using it.
std::unique_ptr<WorkflowEntity> workflowFrom(const std::string& text) {
  bool ok = false;
  auto entity = WorkflowEntity::Deserialize(text, ok);
  EXPECT_EQ(ok, entity != nullptr) << text;
  return entity;
}

// Goes through the real writer and then JsonCpp, so tests compare values rather than layout. A
// failed write or parse is recorded but does not stop the caller, whose own member checks then run
// on whatever root holds.
Json::Value workflowJson(const WorkflowEntity& entity) {
  std::string text;
  EXPECT_TRUE(WorkflowEntity::Serialize(entity, text));
  Json::Value root;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << text;
  return root;
}

TEST(WorkflowEntityTest, WritesEveryMemberSortedWithTabsAndInitialAuthAsText) {
  // Held by a shared_ptr because the outer workflow takes its follow-up that way. It has its own
  // onAbort and only initial dimensions (width 5, height 6), so the expected text shows a
  // dimension object in a place where the outer workflow has null.
  auto nested = std::make_shared<WorkflowEntity>(
      "T2", "1", "p", "pi", "https://e2", "", "https://i2", false, WorkflowAbortAction::CONTINUE, nullptr, "",
      nullptr, nullptr, std::make_unique<WorkflowDimensions>(5, 6), nullptr);
  WorkflowEntity entity("EMBEDDED_BROWSER_WORKFLOW", "2", "w", "wi", "https://entry", "https://unauth",
                        "https://intercept", true, WorkflowAbortAction::RETRY,
                        std::make_unique<WorkflowInitialAuth>("cid", "openid", ""), "<p>hi</p>",
                        std::make_unique<WorkflowDimensions>(1, 2), std::make_unique<WorkflowDimensions>(3, 4),
                        nullptr, nested);
  std::string text;
  ASSERT_TRUE(WorkflowEntity::Serialize(entity, text));
  // The comparison is byte for byte: a change in key order, indentation or the missing final
  // newline fails it. initialAuth is a string that itself holds JSON, so its line breaks, tabs and
  // quotes are escaped. Its responseType reads "token" although the constructor was given an empty
  // third argument. The unauthenticated URL set above is not in the text.
  EXPECT_EQ(text,
            "{\n"
            "\t\"chainedWorkflow\" : true,\n"
            "\t\"entryUrl\" : \"https://entry\",\n"
            "\t\"id\" : \"w\",\n"
            "\t\"initialAuth\" : \"{\\n\\t\\\"clientId\\\" : \\\"cid\\\",\\n\\t\\\"responseType\\\" : "
            "\\\"token\\\",\\n\\t\\\"scope\\\" : \\\"openid\\\"\\n}\",\n"
            "\t\"initialContent\" : \"<p>hi</p>\",\n"
            "\t\"initialDimensions\" : null,\n"
            "\t\"instanceId\" : \"wi\",\n"
            "\t\"interceptUrl\" : \"https://intercept\",\n"
            "\t\"maxDimensions\" : \n"
            "\t{\n"
            "\t\t\"height\" : 4,\n"
            "\t\t\"width\" : 3\n"
            "\t},\n"
            "\t\"minDimensions\" : \n"
            "\t{\n"
            "\t\t\"height\" : 2,\n"
            "\t\t\"width\" : 1\n"
            "\t},\n"
            "\t\"onAbort\" : \"RETRY\",\n"
            "\t\"postAuthWorkflow\" : \n"
            "\t{\n"
            "\t\t\"chainedWorkflow\" : false,\n"
            "\t\t\"entryUrl\" : \"https://e2\",\n"
            "\t\t\"id\" : \"p\",\n"
            "\t\t\"initialContent\" : null,\n"
            "\t\t\"initialDimensions\" : \n"
            "\t\t{\n"
            "\t\t\t\"height\" : 6,\n"
            "\t\t\t\"width\" : 5\n"
            "\t\t},\n"
            "\t\t\"instanceId\" : \"pi\",\n"
            "\t\t\"interceptUrl\" : \"https://i2\",\n"
            "\t\t\"onAbort\" : \"CONTINUE\",\n"
            "\t\t\"type\" : \"T2\",\n"
            "\t\t\"version\" : \"1\"\n"
            "\t},\n"
            "\t\"type\" : \"EMBEDDED_BROWSER_WORKFLOW\",\n"
            "\t\"version\" : \"2\"\n"
            "}");

  // The string-valued initialAuth is not taken back; everything else is.
  auto back = workflowFrom(text);
  // Fatal, because the lines below dereference the pointer.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetInitialAuth(), nullptr);
  EXPECT_EQ(back->GetEntryUrl(), "https://entry");
  EXPECT_EQ(back->GetUnauthenticatedEntryUrl(), "");
  EXPECT_TRUE(back->IsChainedWorkflow());
  EXPECT_EQ(back->GetOnAbort(), WorkflowAbortAction::RETRY);
  EXPECT_EQ(back->GetInitialContent(), "<p>hi</p>");
  EXPECT_EQ(back->GetInitialDimensions(), nullptr);
  ASSERT_TRUE(back->GetMaxDimensions());
  EXPECT_EQ(back->GetMaxDimensions()->GetHeight(), 4);
  ASSERT_TRUE(back->GetPostAuthWorkflow());
  // Differs from the outer RETRY, which shows that the nested value was read and not taken from
  // the parent.
  EXPECT_EQ(back->GetPostAuthWorkflow()->GetOnAbort(), WorkflowAbortAction::CONTINUE);
}

// A default-built workflow shows the two ways of writing nothing: initialDimensions and
// initialContent are present with the value null, while the members in the loop have no key at
// all. Readers of the text may depend on that difference.
TEST(WorkflowEntityTest, AbsentPartsAreNullOrLeftOut) {
  const Json::Value root = workflowJson(WorkflowEntity());
  // JsonCpp also gives null for a missing key on a const value, so isNull alone could not tell the
  // two apart; the isMember check next to it does.
  EXPECT_TRUE(root["initialDimensions"].isNull());
  EXPECT_TRUE(root.isMember("initialDimensions"));
  EXPECT_TRUE(root["initialContent"].isNull());
  EXPECT_TRUE(root.isMember("initialContent"));
  for (const char* absent : {"minDimensions", "maxDimensions", "initialAuth", "postAuthWorkflow",
                             "unauthenticatedEntryUrl"}) {
    EXPECT_FALSE(root.isMember(absent)) << absent;
  }
  EXPECT_EQ(root["onAbort"].asString(), "ABORT");
  EXPECT_EQ(root["type"].asString(), "");
  EXPECT_FALSE(root["chainedWorkflow"].asBool());
}

// Numbers and booleans are turned into text and null becomes empty, but an object or array in a
// text member makes the whole workflow unreadable. For example 3 gives "3", while [1] gives no
// entity.
TEST(WorkflowEntityTest, TextMembersTakeScalarsAsText) {
  struct Case {
    const char* json;
    bool ok;
    const char* version;
  } cases[] = {
      {R"({"version": 3})", true, "3"},
      {R"({"version": true})", true, "true"},
      {R"({"version": null})", true, ""},
      {R"({"version": "1.2"})", true, "1.2"},
      {R"({"version": {}})", false, ""},
      {R"({"version": [1]})", false, ""},
  };
  for (const auto& c : cases) {
    auto entity = workflowFrom(c.json);
    // Fatal, so the first row with the wrong outcome ends the test and later rows are not tried.
    ASSERT_EQ(entity != nullptr, c.ok) << c.json;
    if (entity) {
      EXPECT_EQ(entity->GetVersion(), c.version) << c.json;
    }
  }
  // The conversion is lasting: the number 3 is written back as the string "3". The comparison is
  // with a Json::Value because that also compares the type, so a written number 3 would fail.
  auto numbered = workflowFrom(R"({"version": 3})");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(workflowJson(*numbered)["version"], Json::Value("3"));
}

// chainedWorkflow takes numbers and null but not text, so "true" in quotes refuses the workflow.
// onAbort ignores case, and an unknown word or a number falls back to ABORT; only a value that
// cannot become text, such as an object, refuses the workflow.
TEST(WorkflowEntityTest, ChainedWorkflowAndOnAbortReading) {
  struct Case {
    const char* json;
    bool ok;
    bool chained;
    WorkflowAbortAction onAbort;
  } cases[] = {
      {R"({"chainedWorkflow": 1, "onAbort": "retry"})", true, true, WorkflowAbortAction::RETRY},
      {R"({"chainedWorkflow": 0, "onAbort": "Continue"})", true, false, WorkflowAbortAction::CONTINUE},
      {R"({"chainedWorkflow": null, "onAbort": "STOP"})", true, false, WorkflowAbortAction::ABORT},
      {R"({"onAbort": 1})", true, false, WorkflowAbortAction::ABORT},
      {R"({})", true, false, WorkflowAbortAction::ABORT},
      {R"({"chainedWorkflow": "true"})", false, false, WorkflowAbortAction::ABORT},
      {R"({"onAbort": {}})", false, false, WorkflowAbortAction::ABORT},
  };
  for (const auto& c : cases) {
    auto entity = workflowFrom(c.json);
    ASSERT_EQ(entity != nullptr, c.ok) << c.json;
    // Rows that expect a refusal have nothing more to compare; their last two columns are fillers.
    if (!entity) continue;
    EXPECT_EQ(entity->IsChainedWorkflow(), c.chained) << c.json;
    EXPECT_EQ(entity->GetOnAbort(), c.onAbort) << c.json;
  }
}

// Faults inside these sub-objects cost only the sub-object, unlike a bad text member of the
// workflow itself. The width "800" is text, 3000000000 is above the 32-bit signed limit of
// 2147483647, and [1, 2] is not an object. One bad member drops its whole object: the valid height
// 600 goes with the bad width.
TEST(WorkflowEntityTest, BadInitialAuthOrDimensionIsDroppedAlone) {
  auto entity = workflowFrom(R"({"id": "w",
      "initialAuth": {"clientId": "c", "scope": {}},
      "initialDimensions": {"width": "800", "height": 600},
      "minDimensions": {"width": 3000000000},
      "maxDimensions": [1, 2]})");
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->GetId(), "w");
  EXPECT_EQ(entity->GetInitialAuth(), nullptr);
  EXPECT_EQ(entity->GetInitialDimensions(), nullptr);
  EXPECT_EQ(entity->GetMinDimensions(), nullptr);
  EXPECT_EQ(entity->GetMaxDimensions(), nullptr);

  // A missing side is not a fault: it reads as 0 and the object is kept. In the minDimensions
  // above, therefore, the width alone is the cause of the drop.
  auto partial = workflowFrom(R"({"maxDimensions": {"height": 7}})");
  ASSERT_TRUE(partial && partial->GetMaxDimensions());
  EXPECT_EQ(partial->GetMaxDimensions()->GetWidth(), 0);
  EXPECT_EQ(partial->GetMaxDimensions()->GetHeight(), 7);
}

// The default is applied at two points. Reading fills in "token" only when the key is missing and
// keeps an empty value as it is; writing puts "token" in place of the empty value. A read and a
// write therefore do not always give back the same responseType.
TEST(WorkflowEntityTest, InitialAuthResponseTypeDefaultsOnlyWhenMissing) {
  auto missing = workflowFrom(R"({"initialAuth": {"clientId": "c", "scope": "s"}})");
  ASSERT_TRUE(missing && missing->GetInitialAuth());
  EXPECT_EQ(missing->GetInitialAuth()->GetResponseType(), "token");

  auto empty = workflowFrom(R"({"initialAuth": {"clientId": "c", "scope": "s", "responseType": ""}})");
  ASSERT_TRUE(empty && empty->GetInitialAuth());
  EXPECT_EQ(empty->GetInitialAuth()->GetResponseType(), "");
  Json::Value written;
  // initialAuth is written as a string holding JSON, so it has to be parsed a second time before
  // its members can be checked.
  std::istringstream in(workflowJson(*empty)["initialAuth"].asString());
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &written, nullptr));
  EXPECT_EQ(written["responseType"].asString(), "token");
}

// Covers each way a nested member gets its value: its own when given (id), the parent's when
// missing (type, instanceId, version) or empty (interceptUrl), and for minDimensions the parent's
// even when the nested workflow has its own. The outer workflow sets each member that is not
// inherited, so a wrongly copied one would show.
TEST(WorkflowEntityTest, NestedWorkflowIsCompletedFromItsParent) {
  auto entity = workflowFrom(R"({
      "type": "OUTER", "id": "o", "instanceId": "oi", "version": "4", "interceptUrl": "https://outer",
      "entryUrl": "https://outer-entry", "chainedWorkflow": true, "onAbort": "RETRY",
      "initialContent": "outer", "initialAuth": {"clientId": "c", "scope": "s"},
      "minDimensions": {"width": 10, "height": 20},
      "postAuthWorkflow": {
        "id": "n", "interceptUrl": "", "onAbort": "ABORT",
        "minDimensions": {"width": 1, "height": 2}, "maxDimensions": {"width": 3, "height": 4},
        "postAuthWorkflow": {"entryUrl": "https://deepest"}}})");
  ASSERT_TRUE(entity);
  const auto& nested = entity->GetPostAuthWorkflow();
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->GetType(), "OUTER");
  EXPECT_EQ(nested->GetId(), "n");
  EXPECT_EQ(nested->GetInstanceId(), "oi");
  EXPECT_EQ(nested->GetVersion(), "4");
  EXPECT_EQ(nested->GetInterceptUrl(), "https://outer");
  EXPECT_EQ(nested->GetOnAbort(), WorkflowAbortAction::ABORT);  // its own, though it reads as the default
  ASSERT_TRUE(nested->GetMinDimensions());
  EXPECT_EQ(nested->GetMinDimensions()->GetWidth(), 10);  // the parent's replaces its own
  ASSERT_TRUE(nested->GetMaxDimensions());
  EXPECT_EQ(nested->GetMaxDimensions()->GetWidth(), 3);  // the parent has none: kept
  // Not inherited.
  EXPECT_EQ(nested->GetEntryUrl(), "");
  EXPECT_FALSE(nested->IsChainedWorkflow());
  EXPECT_EQ(nested->GetInitialAuth(), nullptr);
  EXPECT_EQ(nested->GetInitialContent(), "");
  // The deepest one inherits from the nested one as it was read.
  ASSERT_TRUE(nested->GetPostAuthWorkflow());
  // The value is "n" and not "o": inheritance goes one level at a time, from the direct parent
  // rather than from the outermost workflow.
  EXPECT_EQ(nested->GetPostAuthWorkflow()->GetId(), "n");
  EXPECT_EQ(nested->GetPostAuthWorkflow()->GetEntryUrl(), "https://deepest");

  // The counterpart of the ABORT check above: with no onAbort of its own the nested workflow takes
  // the parent's. The reader must therefore tell a missing onAbort from one that says ABORT. An
  // empty object is still enough to create a nested workflow.
  auto noOnAbort = workflowFrom(R"({"onAbort": "continue", "postAuthWorkflow": {}})");
  ASSERT_TRUE(noOnAbort && noOnAbort->GetPostAuthWorkflow());
  EXPECT_EQ(noOnAbort->GetPostAuthWorkflow()->GetOnAbort(), WorkflowAbortAction::CONTINUE);
}

// A null root counts as a workflow with nothing set, while other roots that are not objects are
// refused.
TEST(WorkflowEntityTest, RootThatIsNotAWorkflow) {
  auto defaults = workflowFrom("null");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->GetType(), "");
  EXPECT_EQ(defaults->GetId(), "");
  EXPECT_FALSE(defaults->IsChainedWorkflow());
  EXPECT_EQ(defaults->GetOnAbort(), WorkflowAbortAction::ABORT);
  EXPECT_EQ(defaults->GetPostAuthWorkflow(), nullptr);

  // Comments are allowed and text after the root is ignored.
  auto lenient = workflowFrom("// a workflow\n{\"id\": \"x\"} trailing");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->GetId(), "x");

  // The last text is well-formed JSON; its fault lies in the nested workflow's type, and it
  // refuses the outer workflow too.
  for (const char* text : {"[]", "", "3", "\"text\"", "true", "{\"id\": ", R"({"postAuthWorkflow": {"type": {}}})"}) {
    // Starts true, the reverse of workflowFrom, so the test proves that a refusal clears the flag
    // and does not merely leave it alone.
    bool ok = true;
    EXPECT_EQ(WorkflowEntity::Deserialize(text, ok), nullptr) << text;
    EXPECT_FALSE(ok) << text;
  }
}

// Bytes that are not UTF-8 would come back as U+FFFD after a write and a
// read: such a workflow is refused as unreadable, wherever the bytes are.
TEST(WorkflowEntityTest, InvalidUtf8IsRefusedAndValidTextSurvivesTheRoundTrip) {
  // In turn: a byte that never occurs in UTF-8, a lead byte without its continuation, an encoded
  // surrogate, and an overlong form. The last sits in a comment, so the check has to cover the
  // whole text and not just the parsed values.
  for (const std::string& text :
       {std::string("{\"entryUrl\": \"https://a.test/\xff\"}"),
        std::string("{\"id\": \"caf\xc3\"}"),
        std::string("{\"postAuthWorkflow\": {\"type\": \"\xed\xa0\x80\"}}"),
        std::string("// \xc0\xaf\n{\"id\": \"x\"}")}) {
    bool ok = true;
    EXPECT_EQ(WorkflowEntity::Deserialize(text, ok), nullptr) << text;
    EXPECT_FALSE(ok) << text;
  }
  // Uses a two-byte and a four-byte character. Comparing after a write and a second read leaves
  // the writer free to escape them or not.
  auto valid = workflowFrom("{\"id\": \"caf\xc3\xa9 \xf0\x9f\x98\x80\"}");
  ASSERT_TRUE(valid);
  std::string written;
  ASSERT_TRUE(WorkflowEntity::Serialize(*valid, written));
  auto again = workflowFrom(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetId(), "caf\xc3\xa9 \xf0\x9f\x98\x80");
}

// Each failing row blanks just one of the three values, so each is shown to be needed on its own.
TEST(WorkflowEntityTest, HasInitialAuthNeedsEntryUrlClientIdAndScope) {
  struct Case {
    const char* entryUrl;
    const char* clientId;
    const char* scope;
    bool expected;
  } cases[] = {
      {"https://e", "c", "s", true},
      {"", "c", "s", false},
      {"https://e", "", "s", false},
      {"https://e", "c", "", false},
  };
  for (const auto& c : cases) {
    WorkflowEntity entity;
    entity.SetEntryUrl(c.entryUrl);
    entity.SetInitialAuth(std::make_unique<WorkflowInitialAuth>(c.clientId, c.scope));
    EXPECT_EQ(entity.HasInitialAuth(), c.expected) << c.entryUrl << "|" << c.clientId << "|" << c.scope;
  }
  // No initial auth object was set at all; the answer must be false despite the entry URL.
  WorkflowEntity without;
  without.SetEntryUrl("https://e");
  EXPECT_FALSE(without.HasInitialAuth());
}

// The check flag stays false even though the last argument carries a device_token parameter; the
// constructor does not derive it from the text.
TEST(WorkflowResultTest, ConstructorLeavesTheSecondResponseEmpty) {
  WorkflowResult result("signin_user", "i", "1", "T", "https://x?device_token=eyJ");
  EXPECT_EQ(result.GetAuthResponse(), "");
  EXPECT_FALSE(result.IsDeviceTokenCheckRequired());
  // Replacing the response must leave the values given at construction alone, here the instance
  // id.
  result.SetResponse("r2");
  EXPECT_EQ(result.GetResponse(), "r2");
  EXPECT_EQ(result.GetInstanceId(), "i");
}

}  // namespace
