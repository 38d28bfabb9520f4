// The product install through the desktop application's apps logic, driven
// through a recording messaging wrapper: registration and its resends, the
// status messages, confirmations and their answers, the response watchdog,
// and teardown while the waiting threads wait.

#include "install/ProductInstallManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "core/XMLParser.h"
#include "testbed/Eventually.h"

namespace zzinstall {
namespace {

using Strings = std::vector<std::string>;

// Drives a real ProductInstallManager over the fixture's workflow manager. A test puts the
// workflow into an install state, feeds messages in through processAppsBLMsg and reads the effect
// from the workflow state, the page commands, the log lines and the sent messages. Both waits come
// in through the options, so a test makes one a millisecond long to see a timeout, or leaves them
// long so that none happens. The manager holds callbacks into the fixture and has to be destroyed
// before the objects they reach.
constexpr const char* kRegister = "vevira.SuiteMessage.vivo.apps.registerForStatusMessages";
constexpr const char* kDeregister = "vevira.SuiteMessage.vivo.apps.deregisterForStatusMessages";

// The extra text goes inside the inner status element, after the status name, so progress, error
// details and confirmation details are siblings of that name. The default product code equals the
// one SetUp configures; a message with another product code or another command than install has no
// effect on the workflow.
std::string StatusXml(const std::string& status, const std::string& extra = "",
                      const std::string& prodCode = "PRODX",
                      const std::string& command = "install") {
  return "<response><prodCode>" + prodCode + "</prodCode><status><command>" + command +
         "</command><status>" + status + "</status>" + extra + "</status></response>";
}

std::string Progress(int percent) {
  return "<totalProgressPercent>" + std::to_string(percent) + "</totalProgressPercent>";
}

// The quit button stands before the continue button on purpose: an answer carrying c-2 proves that
// the button was found by its value, while taking the first one would send q-1.
std::string ConflictXml() {
  return StatusXml("needConfirmation",
                   "<confirmationDetails><confirmationID>cid-7</confirmationID>"
                   "<confirmationVersion>2</confirmationVersion>"
                   "<confirmationType>ConflictingProcess</confirmationType>"
                   "<confirmationBody><conflictingProcessesList>Alpha, Beta, Gamma"
                   "</conflictingProcessesList></confirmationBody>"
                   "<confirmationButtons><value>quit</value><id>q-1</id></confirmationButtons>"
                   "<confirmationButtons><value>continue</value><id>c-2</id>"
                   "</confirmationButtons></confirmationDetails>");
}

class ProductInstallTest : public zzapp::testing::WorkflowManagerFixture {
 protected:
  void SetUp() override {
    // The product code and the version come back as elements of the action requests, and the
    // product name and version fill {appName} and {version} in the uninstall confirmation.
    context.configXml.setValue("prodCode", "PRODX");
    context.configXml.setValue("version", "3.1");
    context.configXml.setValue("productName", "Prod X");
    context.configXml.setValue("isInAppInstaller", "true");
    manager();
  }
  // Ends the manager and joins its threads while the workflow manager and the context are still
  // alive, since its callbacks reach them through this fixture.
  void TearDown() override { pim.reset(); }

  // The default waits of 5 s and 200 s are far longer than a test runs, so a timeout happens just
  // where a test passes a shorter one. On a second call the new manager is built before the
  // assignment destroys the old one, and a reference from the earlier call dangles from then on.
  ProductInstallManager& make(std::chrono::milliseconds ackWait = std::chrono::seconds(5),
                              std::chrono::milliseconds responseWait = std::chrono::seconds(200)) {
    ProductInstallManager::Options options;
    options.workflow = [this] { return &manager(); };
    options.setCloseButtonEnabled = [this](bool enabled) {
      closeButton.push_back(enabled);
    };
    options.ackWait = ackWait;
    options.responseWait = responseWait;
    pim = std::make_unique<ProductInstallManager>(std::move(options));
    return *pim;
  }

  // Messages sent through the wrapper, as "send(name,data)".
  Strings sends() const {
    Strings out;
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    for (const std::string& c : context.vevira.calls.list())
      if (c.rfind("send(", 0) == 0) out.push_back(c);
    return out;
  }
  int sent(const std::string& name) const {
    // The comma closes the name, so a longer message name that begins with the same text is not
    // counted.
    return context.vevira.calls.count("send(" + name + ",");
  }
  // The last sent message's data, parsed.
  Strings lastActionElements(std::string* name) const {
    const Strings all = sends();
    // With nothing sent the list is empty and *name keeps its old value.
    if (all.empty()) return {};
    const std::string& last = all.back();
    // The first comma ends the name, so commas inside the data do no harm. For "send(ab,<x/>)", 13
    // characters long, the comma is at 7: the name is the 7 - 5 = 2 characters from 5, and the
    // data the 13 - 7 - 2 = 4 characters from 8, "<x/>", without the closing parenthesis.
    const size_t comma = last.find(',');
    *name = last.substr(5, comma - 5);
    zevozo::XMLParser xml;
    EXPECT_TRUE(xml.initWithXMLString(last.substr(comma + 1, last.size() - comma - 2)));
    Strings elements;
    int count = 0;
    zevozo::CDNodeList nodes = xml.getNodeListForXQuery("/data/*", &count);
    // The nodes are taken in list order, so a test that compares the result also fixes the order
    // in which the request writes its elements.
    for (int i = 0; i < count; ++i) {
      auto pairs = xml.getMapOfNode(xml.getNodeAtIndexFromNodeList(nodes, i));
      for (const auto& [k, v] : pairs) elements.push_back(k + "=" + v);
    }
    return elements;
  }

  // Declared before pim and so destroyed after it: the manager's callback cannot write into a
  // vector that is already gone.
  std::vector<bool> closeButton;
  std::unique_ptr<ProductInstallManager> pim;
};

// With a wait of 1 ms and no acknowledgement, all 25 sends run out quickly, each with its own
// timeout line in the log. Since the dialog is the last step, waiting for it is enough, and the
// state and the counts can be read afterwards without further waits.
TEST_F(ProductInstallTest, WithoutAcknowledgementTheRegistrationIsSent25TimesThenReported) {
  manager().setState(zzapp::INSTALLING_ASYNC_PRODUCT);
  make(std::chrono::milliseconds(1)).registerWithAppBL();
  // The connection error's dialog comes last.
  ASSERT_TRUE(zztestbed::eventually([&] { return commandCount("showErrorAlert") == 1; }));
  EXPECT_EQ(manager().state(), zzapp::PRODUCT_INSTALL_ERROR);
  EXPECT_EQ(sent(kRegister), 25);
  EXPECT_EQ(logCount("Inside appsBLAckWaitingThreadProc, AppsBL register Ack TimeOUT"), 25);
  EXPECT_EQ(lastCommandData("showErrorAlert")["errorType"].asString(),
            "dud.error.product.noProgress");
  EXPECT_EQ(context.zor.calls.count("launchRUVForCurrentState"), 1);
}

// The acknowledgement itself starts the response thread, so the explicit start finds it running
// and just logs that. The manager is destroyed before the sends and timeouts are counted, because
// once its threads are joined nothing can add to the counts.
TEST_F(ProductInstallTest, AnAcknowledgementEndsTheResendsAndStartsTheWatchdog) {
  manager().setState(zzapp::INSTALLING_ASYNC_PRODUCT);
  ProductInstallManager& p = make(std::chrono::seconds(1));
  p.registerWithAppBL();
  p.processAppsBLMsg(zzapp::kAppsBLRegistrationAck, "");
  EXPECT_EQ(logCount("Inside processAppsBLMsg, Regsiter ACK received."), 1);
  p.startAppsBLResponseThread();
  EXPECT_EQ(logCount("Inside startAppsBLResponseThread, Thread already running."), 1);
  pim.reset();
  EXPECT_EQ(sent(kRegister), 1);
  EXPECT_EQ(logCount("Inside appsBLAckWaitingThreadProc, AppsBL register Ack TimeOUT"), 0);
}

// The watchdog depends on the acknowledgement message alone, so no registration is sent first.
// After 1 ms without a status message the manager deregisters once and puts the workflow into the
// error state.
TEST_F(ProductInstallTest, ASilentAppsLogicDuringTheInstallTimesOut) {
  manager().setState(zzapp::INSTALLING_PRODUCT);
  ProductInstallManager& p = make(std::chrono::seconds(5), std::chrono::milliseconds(1));
  p.processAppsBLMsg(zzapp::kAppsBLRegistrationAck, "");
  ASSERT_TRUE(zztestbed::eventually([&] { return commandCount("showErrorAlert") == 1; }));
  EXPECT_EQ(manager().state(), zzapp::PRODUCT_INSTALL_ERROR);
  EXPECT_EQ(sent(kDeregister), 1);
  EXPECT_EQ(logCount("Inside appsBLResponseWaitingThreadProc, AppsBL response TimeOUT"), 1);
}

// The workflow stays in INSTALLING_PRODUCT throughout, so the threads must be ended by the
// destructor and not by a state change. The unchanged state and the single registration show that
// being woken for teardown is not taken for a timeout, which would resend or report an error.
TEST_F(ProductInstallTest, TeardownDoesNotWaitForTheWorkflowToLeaveTheInstall) {
  manager().setState(zzapp::INSTALLING_PRODUCT);
  ProductInstallManager& p = make();  // 5 s and 200 s waits
  p.registerWithAppBL();
  p.processAppsBLMsg(zzapp::kAppsBLRegistrationAck, "");
  p.resetResponseTimer();
  pim.reset();  // joins both threads at once
  EXPECT_EQ(manager().state(), zzapp::INSTALLING_PRODUCT);
  EXPECT_EQ(sent(kRegister), 1);
}

TEST_F(ProductInstallTest, StatusMessagesByCase) {
  struct Case {
    const char* name;
    std::string xml;
    int32_t state;            // after the message
    int deregisters;
    const char* command;      // a page command expected ("" none)
    bool errorDialog;
  };
  // Three messages end the install, each with one deregistration: progress 100, Completed and
  // alreadyInstalled. A failure leaves the state alone: 140 opens a dialog and waits for the user,
  // while 131 shows nothing, as the dialog with that code is opened by a ConflictingProcess
  // confirmation. A foreign product or command, an unknown status and text that is not XML change
  // nothing.
  const Case cases[] = {
      {"failed 131 shows no dialog", StatusXml("Failed", "<errorDetails><errorCode>131"
                                                         "</errorCode></errorDetails>"),
       zzapp::INSTALLING_PRODUCT, 0, "", false},
      {"failed 140 shows its dialog", StatusXml("Failed", "<errorDetails><errorCode>140"
                                                          "</errorCode></errorDetails>"),
       zzapp::INSTALLING_PRODUCT, 0, "", true},
      {"cancelled changes nothing", StatusXml("Cancelled"), zzapp::INSTALLING_PRODUCT, 0, "",
       false},
      {"progress 100 ends the install", StatusXml("inProgress", Progress(100)),
       zzapp::POST_PRODUCT_INSTALL, 1, "updateProductProgress", false},
      {"completed", StatusXml("Completed"), zzapp::POST_PRODUCT_INSTALL, 1, "", false},
      {"already installed", StatusXml("alreadyInstalled"), zzapp::POST_PRODUCT_INSTALL, 1, "",
       false},
      {"extracting", StatusXml("Extracting", Progress(40)), zzapp::INSTALLING_PRODUCT, 0,
       "updateProductExtractProgress", false},
      {"the misspelt finishing status", StatusXml("Finsihing", Progress(99)),
       zzapp::INSTALLING_PRODUCT, 0, "updateProductProgress", false},
      {"another product", StatusXml("Completed", "", "OTHER"), zzapp::INSTALLING_PRODUCT, 0, "",
       false},
      {"another command", StatusXml("Completed", "", "PRODX", "uninstall"),
       zzapp::INSTALLING_PRODUCT, 0, "", false},
      {"an unknown status", StatusXml("Paused"), zzapp::INSTALLING_PRODUCT, 0, "", false},
      {"not XML", "<response>", zzapp::INSTALLING_PRODUCT, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one context, so commands and calls recorded by earlier rows would otherwise
    // add to the exact counts below.
    context.mediator.clear();
    context.vevira.calls.clear();
    // Set anew for each row, because a row that ends the install leaves POST_PRODUCT_INSTALL
    // behind, where a progress message is no longer processed.
    manager().setState(zzapp::INSTALLING_PRODUCT);
    make().processAppsBLMsg(zzapp::kAppsBLStatus, c.xml);
    EXPECT_EQ(manager().state(), c.state);
    EXPECT_EQ(sent(kDeregister), c.deregisters);
    // An empty command means that no page command is checked, not that none was sent.
    if (*c.command) {
      EXPECT_EQ(commandCount(c.command), 1);
    }
    EXPECT_EQ(commandCount("showErrorAlert"), c.errorDialog ? 1 : 0);
    EXPECT_EQ(pim->isWaitingForUser(), c.errorDialog);
  }
}

// Three messages are dropped for different reasons: a foreign product code, an empty text, and a
// workflow already past the install. If they reset the timer, the watchdog would stay quiet
// although nothing was heard about the running install.
TEST_F(ProductInstallTest, ADroppedMessageDoesNotResetTheTimer) {
  manager().setState(zzapp::INSTALLING_PRODUCT);
  ProductInstallManager& p = make();
  p.processAppsBLMsg(zzapp::kAppsBLStatus, StatusXml("inProgress", Progress(5), "OTHER"));
  EXPECT_EQ(logCount("Inside parseStatusMsg, ProdCode is different, no need to process"), 1);
  EXPECT_EQ(logCount("resetting AppsBL timer."), 0);
  p.processAppsBLMsg(zzapp::kAppsBLStatus, "");
  EXPECT_EQ(logCount("Inside processAppsBLMsg, Status Msg Empty."), 1);
  manager().setState(zzapp::POST_PRODUCT_INSTALL);
  p.processAppsBLMsg(zzapp::kAppsBLStatus, StatusXml("inProgress", Progress(5)));
  EXPECT_EQ(logCount("Got progress message after product installation is done."), 1);
  EXPECT_EQ(logCount("resetting AppsBL timer."), 0);
  EXPECT_EQ(commandCount("updateProductProgress"), 0);
}

TEST_F(ProductInstallTest, OnlyAProgressInRangeClearsAnOpenError) {
  manager().setState(zzapp::INSTALLING_PRODUCT);
  ProductInstallManager& p = make();
  p.showProductInstallError(121, "");
  ASSERT_TRUE(p.isWaitingForUser());
  // A percentage of 250 and a message without any percentage leave the error open and send nothing
  // to the page; the 30 that follows does both, clearing the error and reaching the page as a
  // number.
  p.processAppsBLMsg(zzapp::kAppsBLStatus, StatusXml("inProgress", Progress(250)));
  p.processAppsBLMsg(zzapp::kAppsBLStatus, StatusXml("inProgress"));
  EXPECT_TRUE(p.isWaitingForUser());
  EXPECT_EQ(commandCount("updateProductProgress"), 0);
  p.processAppsBLMsg(zzapp::kAppsBLStatus, StatusXml("inProgress", Progress(30)));
  EXPECT_FALSE(p.isWaitingForUser());
  EXPECT_EQ(lastCommandData("updateProductProgress").asInt(), 30);
  // The close button followed "cancelable" (true by default, false when said).
  p.processAppsBLMsg(zzapp::kAppsBLStatus,
                     StatusXml("inProgress", "<cancelable>false</cancelable>" + Progress(31)));
  // Stops the test on an empty list, since back() on an empty vector is undefined.
  ASSERT_FALSE(closeButton.empty());
  EXPECT_FALSE(closeButton.back());
}

TEST_F(ProductInstallTest, AConflictingProcessIsAnsweredByTheRetry) {
  manager().setState(zzapp::INSTALLING_PRODUCT);
  ProductInstallManager& p = make();
  p.processAppsBLMsg(zzapp::kAppsBLStatus, ConflictXml());
  const Json::Value dialog = lastCommandData("showErrorAlert");
  EXPECT_EQ(dialog["errorType"].asString(), "dud.error.product.conflictingProcess");
  EXPECT_EQ(dialog["errorTitle"].asString(), "dud.error.product.conflictingProcess.title");
  EXPECT_EQ(dialog["errorParam"].asString(), "Alpha, Beta, Gamma");
  EXPECT_EQ(dialog["errorCode"].asString(), "131");
  EXPECT_TRUE(p.isWaitingForUser());

  // While a confirmation is pending, the install action answers it instead of asking for an
  // install. Type, version and ID go back as they came in the message, with the continue button's
  // id as the value.
  p.productPerformAction(zzapp::kProductActionInstall);
  std::string name;
  EXPECT_EQ(lastActionElements(&name),
            (Strings{"confirmationPRODCode=PRODX", "confirmationType=ConflictingProcess",
                     "confirmationVersion=2", "confirmationValue=c-2", "confirmationID=cid-7",
                     "command=conflict", "prodCode=PRODX", "version=3.1"}));
  EXPECT_EQ(name, "vevira.SuiteMessage.vivo.apps.confirmAppAction");
  EXPECT_FALSE(p.isWaitingForUser());

  // The next request is a plain one again.
  p.productPerformAction(zzapp::kProductActionCancel);
  // The answer used up the pending confirmation, so this request has three elements instead of
  // eight and goes out under the name for plain actions.
  EXPECT_EQ(lastActionElements(&name), (Strings{"command=cancel", "prodCode=PRODX",
                                                "version=3.1"}));
  EXPECT_EQ(name, "vevira.SuiteMessage.vivo.apps.performAppAction");
  const size_t before = sends().size();
  // An action number the manager does not know sends nothing; the unchanged number of sends and
  // the log line show it.
  p.productPerformAction(7);
  EXPECT_EQ(sends().size(), before);
  EXPECT_EQ(logCount("Inside productPerformAction, undefined request"), 1);
}

TEST_F(ProductInstallTest, ConfirmationRequestsThatCannotBeAnswered) {
  struct Case {
    const char* name;
    std::string details;
    bool pending;
  };
  // Each row lacks one thing the conflict dialog needs: the continue button whose id would be the
  // answer, the process names to show, or a type that is handled. The manager then neither opens a
  // dialog nor waits, as the user would have nothing to answer.
  const Case cases[] = {
      {"no continue button",
       "<confirmationType>ConflictingProcess</confirmationType><confirmationBody>"
       "<conflictingProcessesList>A</conflictingProcessesList></confirmationBody>"
       "<confirmationButtons><value>quit</value><id>q</id></confirmationButtons>",
       false},
      {"no process names",
       "<confirmationType>ConflictingProcess</confirmationType>"
       "<confirmationButtons><value>continue</value><id>c</id></confirmationButtons>",
       false},
      {"a type nobody handles",
       "<confirmationType>Reboot</confirmationType>"
       "<confirmationButtons><value>continue</value><id>c</id></confirmationButtons>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.mediator.clear();
    manager().setState(zzapp::INSTALLING_PRODUCT);
    ProductInstallManager& p = make();
    p.processAppsBLMsg(zzapp::kAppsBLStatus,
                       StatusXml("needConfirmation",
                                 "<confirmationDetails>" + c.details + "</confirmationDetails>"));
    EXPECT_EQ(p.isWaitingForUser(), c.pending);
    EXPECT_EQ(commandCount("showErrorAlert"), 0);
  }
}

TEST_F(ProductInstallTest, AnUninstallConfirmationFillsItsText) {
  // {errorParam} stands twice so that replacing just its first occurrence would fail. The first
  // round must give "Prod X 3.1 replaces Old Tool; Old Tool."
  context.mediator.strings["dud.error.product.interOPConfirmation"] =
      "{appName} {version} replaces {errorParam}; {errorParam}.";
  // The second round sends an empty product name, for which the dialog falls back to a fixed one.
  for (const std::string& name : {std::string("Old Tool"), std::string()}) {
    SCOPED_TRACE(name);
    context.mediator.clear();
    manager().setState(zzapp::INSTALLING_PRODUCT);
    ProductInstallManager& p = make();
    p.processAppsBLMsg(
        zzapp::kAppsBLStatus,
        StatusXml("needConfirmation",
                  "<confirmationDetails><confirmationType>ZEMAUninstallInfo</confirmationType>"
                  "<additionalData><uninstallProductName>" + name +
                      "</uninstallProductName></additionalData>"
                      "<confirmationButtons><value>continue</value><id>go</id>"
                      "</confirmationButtons></confirmationDetails>"));
    const std::string shown = name.empty() ? "Quillet Reader" : name;
    const Json::Value dialog = lastCommandData("showErrorAlert");
    // The finished sentence travels in errorType, the field that carries a message key in the
    // conflict dialog.
    EXPECT_EQ(dialog["errorType"].asString(),
              "Prod X 3.1 replaces " + shown + "; " + shown + ".");
    EXPECT_EQ(dialog["errorTitle"].asString(), "dud.error.product.interOPConfirmation.title");
    EXPECT_EQ(dialog["dialogTypeConfirmation"].asString(), "true");
    EXPECT_EQ(std::string(manager().status().errorCodeText), "C714");
    EXPECT_TRUE(p.isWaitingForUser());
    p.productPerformAction(zzapp::kProductActionInstall);
    std::string sentName;
    const Strings elements = lastActionElements(&sentName);
    // Stops here on another length, because the fixed indexes below would read past the end of a
    // shorter list. The elements come in the order of the conflict answer: the button's id is the
    // fourth and the command the sixth.
    ASSERT_EQ(elements.size(), 8u);
    EXPECT_EQ(elements[3], "confirmationValue=go");
    EXPECT_EQ(elements[5], "command=zemaUninstallInfo");
  }
}

}  // namespace
}  // namespace zzinstall
