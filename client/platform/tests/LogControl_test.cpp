/*
 * Checks how log settings travel from JSON text into a LogControl and back out to a file. Text
 * goes through parse into Deserialize, and the getters then show which values were taken and which
 * fell back to defaults. The last test saves settings into a temporary logs folder and feeds the
 * saved text through the same path again.
 */
#include "client/platform/LogControl.h"

#include <gtest/gtest.h>

#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using zaruz::ruvodi::internal::LogControl;

// A failed parse is a non-fatal expectation, so the caller still gets v back and goes on; the
// message carries the offending text.
Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, nullptr)) << text;
  return v;
}

// Level names match whatever their case, and GetLevelName gives back the spelling that was read:
// "NoNe" stays "NoNe" with level 70. An unknown, missing or empty name ends as 30 with the name
// "INFO".
TEST(LogControlTest, LevelNamesInAnyCase) {
  struct {
    const char* json;
    int level;
    const char* name;
  } cases[] = {{R"({"level":"debug"})", 20, "debug"}, {R"({"level":"ALL"})", 0, "ALL"},
               {R"({"level":"NoNe"})", 70, "NoNe"},   {R"({"level":"Trace"})", 10, "Trace"},
               {R"({"level":"warn"})", 40, "warn"},   {R"({"level":"verbose"})", 30, "INFO"},
               {R"({})", 30, "INFO"},                 {R"({"level":""})", 30, "INFO"}};
  for (const auto& c : cases) {
    LogControl control;
    control.Deserialize(parse(c.json));
    EXPECT_EQ(control.GetLevel(), c.level) << c.json;
    EXPECT_EQ(control.GetLevelName(), c.name) << c.json;
    EXPECT_EQ(control.GetUploadInterval(), 86400000u) << c.json;
    EXPECT_EQ(control.GetMinFileUploadSize(), 500u);
    EXPECT_EQ(control.GetMaxFileUploadSize(), 1000u);
    EXPECT_TRUE(control.GetUploadOnSessionStart());
    EXPECT_TRUE(control.GetUploadOnError());
  }
}

TEST(LogControlTest, NumbersAndFlagsAndWrongKindsThrow) {
  LogControl control;
  // The unknown key "other" is passed over without an error, and the missing level leaves the
  // default 30.
  control.Deserialize(parse(R"({"uploadInterval":600000,"minFileUploadSize":1,"maxFileUploadSize":2,)"
                            R"("uploadOnSessionStart":false,"uploadOnError":false,"other":[1]})"));
  EXPECT_EQ(control.GetLevel(), 30);
  EXPECT_EQ(control.GetUploadInterval(), 600000u);
  EXPECT_EQ(control.GetMinFileUploadSize(), 1u);
  EXPECT_EQ(control.GetMaxFileUploadSize(), 2u);
  EXPECT_FALSE(control.GetUploadOnSessionStart());
  EXPECT_FALSE(control.GetUploadOnError());
  // These texts are valid JSON, so parse accepts them and the exception comes from Deserialize: a
  // negative interval, a string for a number, an object for a name, a string for a flag, and an
  // array at the top.
  for (const char* bad : {R"({"uploadInterval":-1})", R"({"minFileUploadSize":"500"})",
                          R"({"level":{"x":1}})", R"({"uploadOnError":"yes"})", R"([1,2])"}) {
    LogControl c;
    EXPECT_THROW(c.Deserialize(parse(bad)), Json::Exception) << bad;
  }
}

TEST(LogControlTest, SavedSettingsReadBackAlike) {
  zztest::LogRoot root;
  LogControl control;
  control.Deserialize(parse(R"({"level":"Debug","uploadInterval":600000,"uploadOnError":false})"));
  zaruz::ruvodi::internal::SaveLogControl("App", control, "LogControlTest");
  std::string text;
  ASSERT_TRUE(zaruz::ruvodi::internal::OSUtils::ReadFile(
      root.logs + "/RuvodiClient_App.ruvodilogcontrolconfig", text));
  EXPECT_NE(text.find("\n\t\"level\" : \"Debug\""), std::string::npos) << text;
  LogControl back;
  back.Deserialize(parse(text));
  // Comparing the ToJson forms covers the fields left at their defaults along with the ones set
  // above, as far as ToJson puts them out.
  EXPECT_EQ(back.ToJson(), control.ToJson());
  EXPECT_EQ(back.GetLevel(), 20);

  zaruz::ruvodi::internal::SaveLogControl("", control, "LogControlTest");  // nothing written
  EXPECT_FALSE(zaruz::ruvodi::internal::OSUtils::FileExists(
      root.logs + "/RuvodiClient_.ruvodilogcontrolconfig"));
}

}  // namespace
