// The mediator interface: what the base answers, and the recording fake that
// other subsystems' tests use in its place.

#include <gtest/gtest.h>

#include "ui/api/ViewMediatorBase.h"
#include "ui/api/tests/support/RecordingViewMediator.h"

namespace {

using zzui::testing::MediatorCall;
using zzui::testing::RecordingViewMediator;

// Only the two operations every mediator must serve.
class MinimalMediator : public zzui::ViewMediatorBase {
 public:
  // Both overrides write the same field, so last holds the first argument of whichever ran most
  // recently; the data argument is dropped.
  void sendToView(const std::string& command, const std::string&) override { last = command; }
  void onMessageFromView(const std::string& message, const std::string&) override { last = message; }
  std::string last;
};

TEST(ViewMediatorBaseTest, BaseOperationsDoNothingAndAnswerEmpty) {
  MinimalMediator m;
  // Calling through the base reference sends every operation except the two overridden ones to the
  // base's own default.
  zzui::ViewMediatorBase& base = m;
  EXPECT_FALSE(base.isSocialSignIn);
  EXPECT_FALSE(base.isWebSSOMode);
  EXPECT_FALSE(base.isElevationInfoShown);
  base.quit();
  base.showSignInScreen();
  base.showWindow("Installer");
  base.hideWindow();
  base.setProxyCredentials("user", "secret");
  EXPECT_EQ(base.getLocalizedString("dud.common.continue"), "");
  EXPECT_EQ(base.getUrl("privacyPolicy"), "");
  // Still empty after seven base operations: none of them is routed through sendToView or
  // onMessageFromView.
  EXPECT_EQ(m.last, "");
  // The counter-check: last does change when an override runs, so the empty value above carries
  // meaning.
  base.sendToView("showProgressScreen", "");
  EXPECT_EQ(m.last, "showProgressScreen");
}

TEST(ViewMediatorBaseTest, RecordingMediatorKeepsEveryCallInOrder) {
  RecordingViewMediator recorder;
  // Filled before the first call because the tables are public maps, written here without the
  // mutex that the lookups hold.
  recorder.strings["dud.common.continue"] = "Continue";
  recorder.urls["privacyPolicy"] = "https://127.0.0.1/privacy";
  zzui::ViewMediatorBase& m = recorder;

  m.sendToView("showWelcomeScreen", R"({"showElevationInfo":true,"showSSOInfo":false})");
  m.onMessageFromView("welcomeContinue", "");
  EXPECT_EQ(m.getLocalizedString("dud.common.continue"), "Continue");
  // An unknown key answers "" but is recorded all the same, so it has its own row in the expected
  // list.
  EXPECT_EQ(m.getLocalizedString("dud.unknown"), "");
  EXPECT_EQ(m.getUrl("privacyPolicy"), "https://127.0.0.1/privacy");
  m.showWindow("Installer");
  m.hideWindow();
  m.showSignInScreen();
  m.setProxyCredentials("user", "secret");
  m.quit();

  // The comparison is element by element, so order counts. Lookups are listed by key, not by
  // answer, and an argument an operation lacks is "".
  std::vector<MediatorCall> want = {
      {"sendToView", "showWelcomeScreen", R"({"showElevationInfo":true,"showSSOInfo":false})"},
      {"onMessageFromView", "welcomeContinue", ""},
      {"getLocalizedString", "dud.common.continue", ""},
      {"getLocalizedString", "dud.unknown", ""},
      {"getUrl", "privacyPolicy", ""},
      {"showWindow", "Installer", ""},
      {"hideWindow", "", ""},
      {"showSignInScreen", "", ""},
      {"setProxyCredentials", "user", "secret"},
      {"quit", "", ""},
  };
  EXPECT_EQ(recorder.calls(), want);
  // Of the ten recorded calls only the one sendToView passes the filter, reduced to its command
  // and data.
  EXPECT_EQ(recorder.viewCommands(),
            (std::vector<std::pair<std::string, std::string>>{
                {"showWelcomeScreen", R"({"showElevationInfo":true,"showSSOInfo":false})"}}));
  // Drops the recorded calls only; the strings and urls tables keep their entries.
  recorder.clear();
  EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
