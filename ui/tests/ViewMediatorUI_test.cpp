// The windowed mediator without a window: progress and its estimate, the
// routing of page messages, the start-up data, texts and URLs.

#include "ui/ViewMediatorUI.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "testbed/TempFolder.h"

namespace {

using zzapp::testing::WorkflowManagerFixture;
using zzui::ViewMediatorUI;
using Strings = std::vector<std::string>;

// Parses what the mediator sent to the page. Text that is not JSON is recorded as a failure and
// printed, but the test goes on with whatever value was read.
Json::Value mediatorTestParse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
  return value;
}

// Replaces the surroundings of the mediator: time is a plain number, the workflow start is a
// counter, and opened URLs, opened files and page commands land in lists. The real manager of the
// base fixture sits behind it, so its state and progress record can be checked too.
class ViewMediatorUITest : public WorkflowManagerFixture {
 protected:
  // Built on first use, so a test can prepare the context before the mediator exists, and built
  // again after restartMediator().
  ViewMediatorUI& mediator() {
    if (!mediator_) {
      zzui::ViewMediatorUIOptions options;
      // Reads the member at each call, so "clock += 60" in a test lets a minute pass without
      // waiting.
      options.now = [this] { return clock; };
      options.startWorkflow = [this] {
        ++workflowStarts;
        return true;
      };
      options.openers.openUrl = [this](const std::string& url) {
        opened.push_back("url:" + url);
        return true;
      };
      options.openers.openFile = [this](const std::string& path) {
        opened.push_back("file:" + path);
        return true;
      };
      // No own folders means no file the page names may be opened, which the routing test relies
      // on.
      options.openers.ownFolders = [] { return Strings{}; };
      // Sees the commands as the page would get them, after the mediator has translated or
      // swallowed them.
      options.pageCommandObserver = [this](const std::string& name, const std::string& data) {
        page.emplace_back(name, data);
      };
      mediator_ = std::make_unique<ViewMediatorUI>(&manager(), std::move(options));
    }
    return *mediator_;
  }
  // The page's last "updateProgress" object after one progress command.
  Json::Value progressAfter(const std::string& command, const std::string& data) {
    mediator().sendToView(command, data);
    return lastPage("updateProgress");
  }
  // Searches from the end, so repeated commands give the newest one. If there is none, the failure
  // is recorded and a null value is returned, whose members read as empty, so the caller does not
  // crash.
  Json::Value lastPage(const std::string& name) const {
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
      if (it->first == name) return mediatorTestParse(it->second);
    }
    ADD_FAILURE() << "no " << name;
    return Json::Value();
  }
  int pageCount(const std::string& name) const {
    int n = 0;
    for (const auto& [command, data] : page) n += command == name ? 1 : 0;
    return n;
  }
  Strings gatewayCalls() const { return context.gateway.calls.list(); }
  // Puts translations in place as the page's "documentReady" would parse them.
  void useTranslations(const std::string& json) {
    zztestbed::TempFolder folder;
    folder.write("translations/en_US.json", json);
    std::string locale = "en_US";
    mediator().loadTranslations(folder.path(), locale);
    std::string init, title;
    // The files were already read by loadTranslations(); this call parses the text. After that the
    // temporary folder is no longer needed, and the two results are dropped.
    mediator().buildInitData(init, title);
  }

  // A new mediator, as a new run has: its estimate starts afresh.
  void restartMediator() {
    // The manager, its progress record and the clock carry on; weightages and estimate go with the
    // old mediator. The page list is cleared so that lastPage() cannot return a command from
    // before.
    mediator_.reset();
    page.clear();
  }

  // Counted in seconds and moved by hand.
  int64_t clock = 1700000000;
  int workflowStarts = 0;
  Strings opened;
  std::vector<std::pair<std::string, std::string>> page;

 private:
  // As a member of the derived fixture it is destroyed before the base, and so before the manager
  // it points to.
  std::unique_ptr<ViewMediatorUI> mediator_;
};

// The stages are laid end to end by weight. With 50/50/0, "updateRUVProgress" 40 gives 40 * 0.5 =
// 20, "updateAsyncProgress" 50 gives 50 + 25 = 75, and a finished product stage gives 50 + 50 + 0
// = 100.
TEST_F(ViewMediatorUITest, ProgressCommandsBecomeOnePercentage) {
  struct Row {
    const char* command;
    const char* data;
    // The percentage on record before the command. It decides whether the bar goes backwards, and
    // the extract command, which has no data, starts from it: 90 leads to 99 and 40 to 55.
    int lastPercent;
    const char* progress;
    const char* description;
    const char* title;
    // Not just a sign of going backwards: the init and extract commands set it although their
    // percentage rises.
    bool slowDown;
    bool toastTimer;
  };
  // Default weightages 50/50/0; all within the first 30 s.
  const Row rows[] = {
      {"updateRUVProgress", "40", 0, "20.000000", "dud.installation.desc.init",
       "dud.installation.title", false, true},
      {"updateRUVProgress", "100", 0, "50.000000", "dud.installation.desc.init",
       "dud.installation.title", false, false},
      {"updateAsyncProgress", "50", 0, "75.000000", "dud.installation.desc.init",
       "dud.installation.title", false, false},
      {"updateProductProgress", "100", 0, "100.000000", "dud.installation.desc.init",
       "dud.installation.title.product", false, true},
      {"updateZudInitProgress", "", 0, "60.000000", "dud.installation.desc.init",
       "dud.installation.title", true, false},
      {"updateProductExtractProgress", "", 90, "99.000000", "dud.installation.desc.init",
       "dud.installation.title.product", true, false},
      {"updateProductExtractProgress", "", 40, "55.000000", "dud.installation.desc.init",
       "dud.installation.title.product", true, false},
      // Going backwards slows the bar down instead of moving it back.
      {"updateRUVProgress", "10", 30, "5.000000", "dud.installation.desc.init",
       "dud.installation.title", true, true},
      // Not a number counts as 0.
      {"updateRUVProgress", "abc", 0, "0.000000", "dud.installation.desc.init",
       "dud.installation.title", false, true},
  };
  for (const Row& row : rows) {
    // Each row sets its own starting percentage. Without this the result of one row would be the
    // last value of the next and could turn slowDown on.
    manager().updateProgress([&](zzapp::WorkflowProgressRecord& r) { r.progressPercent = row.lastPercent; });
    const Json::Value p = progressAfter(row.command, row.data);
    SCOPED_TRACE(std::string(row.command) + " " + row.data);
    EXPECT_EQ(p["progress"].asString(), row.progress);
    EXPECT_EQ(p["progressDescription"].asString(), row.description);
    EXPECT_EQ(p["progressTitle"].asString(), row.title);
    EXPECT_EQ(p["slowDownProgress"].asBool(), row.slowDown);
    EXPECT_EQ(p["isToastTimerNeeded"].asBool(), row.toastTimer);
    // The clock does not move in this test, so no time has passed to estimate from.
    EXPECT_EQ(p["minutesLeftMin"].asString(), "0");
    EXPECT_EQ(p["minutesLeftMax"].asString(), "0");
  }
  // None of the raw commands reaches the page.
  for (const char* raw : {"updateRUVProgress", "updateAsyncProgress", "updateProductProgress",
                          "updateZudInitProgress", "updateProductExtractProgress"}) {
    EXPECT_EQ(pageCount(raw), 0) << raw;
  }
}

// Weights are 20/30/50, so the commands after the pause stand at 10, 26 and 52.5 percent. The
// description there follows the stage that reports, not the total.
TEST_F(ViewMediatorUITest, DescriptionsAfterTheFirstHalfMinuteAndAtTheEnd) {
  mediator().sendToView("updateInstallWeightage",
                        R"({"ruvWeightage":"20","asyncWeightage":"30","productWeightage":"50"})");
  mediator().sendToView("updateRUVProgress", "10");
  // The first progress command started the clock; 40 seconds more leave the opening half minute,
  // in which the initial description is shown.
  clock += 40;
  EXPECT_EQ(progressAfter("updateRUVProgress", "50")["progressDescription"].asString(),
            "dud.installation.desc.zor");
  EXPECT_EQ(progressAfter("updateAsyncProgress", "20")["progressDescription"].asString(),
            "dud.installation.desc.packages");
  EXPECT_EQ(progressAfter("updateProductProgress", "5")["progressDescription"].asString(),
            "dud.installation.desc.product");
  // 20 + 30 + 90 * 0.5 = 95. So near the end the closing description replaces that of the stage.
  Json::Value p = progressAfter("updateProductProgress", "90");
  EXPECT_EQ(p["progress"].asString(), "95.000000");
  EXPECT_EQ(p["progressDescription"].asString(), "dud.installation.desc.complete");
  EXPECT_EQ(p["progressTitle"].asString(), "dud.installation.title.product");
  p = progressAfter("updateAsyncProgress", "100");  // 50 %, below the last 95
  EXPECT_TRUE(p["slowDownProgress"].asBool());
  EXPECT_EQ(p["progressTitle"].asString(), "dud.installation.title");
  // Set after the mediator was built and used, so the value has to be read again for each update.
  context.configXml.setValue("isInAppInstaller", "true");
  // The input is not capped at 100: 460 * 0.2 = 92. This brings the first stage close to the end,
  // where the closing text wins over the stage's own, and the in-app setting gives it the product
  // title.
  p = progressAfter("updateRUVProgress", "460");  // 92 %
  EXPECT_EQ(p["progressDescription"].asString(), "dud.installation.desc.complete");
  EXPECT_EQ(p["progressTitle"].asString(), "dud.installation.title.product");
}

// A weight may be a string or a number, as "20" and 30 show. Half of the product stage then gives
// 20 + 30 + 25 = 75.
TEST_F(ViewMediatorUITest, WeightagesComeFromTheirCommands) {
  mediator().sendToView("updateInstallWeightage",
                        R"({"ruvWeightage":"20","asyncWeightage":30,"productWeightage":"50"})");
  EXPECT_EQ(progressAfter("updateProductProgress", "50")["progress"].asString(), "75.000000");
  // Malformed data changes nothing; a missing member reads as 0.
  mediator().sendToView("updateInstallWeightage", "{not json");
  // 50 * 0.2 = 10, so the weight of 20 survived the malformed command.
  EXPECT_EQ(progressAfter("updateRUVProgress", "50")["progress"].asString(), "10.000000");
  mediator().sendToView("updateInstallWeightage", R"({"ruvWeightage":"40"})");
  // The first weight is now 40 and the missing async weight counts as 0, so half of that stage
  // adds nothing to the 40 before it.
  EXPECT_EQ(progressAfter("updateAsyncProgress", "50")["progress"].asString(), "40.000000");
  mediator().sendToView("updateRUVInstallWeightage", "80");
  // 50 * 0.8 = 40. The earlier weight of 40 would have given 20.
  EXPECT_EQ(progressAfter("updateRUVProgress", "50")["progress"].asString(), "40.000000");
  // The mediator consumes both commands; the page sees just the resulting percentages.
  EXPECT_EQ(pageCount("updateInstallWeightage") + pageCount("updateRUVInstallWeightage"), 0);
}

TEST_F(ViewMediatorUITest, EstimateBoundsOnlyGoDown) {
  mediator().sendToView("updateRUVProgress", "0");  // the clock starts
  clock += 60;
  // 25 % after 60 s: 180 s left, (240 * 1.1 / 60 * 0.5) = 2.2 -> 4 to 6 minutes.
  Json::Value p = progressAfter("updateRUVProgress", "50");
  EXPECT_EQ(p["minutesLeftMin"].asString(), "4");
  EXPECT_EQ(p["minutesLeftMax"].asString(), "6");
  // The figures sent to the page are also stored in the manager's record, with the percentage as a
  // whole number, and the current screen becomes the main one.
  EXPECT_EQ(manager().progress().minutesLeftMin, 4);
  EXPECT_EQ(manager().progress().minutesLeftMax, 6);
  EXPECT_EQ(manager().progress().progressPercent, 25);
  EXPECT_EQ(manager().currentScreen(), zzapp::MAIN_SCREEN);
  // A much slower pace later does not raise the bounds.
  clock += 600;
  // Now 30 percent took 660 seconds, which projects 2200 seconds in total against 240 before. The
  // bounds still stay at 4 and 6.
  p = progressAfter("updateRUVProgress", "60");
  EXPECT_EQ(p["minutesLeftMin"].asString(), "4");
  EXPECT_EQ(p["minutesLeftMax"].asString(), "6");
  // Below a fifth of the desktop application's share there is no estimate.
  p = progressAfter("updateRUVProgress", "10");
  // 10 * 0.5 = 5 percent, while a fifth of that stage's 50 is 10. The earlier bounds are not
  // repeated here: both read 0.
  EXPECT_EQ(p["minutesLeftMin"].asString(), "0");
  EXPECT_EQ(p["minutesLeftMax"].asString(), "0");
}

// The estimate carries the pace since the first update over the rest. With
// the shares of an in-app install (the desktop application 2 %, its set-up
// 10 %, the product 88 %) a start that took half a minute for its 2 % shows
// half an hour left; two seconds more at the same progress move the estimate
// by their share of the time counted, one step at most, never by a jump.
TEST_F(ViewMediatorUITest, TheEstimateCarriesThePaceSinceTheFirstUpdate) {
  // Rows come in pairs, two seconds apart at the same progress. Minutes move in steps of two, so a
  // pair differs by 2 or not at all. The percentages follow from the weights: product 5 is 2 + 10
  // + 4.4 = 16.4, and product 40 is 2 + 10 + 35.2 = 47.2.
  const struct {
    const char* command;
    const char* value;
    int seconds;
    const char* minutesLeftMin;
  } rows[] = {
      {"updateRUVProgress", "100", 33, "30"},     // 2 %: 98 x 33 / 2 = 1617 s left
      {"updateRUVProgress", "100", 35, "32"},     // 1715 s
      {"updateProductProgress", "5", 31, "2"},    // 16.4 %: 158 s
      {"updateProductProgress", "5", 33, "4"},    // 168 s
      {"updateProductProgress", "40", 32, "0"},   // 47.2 %: 36 s
      {"updateProductProgress", "40", 34, "0"},   // 38 s
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.value + " after " +
                 std::to_string(row.seconds) + " s");
    // Needed for each row because the bounds never rise within one mediator: after the 30 of the
    // first row, the 32 of the second could not appear. The weightages have to be sent again as
    // well.
    restartMediator();
    mediator().sendToView("updateInstallWeightage",
                          R"({"ruvWeightage":"2","asyncWeightage":"10","productWeightage":"88"})");
    mediator().sendToView("updateRUVProgress", "0");  // the clock starts
    clock += row.seconds;
    const Json::Value p = progressAfter(row.command, row.value);
    EXPECT_EQ(p["minutesLeftMin"].asString(), row.minutesLeftMin);
    // The upper bound lies 2 above the lower one, also when that is 0. So 0 and 2 is an estimate,
    // while 0 and 0 means there is none.
    EXPECT_EQ(std::stoi(p["minutesLeftMax"].asString()), std::stoi(row.minutesLeftMin) + 2);
  }
}

// The clock moves 1060 seconds in all. The 1000 between the alert and the retry are taken out,
// which leaves 20 + 40.
TEST_F(ViewMediatorUITest, TimeInAnAnsweredDialogIsNotInstallTime) {
  mediator().sendToView("updateRUVProgress", "0");
  clock += 20;
  mediator().sendToView("showErrorAlert", R"({"errorType":"dud.error.x"})");
  clock += 500;
  // An answer other than the four keeps the pause open.
  mediator().onMessageFromView("cancelButtonClicked", "");
  clock += 500;
  // This answer closes the pause. The one after it finds none open and must not take the time off
  // again, or the 60 seconds expected below would shrink.
  mediator().onMessageFromView("retryClicked", "");
  mediator().onMessageFromView("retryClicked", "");  // no pause open: nothing more
  clock += 40;
  // 60 s of install time at 25 %: 4 to 6 minutes.
  const Json::Value p = progressAfter("updateRUVProgress", "50");
  EXPECT_EQ(p["minutesLeftMin"].asString(), "4");
  EXPECT_EQ(p["minutesLeftMax"].asString(), "6");
  // Opening a pause does not swallow the alert; the page still gets it, once.
  EXPECT_EQ(pageCount("showErrorAlert"), 1);
}

TEST_F(ViewMediatorUITest, QuitConfirmationDuringAsyncInstallDoesNotPause) {
  mediator().sendToView("updateRUVProgress", "0");
  // The state must be set before the dialog is shown, because it decides whether a pause opens.
  manager().setState(zzapp::INSTALLING_ASYNC_PRODUCT);
  mediator().sendToView("showQuitConfirmation", "{}");
  clock += 60;
  mediator().onMessageFromView("quitConfirmationNoClicked", "");
  // The whole minute counts: 25 percent after 60 seconds gives 4. With the dialog's time left out,
  // no time would have passed and there would be no such estimate.
  EXPECT_EQ(progressAfter("updateRUVProgress", "50")["minutesLeftMin"].asString(), "4");
}

// With the default weights an async value stands for 50 plus its half: 90 is 95, 60 is 80, 82 is
// 91 and 96 is 98. The toast needs an unfinished survey and a percentage near the end but short of
// it.
TEST_F(ViewMediatorUITest, InstallCompleteToastOnceWhileTheSurveyIsOnScreen) {
  context.survey.complete = true;
  mediator().sendToView("updateAsyncProgress", "90");  // 95 %, survey done: no toast
  EXPECT_EQ(pageCount("showInstallCompleteToast"), 0);
  context.survey.complete = false;
  mediator().sendToView("updateAsyncProgress", "60");  // 80 %: too early
  EXPECT_EQ(pageCount("showInstallCompleteToast"), 0);
  mediator().sendToView("updateProductProgress", "100");  // 100 %: too late
  EXPECT_EQ(pageCount("showInstallCompleteToast"), 0);
  // The update at 100 percent before it did not use up the toast, and the one after it, at 98,
  // must not show a second.
  mediator().sendToView("updateAsyncProgress", "82");  // 91 %
  mediator().sendToView("updateAsyncProgress", "96");
  EXPECT_EQ(pageCount("showInstallCompleteToast"), 1);
  int events = 0;
  for (const std::string& call : context.ingestFake.calls->list()) {
    // The event carries the percentage at which the toast appeared, so 91 shows that the first of
    // the two updates raised it.
    if (call == "sendEvent(,UserSignals:ZOR-Installed,render,toast,91,{})") ++events;
  }
  EXPECT_EQ(events, 1);
}

TEST_F(ViewMediatorUITest, ProgressTextIgnoresTheProcessLocale) {
  // A locale with a decimal comma, when the machine has one (else the C one).
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because the pointer from setlocale may no longer be valid after the next call. The copy
  // is needed to put the locale back at the end, since it holds for the whole process and later
  // tests would inherit it.
  const std::string saved = previous ? previous : "C";
  // Returns null and changes nothing when the locale is not installed; the checks then run under
  // the current one.
  const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  // The text has a point and six decimals in any case. Under a German locale printf would write
  // "42,500000".
  EXPECT_EQ(ViewMediatorUI::FormatProgress(42.5f), "42.500000");
  EXPECT_EQ(ViewMediatorUI::FormatProgress(0.0f), "0.000000");
  std::setlocale(LC_NUMERIC, saved.c_str());
  (void)switched;
}

TEST_F(ViewMediatorUITest, UnknownProgressKindIsZeroAndLogged) {
  Json::Value object(Json::objectValue);
  // 7 is none of the known kinds. The result is plain 0 whatever value is passed, and one log line
  // records it.
  EXPECT_EQ(mediator().computeProgress(7, 50, object), 0.0f);
  EXPECT_EQ(logCount("Progress Type undefined"), 1);
}

TEST_F(ViewMediatorUITest, PageMessagesInRootOnlyStatesGoToTheChild) {
  manager().setState(0x1302);
  // Checks the premise: if this state stopped being root-only, the messages would be handled here
  // and the test would look at the wrong route.
  ASSERT_TRUE(zzapp::IsRootOnlyState(manager().state()));
  mediator().onMessageFromView("retryClicked", "");
  mediator().onMessageFromView("openurl", "https://example.com/help");
  // The percent signs have to reach the log as written, so the page's text must not be used as a
  // format string.
  mediator().onMessageFromView("logMessage", "page says %n %s");
  // Refused without being passed on: no own folder contains the file, so it shows up neither in
  // the opened list nor at the gateway.
  mediator().onMessageFromView("openFileURL", "/nowhere/file.log");
  const Strings calls = gatewayCalls();
  // The trailing 1 marks a page message on its way to the child; view commands from the child
  // carry 0.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sendToOtherViewMediator(retryClicked,,1)"), 1);
  for (const std::string& call : calls) {
    EXPECT_EQ(call.find("openurl"), std::string::npos);
    EXPECT_EQ(call.find("openFileURL"), std::string::npos);
    EXPECT_EQ(call.find("logMessage"), std::string::npos);
  }
  EXPECT_EQ(opened, Strings{"url:https://example.com/help"});
  EXPECT_EQ(logCount("page says %n %s"), 1);
  // The root process itself, or a state the parent runs: handled here.
  manager().setState(zzapp::SHOW_MAIN_SCREEN);
  mediator().onMessageFromView("retryClicked", "");
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionRetry);
}

// The child has gone (its channel ended) while the record still reads one of
// its states: the user's answer at the error's dialog is the parent's to act
// on, or nobody would.
TEST_F(ViewMediatorUITest, PageMessagesInRootOnlyStatesStayWhenTheChildHasGone) {
  manager().setState(0x1302);
  ASSERT_TRUE(zzapp::IsRootOnlyState(manager().state()));
  // The state alone does not decide the route. With the channel inactive the message stays here
  // even though the state is still root-only.
  context.gateway.connectionState = zzapp::kGatewayInactive;
  mediator().onMessageFromView("cancelButtonClicked", "");
  for (const std::string& call : gatewayCalls()) {
    EXPECT_EQ(call.find("sendToOtherViewMediator"), std::string::npos) << call;
  }
  // The answer was acted on, not merely kept from the gateway.
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionCancel);
}

// An expired page is set up again with "reinitialize" but does not ask for the workflow, so two
// ready messages and one expired give two starts and three spinners.
TEST_F(ViewMediatorUITest, DocumentReadyInitialisesThePageAndStartsTheWorkflowOnce) {
  context.configXml.setValue("productName", "Zadarizizo");
  context.configXml.setValue("prodCode", "zoru");
  context.configXml.setValue("environment", "prod");
  // The page is told this locale although the loaded texts are en_US; the two are independent.
  context.pageLocale = "fr_FR";
  zztestbed::TempFolder folder;
  folder.write("translations/en_US.json",
               R"({"dud.window.title":"{appName} Installer","dud.menu.Quit":"Quit"})");
  std::string locale = "en_US";
  mediator().loadTranslations(folder.path(), locale);
  // Loading keeps the raw text and parsing waits for the page, so a lookup in between finds
  // nothing.
  EXPECT_EQ(mediator().getLocalizedString("dud.window.title"), "");  // not parsed yet

  mediator().onMessageFromView("documentReady", "");
  mediator().onMessageFromView("documentReady", "");
  mediator().onMessageFromView("documentExpired", "");
  // Every ready page asks; the workflow itself refuses a second start.
  EXPECT_EQ(workflowStarts, 2);
  EXPECT_EQ(pageCount("initialize"), 2);
  EXPECT_EQ(pageCount("reinitialize"), 1);
  EXPECT_EQ(pageCount("showSpinnerScreen"), 3);
  const Json::Value init = lastPage("initialize");
  EXPECT_EQ(init["applicationName"].asString(), "Zadarizizo");
  // The product code and the environment are sent in upper case, while the settings hold them in
  // lower case.
  EXPECT_EQ(init["prodCode"].asString(), "ZORU");
  EXPECT_EQ(init["platform"].asString(), "mac");
  EXPECT_EQ(init["locale"].asString(), "fr_FR");
  EXPECT_EQ(init["isTestWorkflow"].asString(), "false");
  EXPECT_EQ(init["autoDeleteAfterInstall"].asString(), "true");
  EXPECT_EQ(init["environment"].asString(), "PROD");
  EXPECT_EQ(init["localizationStringMap"]["dud.menu.Quit"].asString(), "Quit");
  // Reading a boolean as a string also gives "true" or "false", so the checks above leave the type
  // open; this one pins it.
  EXPECT_TRUE(init["isZOROnly"].isBool());
  EXPECT_FALSE(init["inAppInstaller"].asBool());
  EXPECT_FALSE(init["surveyTestFlag"].asBool());
  // No hook library loaded: the page notes nothing for one.
  EXPECT_FALSE(init.isMember("testHook"));
  std::string json, title;
  mediator().buildInitData(json, title);
  // The "{appName}" placeholder is filled with the product name from the settings.
  EXPECT_EQ(title, "Zadarizizo Installer");
  const Strings zozov = context.zozovFake.calls->list();
  // One launch event for each ready page; the expired one sends none.
  EXPECT_EQ(std::count(zozov.begin(), zozov.end(), "sendServiceEvent(zov-ui-launch)"), 2);
}

// Without a translated title a fixed text is used, which ignores the product name. An in-app
// installer gets a different one that includes it.
TEST_F(ViewMediatorUITest, WindowTitleFallsBackWithoutTranslations) {
  context.configXml.setValue("productName", "Zadarizizo");
  std::string json, title;
  mediator().buildInitData(json, title);
  EXPECT_EQ(title, "Duzid Ozozeveded");
  context.configXml.setValue("isInAppInstaller", "true");
  mediator().buildInitData(json, title);
  EXPECT_EQ(title, "Zaruz Zadarizizo");
}

// The lookup key is "dud.url." plus the name, and outside production an environment suffix such as
// ".stage" is tried.
TEST_F(ViewMediatorUITest, UrlsComeFromKeysWithTheProductCode) {
  context.configXml.setValue("prodCode", "zoru");
  useTranslations(R"({"dud.url.help":"https://help.example/{productName}/x",
                      "dud.url.help.stage":"https://stage.example/{productName}"})");
  // Despite its name, "{productName}" is filled with the product code in upper case, not with the
  // productName setting.
  EXPECT_EQ(mediator().getUrl("help"), "https://help.example/ZORU/x");
  context.configXml.setEnvironment("stage");
  // The environment is read at each lookup, so the same mediator switches to the stage address.
  EXPECT_EQ(mediator().getUrl("help"), "https://stage.example/ZORU");
  // An unknown name gives an empty string, which callers have to expect.
  EXPECT_EQ(mediator().getUrl("missing"), "");
}

// The locale argument works both ways: it names the wanted file and comes back as the locale in
// use, so the caller learns of a fallback.
TEST_F(ViewMediatorUITest, TranslationsFallBackToEnglish) {
  zztestbed::TempFolder folder;
  folder.write("translations/en_US.json", R"({"k":"english"})");
  folder.write("translations/de_DE.json", R"({"k":"deutsch"})");
  struct Row {
    const char* locale;
    const char* expectedLocale;
    const char* text;
  };
  // Taken as a path, "../translations/de_DE" would lead to an existing file. Getting the English
  // text shows that the name was refused before any lookup.
  const Row rows[] = {
      {"de_DE", "de_DE", "deutsch"},
      {"ja_JP", "en_US", "english"},
      // A locale is a file name in the folder, never a path.
      {"../translations/de_DE", "en_US", "english"},
      {"", "en_US", "english"},
  };
  for (const Row& row : rows) {
    // Loading needs no workflow, so a null manager will do.
    ViewMediatorUI m(nullptr, zzui::ViewMediatorUIOptions{});
    std::string locale = row.locale;
    m.loadTranslations(folder.path(), locale);
    EXPECT_EQ(locale, row.expectedLocale) << row.locale;
    EXPECT_NE(m.translationsText().find(row.text), std::string::npos) << row.locale;
  }
  zztestbed::TempFolder empty;
  ViewMediatorUI m(nullptr, zzui::ViewMediatorUIOptions{});
  std::string locale = "de_DE";
  m.loadTranslations(empty.path(), locale);
  // Even with no file at all the locale is reset to en_US; the empty text is the sign that nothing
  // was loaded.
  EXPECT_EQ(locale, "en_US");
  EXPECT_EQ(m.translationsText(), "");
}

// The three "event." members fill fixed places in the event, and "content.action" travels in the
// extra data. Malformed data is logged and sends nothing, so one event and one success line remain
// from two messages.
TEST_F(ViewMediatorUITest, ToastAnalyticsFromThePage) {
  mediator().onMessageFromView(
      "sendToastAnalytics",
      R"({"event.value":"v","event.type":"click","event.subType":"toast","content.action":"open"})");
  mediator().onMessageFromView("sendToastAnalytics", "not json");
  const Strings calls = context.ingestFake.calls->list();
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "sendEvent(,Boot Strap,click,toast,v,{content.action=open})"),
            1);
  EXPECT_EQ(logCount("Inside sendToastAnalytics, json data parsing FAILURE"), 1);
  EXPECT_EQ(logCount("Inside sendToastAnalytics, Analytics posting SUCCESS"), 1);
}

// Numbers are cut towards zero, not rounded: -20.7 becomes -20 and 3.9 becomes 3. The flag is
// written as 1 or 0 at the end.
TEST(ViewMediatorUIDimensions, FormatsTheWindowGeometry) {
  EXPECT_EQ(zzui::FormatWindowDimensions(100, 50, 1200, 800, true), "--dims=100:50:1200:800:1");
  EXPECT_EQ(zzui::FormatWindowDimensions(-20.7, 3.9, 640.5, 480, false), "--dims=-20:3:640:480:0");
  EXPECT_EQ(zzui::FormatWindowDimensions(0, 0, 0, 0, false), "--dims=0:0:0:0:0");
}

}  // namespace
