// The application shell on a real display (run under Xvfb): every quit path
// before the workflow's end asks the workflow, the sign-in window restarts
// the sign-in, the menu is translated, the main-thread wrappers, and the
// installer's own pages hosted by the windowed mediator.

#include "ui/AppController.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "testbed/TestPaths.h"
#include "ui/DisplayToolkit.h"
#include "ui/ViewMediatorUI.h"
#include "ui/tests/support/MainLoopWait.h"

namespace {

using zzapp::testing::WorkflowManagerFixture;

// A survey report of the page, short: "<message> <type> <intent category>"
// and, for actions, the value; for renders, the answers they carry as
// "<question>=<answer>" pairs.
std::string EngagementSurveyCall(const std::string& call) {
  const size_t open = call.find('(');
  if (open == std::string::npos || call.back() != ')') return call;
  Json::Value m;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(call.substr(open + 1, call.size() - open - 2));
  if (!Json::parseFromStream(builder, in, &m, &errors)) return call;
  const bool rendered = call.rfind("handleSurveyRendered", 0) == 0;
  std::string out = std::string(rendered ? "rendered " : "action ") + m["type"].asString() + " " +
                    m["intentCategory"].asString();
  if (!rendered) return m.isMember("data") ? out + " " + m["data"].asString() : out;
  if (!m.isMember("data")) return out;
  Json::Value summary;
  std::istringstream data(m["data"].asString());
  if (!Json::parseFromStream(builder, data, &summary, &errors)) return out + " " + m["data"].asString();
  out += " " + summary["id"].asString() + ":";
  for (const Json::Value& a : summary["answers"]) {
    out += " " + a["questionId"].asString() + "=" +
           (a.isMember("answerId") ? a["answerId"].asString()
                                   : "other:" + a["somethingElse"].asString());
  }
  return out;
}

std::vector<std::string> EngagementSurveyCalls(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    if (call.rfind("handleSurvey", 0) == 0) out.push_back(EngagementSurveyCall(call));
  }
  return out;
}

constexpr const char* kEngagementQuestionnaire =
    R"({"data":{"id":"intent-v1","questions":[)"
    R"({"id":"q1","intentCategory":"Intent:Work","text":"What for?",)"
    R"("answers":[{"id":"work","text":"Work"},{"id":"school","text":"School"}]},)"
    R"({"id":"q2","intentCategory":"Intent:Experience","text":"How well?",)"
    R"("answers":["new","expert"],"somethingElse":true},)"
    R"({"id":"q3","intentCategory":"Intent:Frequency","text":"How often?",)"
    R"("answers":[{"id":"daily","text":"Every day"}]},)"
    R"({"id":"q4","intentCategory":"Intent:None","text":"Nothing to answer","answers":[]}]},)"
    R"("error":false})";

constexpr const char* kEngagementCards =
    R"({"data":{"cards":[{"id":"card-1","title":"Welcome","text":"Hello."},)"
    R"({"id":"card-2"},)"
    R"({"id":"card-3","title":"Help","text":"Tutorials.","context_guid":"guid-3",)"
    R"("link":{"text":"See them","url":"https://help.example/t"}},)"
    R"({"id":"card-4","title":"Not a page","link":{"text":"Run","url":"file:///etc/passwd"}}]},)"
    R"("error":false})";


class AppControllerGuiTest : public WorkflowManagerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(zzui::StartDisplayToolkit(nullptr, nullptr)); }

  void SetUp() override {
    context.configXml.setValue("productName", "Zadarizizo");
    zzui::ViewMediatorUIOptions options;
    options.startWorkflow = [this] {
      ++workflowStarts;
      return true;
    };
    options.openers.openUrl = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    options.openers.openFile = [](const std::string&) { return true; };
    options.openers.ownFolders = [] { return std::vector<std::string>{}; };
    options.pageCommandObserver = [this](const std::string& name, const std::string&) {
      commands.push_back(name);
    };
    mediator = std::make_unique<zzui::ViewMediatorUI>(&manager(), std::move(options));
    std::string locale = "en_US";
    mediator->loadTranslations(zztestbed::SourceDir() + "/resources", locale);
    shell = std::make_unique<zzui::AppController>(*mediator, &manager(), "Zadarizizo");
  }
  void TearDown() override {
    mediator->destroyViews();
    shell.reset();
    mediator.reset();
  }

  bool spinUntil(const std::function<bool()>& done) {
    return zzui::testing::SpinMainLoopUntil(done);
  }
  // Runs GTK's loop; `step` runs once from inside it. True when the loop was
  // left by a quit (rather than by the safety limit).
  bool runLoopWith(const std::function<void()>& step) {
    struct Call {
      std::function<void()> step;
      bool ran = false;
    } call{step};
    bool timedOut = false;
    const guint idle = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->ran = true;
          c->step();
          return G_SOURCE_REMOVE;
        },
        &call);
    const guint guard = g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &timedOut);
    gtk_main();
    if (!timedOut) g_source_remove(guard);
    if (!call.ran) g_source_remove(idle);  // the loop ended before it ran
    return !timedOut;
  }
  std::string script(const std::string& js) { return mediator->mainView().executeScript(js); }
  std::string screen() { return script("document.body.getAttribute('data-current')"); }
  void screenshot(const std::string& name) {
    // The web process paints on its own time: give it a moment before the
    // picture is taken (the pictures are for people to look at, not checked).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    spinUntil([&] { return std::chrono::steady_clock::now() > until; });
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(shell->window()));
    if (!gdkWindow) return;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                 gdk_window_get_height(gdkWindow));
    if (!shot) return;
    // In the build tree, wherever the program runs from.
    const std::string screens = zztestbed::BinaryDir() + "/ui/screens";
    std::error_code ec;
    std::filesystem::create_directories(screens, ec);
    gdk_pixbuf_save(shot, (screens + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
  void launchPages() {
    const std::string folder = zztestbed::SourceDir() + "/resources/pages";
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    const std::string prefix = std::string(uri) + "/";
    g_free(uri);
    shell->launch(prefix + "index.html", prefix);
  }

  // Whether the element and everything around it is shown.
  bool shown(const std::string& id) {
    return script("document.getElementById('" + id + "').offsetParent !== null ? 'yes' : 'no'") ==
           "yes";
  }
  void click(const std::string& selector) {
    script("document.querySelector('" + selector + "').click()");
  }

  int workflowStarts = 0;
  std::vector<std::string> commands;
  std::vector<std::string> opened;
  std::unique_ptr<zzui::ViewMediatorUI> mediator;
  std::unique_ptr<zzui::AppController> shell;
};

TEST_F(AppControllerGuiTest, ClosingTheWindowAsksTheWorkflowAndKeepsTheWindow) {
  manager().setState(zzapp::SHOW_MAIN_SCREEN);
  shell->present();
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(shell->window()))));
  gtk_main_do_event(event);
  gdk_event_free(event);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell->window())));
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionCancel);

  // Once the user confirmed quitting the close button is off: no second ask.
  manager().setCurrentUIAction(zzapp::kUIActionNone);
  mediator->onMessageFromView("quitConfirmationYesClicked", "{}");
  manager().setCurrentUIAction(zzapp::kUIActionNone);
  EXPECT_FALSE(gtk_window_get_deletable(shell->window()));
  gtk_window_close(shell->window());
  spinUntil([] { return !g_main_context_pending(nullptr); });
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionNone);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell->window())));
}

TEST_F(AppControllerGuiTest, QuitBeforeTheEndBecomesCancelAndTheLoopGoesOn) {
  manager().setState(zzapp::SHOW_MAIN_SCREEN);
  bool answered = true;
  const bool quitByLoop = runLoopWith([&] {
    answered = shell->requestTerminate();
    gtk_main_quit();  // the test's own way out
  });
  EXPECT_TRUE(quitByLoop);
  EXPECT_FALSE(answered);
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionCancel);
}

TEST_F(AppControllerGuiTest, QuitAtTheWorkflowsEndLeavesTheLoop) {
  for (int32_t end : {zzapp::TERMINATE_ZOV, zzapp::FATAL_ERROR_STATE}) {
    SCOPED_TRACE(end);
    manager().setState(end);
    manager().setCurrentUIAction(zzapp::kUIActionNone);
    // The mediator's quit, as the termination step calls it from its thread.
    std::thread workflow([this] { mediator->quit(); });
    workflow.join();
    EXPECT_TRUE(runLoopWith([] {}));
    EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionNone);
  }
}

// The termination step's quit ends the loop even when the status record was
// moved off the end state after the step (the sign-in's end or the child's
// last status written late): nothing else would end the run.
TEST_F(AppControllerGuiTest, QuitFromTheWorkflowsEndLeavesTheLoopWhateverTheStateSays) {
  manager().setState(zzapp::SIGNIN_COMPLETE);
  manager().setCurrentUIAction(zzapp::kUIActionNone);
  std::thread workflow([this] { mediator->quit(); });
  workflow.join();
  EXPECT_TRUE(runLoopWith([] {}));
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionNone) << "no cancel for a workflow gone";
}

TEST_F(AppControllerGuiTest, CtrlQGoesThroughTheQuitPath) {
  manager().setState(zzapp::SHOW_MAIN_SCREEN);
  shell->present();
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(shell->window()), GDK_KEY_q, GDK_CONTROL_MASK));
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionCancel);
}

TEST_F(AppControllerGuiTest, ClosingTheSignInWindowRestartsTheSignIn) {
  manager().setState(zzapp::SHOW_MAIN_SCREEN);
  shell->showDovType3Window();
  EXPECT_EQ(mediator->currentView(), 2);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell->window())));
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  spinUntil([&] { return gtk_widget_get_window(GTK_WIDGET(shell->type3Window())) != nullptr; });
  event->any.window =
      GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(shell->type3Window()))));
  gtk_main_do_event(event);
  gdk_event_free(event);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell->type3Window())));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell->window())));
  EXPECT_EQ(mediator->currentView(), 0);
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "showSpinnerScreen");
}

TEST_F(AppControllerGuiTest, TheMediatorSetsTheMainWindowsCloseButton) {
  // The log collector reaches the close button through the mediator, from its
  // own thread: the change is posted to the main loop.
  std::thread([this] { mediator->setMainWindowCloseButtonEnabled(false); }).join();
  EXPECT_TRUE(spinUntil([this] { return !gtk_window_get_deletable(shell->window()); }));
  mediator->setMainWindowCloseButtonEnabled(true);
  EXPECT_TRUE(spinUntil([this] { return gtk_window_get_deletable(shell->window()) == TRUE; }));
}

TEST_F(AppControllerGuiTest, TheMenuIsTranslatedWithTheProductName) {
  mediator->onMessageFromView("documentReady", "");  // parses the translations
  shell->localizeMenu();
  GList* tops = gtk_container_get_children(GTK_CONTAINER(shell->menuBar()));
  ASSERT_NE(tops, nullptr);
  GtkMenuItem* top = GTK_MENU_ITEM(tops->data);
  g_list_free(tops);
  EXPECT_STREQ(gtk_menu_item_get_label(top), "Zadarizizo Installer");
  GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(top)));
  ASSERT_NE(items, nullptr);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)), "Quit Zadarizizo Installer");
  g_list_free(items);
  // A second pass finds no keys for translated titles: they stay.
  shell->localizeMenu();
  EXPECT_STREQ(gtk_menu_item_get_label(top), "Zadarizizo Installer");
  EXPECT_EQ(gtk_window_get_title(shell->window()), std::string("Zadarizizo Installer"));
}

TEST_F(AppControllerGuiTest, MainThreadWrappersRunOnTheMainThreadFromAnyThread) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id ranOn;
  bool done = false;
  std::thread worker([&] {
    zzui::RunOnDisplayThreadAndWait([&] { ranOn = std::this_thread::get_id(); });
    done = true;
  });
  spinUntil([&] { return done; });
  worker.join();
  EXPECT_EQ(ranOn, mainThread);
  // On the main thread itself: at once, no deadlock.
  mediator->showMainViewOnMainThread();
  mediator->showDovViewOnMainThread();
  EXPECT_EQ(mediator->currentView(), 1);
  mediator->showMainViewOnMainThread();
  EXPECT_EQ(mediator->currentView(), 0);
}

TEST_F(AppControllerGuiTest, GeometryOfTheWindow) {
  shell->present();
  spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(shell->window())); });
  const std::string dims = mediator->getWindowDimensionsArgument();
  EXPECT_EQ(dims.rfind("--dims=", 0), 0u) << dims;
  EXPECT_NE(dims.find(":900:620:0"), std::string::npos) << dims;
}

TEST_F(AppControllerGuiTest, TheInstallersPagesStartTheWorkflowAndShowTheirScreens) {
  context.gateway.initResult = true;
  shell->present();
  launchPages();
  ASSERT_TRUE(spinUntil([&] { return workflowStarts == 1; }));
  EXPECT_EQ(commands.front(), "initialize");
  ASSERT_TRUE(spinUntil([&] { return screen() == "spinner"; }));
  EXPECT_EQ(script("document.getElementById('appTitle').textContent"), "Zadarizizo");
  screenshot("spinner");

  mediator->sendToView("showWelcomeScreen", R"({"showElevationInfo":true,"showSSOInfo":false})");
  ASSERT_TRUE(spinUntil([&] { return screen() == "welcome"; }));
  EXPECT_EQ(script("document.getElementById('welcomeContinue').textContent"), "Continue");
  screenshot("welcome");
  script("document.getElementById('welcomeContinue').click()");
  ASSERT_TRUE(spinUntil([&] { return manager().state() == zzapp::START_SIGNIN_WORKFLOW; }));

  mediator->sendToView("updateRUVProgress", "40");
  ASSERT_TRUE(spinUntil([&] { return screen() == "progress"; }));
  ASSERT_TRUE(spinUntil([&] {
    return script("document.getElementById('progressBar').getAttribute('aria-valuenow')") == "20";
  }));
  screenshot("progress");

  manager().setState(zzapp::SHOW_MAIN_SCREEN);
  manager().setCurrentUIAction(zzapp::kUIActionNone);
  mediator->sendToView("showErrorAlert",
                       R"({"errorType":"dud.error.download.generic","errorTitle":"dud.error.download.generic.title",)"
                       R"("errorCode":"206","buttonsData":{"primaryButtonStr":"retry","primaryButtonActionStr":"onConfirm",)"
                       R"("secondaryButtonStr":"quitInstallation","secondaryButtonActionStr":"onQuit"}})");
  ASSERT_TRUE(spinUntil([&] {
    return script("document.getElementById('errorDialog').hidden ? 'no' : 'yes'") == "yes";
  }));
  EXPECT_EQ(script("document.getElementById('errorText').textContent"), "The download failed.");
  screenshot("error");
  script("document.getElementById('errorPrimary').click()");
  ASSERT_TRUE(spinUntil([&] { return manager().currentUIAction() == zzapp::kUIActionRetry; }));

  mediator->sendToView("showQuitConfirmation",
                       R"({"isMessageFromNative":"true","showQuitConfirmationFeedback":true,)"
                       R"("feedbackOptions":["TakingTooLong","SomethingElse"],"lctData":{}})");
  ASSERT_TRUE(spinUntil([&] {
    return script("document.getElementById('quitDialog').hidden ? 'no' : 'yes'") == "yes";
  }));
  screenshot("quit");
  manager().setCurrentUIAction(zzapp::kUIActionNone);
  script("document.getElementById('quitNo').click()");
  ASSERT_TRUE(spinUntil([&] { return manager().currentUIAction() == zzapp::kUIActionContinue; }));
}

TEST_F(AppControllerGuiTest, ADialogsConfirmedContinueGoesOnAsARetry) {
  // The older-version question, the translated-process question and the
  // conflicting-process question (button set 2) go past the state that asked
  // only through its retry; their way out is the quit confirmation.
  context.gateway.initResult = true;
  shell->present();
  launchPages();
  ASSERT_TRUE(spinUntil([&] { return workflowStarts == 1; }));
  struct Row {
    const char* button;
    int32_t action;
  };
  for (const Row& row : {Row{"errorPrimary", zzapp::kUIActionRetry},
                         Row{"errorSecondary", zzapp::kUIActionCancel}}) {
    SCOPED_TRACE(row.button);
    manager().setCurrentUIAction(zzapp::kUIActionNone);
    mediator->sendToView(
        "showErrorAlert",
        R"({"errorType":"dud.error.init.compatibility.product.olderVersionAvailable",)"
        R"("buttonsData":{"primaryButtonStr":"continue","primaryButtonActionStr":"onConfirm",)"
        R"("secondaryButtonStr":"quitInstallation","secondaryButtonActionStr":"onQuit"}})");
    ASSERT_TRUE(spinUntil([&] {
      return script("document.getElementById('errorDialog').hidden ? 'no' : 'yes'") == "yes";
    }));
    EXPECT_EQ(script("document.getElementById('errorPrimary').textContent"), "Continue");
    script(std::string("document.getElementById('") + row.button + "').click()");
    ASSERT_TRUE(spinUntil([&] { return manager().currentUIAction() == row.action; }))
        << manager().currentUIAction();
  }
}

// The proxy dialog names the proxy it asks for by its host and port, as text
// (a host is never markup, nor a place holder of the line); a prompt without
// them (an older installer's) shows the dialog as before, without the line.
// The fields and the answer stay as they were.
TEST_F(AppControllerGuiTest, TheProxyDialogNamesTheProxyItAsksFor) {
  shell->present();
  launchPages();
  ASSERT_TRUE(spinUntil([&] { return workflowStarts == 1; }));
  ASSERT_TRUE(spinUntil([&] { return screen() == "spinner"; }));
  const std::string hostile = R"(<img src=x onerror="window.zzInjected=1">{port})";
  Json::Value hostileData;
  hostileData["proxyHost"] = hostile;
  hostileData["proxyPort"] = "3128";
  const struct {
    std::string data;
    std::string line;  // "" when the dialog shows none
  } rows[] = {
      {R"({"proxyHost":"127.0.0.1","proxyPort":"3132"})",
       "The proxy server 127.0.0.1 port 3132 asks for a user name and password."},
      {"", ""},
      {R"({"proxyHost":"k.corp","proxyPort":"8080"})",
       "The proxy server k.corp port 8080 asks for a user name and password."},
      {R"({"proxyHost":"k.corp"})", ""},
      {Json::FastWriter().write(hostileData),
       "The proxy server " + hostile + " port 3128 asks for a user name and password."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data);
    // A look that reads the dialog after the page took this prompt: the
    // line as the page shows it, "" when hidden.
    mediator->sendToView("showProxyAlert", row.data);
    ASSERT_TRUE(spinUntil([&] {
      return script("(function () { var a = document.getElementById('proxyAsking');"
                    " return !document.getElementById('proxyDialog').hidden &&"
                    " (a.hidden ? '' : a.textContent) === " +
                    Json::valueToQuotedString(row.line.c_str()) + " ? 'yes' : 'no'; })()") ==
             "yes";
    })) << script("document.getElementById('proxyAsking').textContent");
    EXPECT_EQ(shown("proxyAsking"), !row.line.empty());
    EXPECT_TRUE(shown("proxyUser"));
    EXPECT_TRUE(shown("proxyPassword"));
    EXPECT_TRUE(shown("proxyRemember"));
    EXPECT_EQ(script("document.querySelectorAll('#proxyDialog img').length"), "0");
  }
  screenshot("proxy");
  EXPECT_NE(script("String(window.zzInjected)"), "1");

  // The answer is the user's pair, as before.
  script("document.getElementById('proxyUser').value = 'proxy-user';"
         " document.getElementById('proxyPassword').value = 'pw';"
         " document.getElementById('proxyLogin').click()");
  ASSERT_TRUE(spinUntil(
      [&] { return manager().currentUIAction() == zzapp::kUIActionProxyCredentialsEntered; }));
  EXPECT_EQ(context.proxyCredentials().userName, "proxy-user");
  EXPECT_EQ(context.proxyCredentials().password, "pw");
}

// The survey and the onboarding cards as the page shows them: every question
// with its answers, a skip, a step back and an answer of the user's own; the
// summary hands the answers over and the page goes back to the progress; the
// cards, their reports and their link; and a survey still open when the
// install ends stays under the finished install.
TEST_F(AppControllerGuiTest, TheSurveyAndTheCarouselReportWhatTheUserDoes) {
  context.configXml.setValue("isInAppInstaller", "true");
  context.hasOnboarding = true;
  shell->present();
  launchPages();
  ASSERT_TRUE(spinUntil([&] { return workflowStarts == 1; }));
  mediator->sendToView("showProgressScreen", "");
  ASSERT_TRUE(spinUntil([&] { return screen() == "progress"; }));
  EXPECT_FALSE(shown("engagement"));

  mediator->sendToView("loadSurvey", kEngagementQuestionnaire);
  ASSERT_TRUE(spinUntil([&] { return shown("surveyPanel"); }));
  EXPECT_EQ(script("document.getElementById('surveyText').textContent"), "What for?");
  EXPECT_EQ(script("document.getElementById('surveyStep').textContent"), "Question 1 of 3");
  EXPECT_FALSE(shown("surveyBack"));
  screenshot("survey-question");
  click("[data-answer=work]");
  ASSERT_TRUE(spinUntil([&] { return shown("surveyBack"); }));
  click("#surveyBack");
  click("#surveySkip");
  click("#surveyOtherOpen");
  ASSERT_TRUE(spinUntil([&] { return shown("surveyOtherText"); }));
  script("document.getElementById('surveyOtherText').value = '  Photos  '");
  click("#surveyOtherSend");
  click("[data-answer=daily]");
  ASSERT_TRUE(spinUntil([&] { return shown("surveySummary"); }));
  screenshot("survey-summary");
  EXPECT_EQ(EngagementSurveyCalls(context.survey.calls.list()),
            (std::vector<std::string>{
                "rendered question Intent:Work",
                "action Answered Intent:Work work",
                "rendered question Intent:Experience intent-v1: q1=work",
                "action back Intent:Experience",
                "rendered question Intent:Work intent-v1: q1=work",
                "action Skipped Intent:Work",
                "rendered question Intent:Experience",
                "action something-else Intent:Experience Photos",
                "rendered question Intent:Frequency intent-v1: q2=other:Photos",
                "action Answered Intent:Frequency daily",
                "rendered summary  intent-v1: q2=other:Photos q3=daily",
            }));
  click("#surveyContinue");
  ASSERT_TRUE(spinUntil([&] { return !shown("engagement"); }));
  EXPECT_EQ(screen(), "progress");
  EXPECT_EQ(context.onboarding.calls.list(), std::vector<std::string>{"showOnboarding"});

  // The carousel: a spinner until its cards come, a card with nothing to
  // show reported and left out, a link only to web pages.
  mediator->sendToView("showOnboardingSpinner", "");
  ASSERT_TRUE(spinUntil([&] { return shown("onboardingSpinner"); }));
  EXPECT_EQ(screen(), "progress");
  mediator->sendToView("loadOnboarding", kEngagementCards);
  ASSERT_TRUE(spinUntil([&] { return shown("onboardingCard"); }));
  EXPECT_FALSE(shown("onboardingSpinner"));
  EXPECT_EQ(script("document.getElementById('onboardingCardTitle').textContent"), "Welcome");
  screenshot("onboarding-card");
  click("#onboardingNext");
  ASSERT_TRUE(spinUntil([&] { return shown("onboardingCardLink"); }));
  click("#onboardingCardLink");
  click("#onboardingNext");
  ASSERT_TRUE(spinUntil([&] {
    return script("document.getElementById('onboardingCardTitle').textContent") == "Not a page";
  }));
  EXPECT_FALSE(shown("onboardingCardLink"));
  EXPECT_EQ(script("document.getElementById('onboardingNext').textContent"), "Done");
  click("#onboardingNext");
  ASSERT_TRUE(spinUntil([&] { return !shown("engagement"); }));
  EXPECT_EQ(screen(), "progress");
  EXPECT_EQ(opened, std::vector<std::string>{"https://help.example/t"});
  const std::string action = R"(handleOnboardingAction({"context_guid":")";
  EXPECT_EQ(
      context.onboarding.calls.list(),
      (std::vector<std::string>{
          "showOnboarding",
          R"(handleOnboardingRendered({"type":"card","value":"card-2","sequence":2,"errorCode":"710","errorType":"roz","errorDesc":"card-empty"}))",
          R"(handleOnboardingRendered({"type":"screen","view_type":"carousel"}))",
          R"(handleOnboardingRendered({"type":"card","value":"card-1","sequence":1}))",
          action + R"(","type":"click","subType":"next","value":"card-1","sequence":1,"count":3}))",
          R"(handleOnboardingRendered({"type":"card","value":"card-3","sequence":2}))",
          action + R"(guid-3","type":"click","subType":"link","value":"https://help.example/t","sequence":2,"count":3}))",
          action + R"(guid-3","type":"click","subType":"next","value":"card-3","sequence":2,"count":3}))",
          R"(handleOnboardingRendered({"type":"card","value":"card-4","sequence":3}))",
          action + R"(","type":"click","subType":"done","value":"card-4","sequence":3,"count":3}))",
      }));

  // No cards (the fetch failed): the spinner goes and the progress stays.
  mediator->sendToView("showOnboardingSpinner", "");
  ASSERT_TRUE(spinUntil([&] { return shown("onboardingSpinner"); }));
  mediator->sendToView("loadOnboarding", R"({"data":{},"error":true})");
  ASSERT_TRUE(spinUntil([&] { return !shown("engagement"); }));
  EXPECT_EQ(screen(), "progress");

  // The install ends while the survey is open: it stays under the finished
  // install; a survey answered with skips only says every question was seen.
  context.survey.calls.clear();
  mediator->sendToView("loadSurvey", kEngagementQuestionnaire);
  ASSERT_TRUE(spinUntil([&] { return shown("surveyPanel"); }));
  mediator->sendToView("showInstallComplete", "");
  ASSERT_TRUE(spinUntil([&] { return screen() == "complete"; }));
  EXPECT_TRUE(shown("surveyPanel"));
  screenshot("survey-complete");
  for (int i = 0; i < 3; ++i) click("#surveySkip");
  ASSERT_TRUE(spinUntil([&] { return !shown("engagement"); }));
  EXPECT_EQ(context.survey.calls.list().back(), "setSurveyState(4)");
  EXPECT_EQ(context.onboarding.calls.list().back(), "showOnboarding");
}

}  // namespace
