// The product-install library's status callback: the install-command hand-over,
// the records of each kind, errors, the proxy hand-over on retry and the
// progress mapping. The records are made here; no library is loaded.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/workflow/RezInstallThread.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "core/XMLParser.h"

namespace zzapp::testing {
namespace {

// Defaults describe a harmless record: 10 percent, no error, not retryable. A test names just the
// values it is about.
REZProgressInfo record(int32_t kind, float percent = 10.0f, int32_t errorCode = 0,
                       bool retryable = false) {
  REZProgressInfo r;
  // Fields without a parameter here, such as subErrorCode and the two proxy pointers, start as
  // zero and null. The proxy test relies on that when it expects null after a retry for another
  // error.
  std::memset(&r, 0, sizeof r);
  r.kind = kind;
  r.percent = percent;
  r.errorCode = errorCode;
  r.retryable = retryable ? 1 : 0;
  return r;
}

class RezStatusCallbackTest : public WorkflowManagerFixture {
 protected:
  // Made on first use and bound to the manager of that moment. A test that calls destroyManager()
  // must also reset install_, or the next record would go to an object bound to the manager that
  // is gone. The empty entry points are enough because run() is not called here.
  RezInstallThread& install() {
    if (!install_) install_ = std::make_unique<RezInstallThread>(manager(), RezEntryPoints{});
    return *install_;
  }
  // The record is taken by value, so whatever the handler writes into it is lost. Tests that look
  // at the proxy pointers afterwards call handleStatus on their own record.
  int32_t answer(REZProgressInfo r) { return install().handleStatus(&r); }
  std::vector<std::string> zozovCalls() const { return context.zozovFake.calls->list(); }
  std::vector<std::string> ingestCalls() const { return context.ingestFake.calls->list(); }

  std::unique_ptr<RezInstallThread> install_;
};

// Each row stores a command, sends one record and checks both the answer and the command left
// behind. Resume and retry are used up by either kind of record, cancel by the other kind alone,
// and pause stays after it was answered.
TEST_F(RezStatusCallbackTest, PendingCommandDecidesTheAnswerAndWhatIsLeft) {
  struct Case {
    int32_t command;
    int32_t kind;
    int32_t answer;
    int32_t commandAfter;
  };
  // Kind 0 stands for "any other kind" (the records a paused library sends).
  const Case cases[] = {
      {kInstallCommandNone, REZ_PROGRESS_REPORT, REZ_ANSWER_CONTINUE, kInstallCommandNone},
      {kInstallCommandNone, 0, REZ_ANSWER_CONTINUE, kInstallCommandNone},
      // A pause lets progress reports through and stops at the next other record.
      {kInstallCommandPause, REZ_PROGRESS_REPORT, REZ_ANSWER_CONTINUE, kInstallCommandPause},
      {kInstallCommandPause, 0, REZ_ANSWER_PAUSE, kInstallCommandPause},
      {kInstallCommandResume, REZ_PROGRESS_REPORT, REZ_ANSWER_RESUME, kInstallCommandNone},
      {kInstallCommandResume, 0, REZ_ANSWER_RESUME, kInstallCommandNone},
      // A cancel waits for a record that is not a progress report, too.
      {kInstallCommandCancel, REZ_PROGRESS_REPORT, REZ_ANSWER_CONTINUE, kInstallCommandCancel},
      {kInstallCommandCancel, 0, REZ_ANSWER_CANCEL, kInstallCommandNone},
      {kInstallCommandRetry, REZ_PROGRESS_REPORT, REZ_ANSWER_RETRY, kInstallCommandNone},
      {kInstallCommandRetry, 0, REZ_ANSWER_RETRY, kInstallCommandNone},
  };
  for (const Case& c : cases) {
    // The command is stored anew for each row, since a row such as resume leaves
    // kInstallCommandNone behind.
    manager().setInstallCommand(c.command);
    EXPECT_EQ(answer(record(c.kind)), c.answer) << "command " << c.command << " kind " << c.kind;
    EXPECT_EQ(manager().installCommand(), c.commandAfter)
        << "command " << c.command << " kind " << c.kind;
  }
  EXPECT_EQ(RezInstallThread::rezStatusCallback(nullptr), REZ_ANSWER_NO_RECORD);
  REZProgressInfo r = record(REZ_PROGRESS_REPORT);
  EXPECT_EQ(install().handleStatus(nullptr), REZ_ANSWER_NO_RECORD);
  // An install object exists by now, but its run() was never called, so the static callback has
  // nobody to pass even a valid record to.
  EXPECT_EQ(RezInstallThread::rezStatusCallback(&r), REZ_ANSWER_NO_RECORD)
      << "no install runs, so nobody takes the record";
}

TEST_F(RezStatusCallbackTest, RecordKindsSetTheCommandAndSendTheirEvents) {
  // The test clock counts seconds and the events carry milliseconds: a start at 1000 and an end at
  // 1003 give trn.quantity=3000 below.
  env.now = 1000;
  EXPECT_EQ(answer(record(REZ_PROGRESS_DOWNLOAD_STARTED)), REZ_ANSWER_CONTINUE);
  EXPECT_EQ(manager().installCommand(), kInstallCommandDownloadRunning);
  EXPECT_TRUE(context.ingestFake.downloadStarted);

  env.now = 1003;
  EXPECT_EQ(answer(record(REZ_PROGRESS_DOWNLOAD_FINISHED)), REZ_ANSWER_CONTINUE);
  EXPECT_EQ(manager().installCommand(), kInstallCommandDownloadFinished);

  // The code 215 makes this a cancel: the older facade gets "cancelled" and the other one
  // "cancel". The next test sends 201 and gets "failed". The clock still stands at 1003, so the
  // quantity is 3000 here too.
  REZProgressInfo failed = record(REZ_PROGRESS_DOWNLOAD_FAILED, 10.0f, 215);
  failed.subErrorCode = 206;
  EXPECT_EQ(answer(failed), REZ_ANSWER_CONTINUE);

  env.now = 1010;
  EXPECT_EQ(answer(record(REZ_PROGRESS_INSTALL_STARTED, 50.0f)), REZ_ANSWER_CONTINUE);
  EXPECT_TRUE(context.ingestFake.installStarted);
  EXPECT_EQ(manager().status().progress, 52.0f) << "install start is handled as a report too";

  // Both lists are compared whole and in order, so an extra, missing or swapped event fails the
  // test, also one sent by the progress handling of the install start.
  EXPECT_EQ(zozovCalls(), (std::vector<std::string>{
                              "sendDownloadStartEvent", "sendDownloadEndEvent",
                              "sendDownloadFatalErrorEvent(215,206,cancelled)",
                              "sendInstallStartEvent"}));
  EXPECT_EQ(ingestCalls(),
            (std::vector<std::string>{
                "sendEvent(VIVO_BOOTSTRAP_DL_START,DUD Install,download,start,0,{})",
                "sendEvent(VIVO_BOOTSTRAP_DL_END,DUD Install,download,end,0,"
                "{trn.product=download,trn.quantity=3000})",
                "sendErrorEvent(VIVO_BOOTSTRAP_DL_FATAL_ERROR,DUD Install,cancel,215,download,215,"
                "206,{event.value=0,trn.product=download,trn.quantity=3000})",
                "sendEvent(VIVO_BOOTSTRAP_INSTALL_START,DUD Install,install,start,0,{})"}));
  // With false the install end has no elapsed text. With true it counts from the install start,
  // 1010 to 1012, as 2000 milliseconds. The empty event name gives whole seconds since the first
  // start, 1000 to 1012, hence 12.
  EXPECT_EQ(install().getElapsedTimeText(RezInstallThread::kInstallEndEvent, false), "");
  env.now = 1012;
  EXPECT_EQ(install().getElapsedTimeText(RezInstallThread::kInstallEndEvent, true), "2000");
  EXPECT_EQ(install().getElapsedTimeText("", false), "12");
}

TEST_F(RezStatusCallbackTest, DownloadEventsWaitForTheDownloadStart) {
  // Without a download start the end and failure go to the older facade only.
  answer(record(REZ_PROGRESS_DOWNLOAD_FINISHED));
  // The same failure still reaches the older facade, with sub-code 0 because record() leaves that
  // field zeroed.
  answer(record(REZ_PROGRESS_DOWNLOAD_FAILED, 0, 201));
  EXPECT_EQ(context.ingestFake.calls->count("sendEvent(VIVO_BOOTSTRAP_DL_END"), 0);
  EXPECT_EQ(context.ingestFake.calls->count("sendErrorEvent(VIVO_BOOTSTRAP_DL_FATAL_ERROR"), 0);
  EXPECT_EQ(context.zozovFake.calls->count("sendDownloadFatalErrorEvent(201,0,failed)"), 1);
}

TEST_F(RezStatusCallbackTest, CommandsTheUiStoredAreNotOverwrittenByDownloadRecords) {
  // A pause requested between records stays: download records only replace
  // the idle values.
  manager().setInstallCommand(kInstallCommandPause);
  EXPECT_EQ(answer(record(REZ_PROGRESS_REPORT)), REZ_ANSWER_CONTINUE);
  // The running value is one of the idle values, so the finished record may replace it; the pause
  // above had to survive its record.
  manager().setInstallCommand(kInstallCommandDownloadRunning);
  answer(record(REZ_PROGRESS_DOWNLOAD_FINISHED));
  EXPECT_EQ(manager().installCommand(), kInstallCommandDownloadFinished);
}

// The answer given to the library and the command left in the manager must match, while the silent
// flag decides whether the error ends the run or waits for the user.
TEST_F(RezStatusCallbackTest, ErrorReportsPauseOrCancelTheLibraryAndRaiseTheError) {
  struct Case {
    bool silent;
    bool retryable;
    int32_t answer;
  };
  const Case cases[] = {
      {false, true, REZ_ANSWER_PAUSE},
      {false, false, REZ_ANSWER_CANCEL},
      // Nobody answers a dialog in a silent run: a paused library would wait for good.
      {true, true, REZ_ANSWER_CANCEL},
      {true, false, REZ_ANSWER_CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "silent " << c.silent << " retryable " << c.retryable);
    // Status and command from the row before must not leak into this one, so both the manager and
    // the install object bound to it are dropped. The silent flag is set before the next manager()
    // call.
    destroyManager();
    install_.reset();
    context.silent = c.silent;
    // Forgets the alerts of earlier rows, so that the count of showErrorAlert below can be exactly
    // 1.
    context.mediator.clear();
    EXPECT_EQ(answer(record(REZ_PROGRESS_REPORT, 30.0f, 207, c.retryable)), c.answer);
    // A stored command is compared with an answer here, which relies on pause and cancel having
    // the same numbers in both sets of constants.
    EXPECT_EQ(manager().installCommand(), c.answer);
    const WorkflowStatusRecord r = manager().status();
    if (c.silent) {
      EXPECT_EQ(r.errorCode, 207);
      EXPECT_EQ(r.state, TERMINATE_ZOV);
    } else {
      EXPECT_EQ(r.uiAction, kUIActionWaitForUser);
      EXPECT_EQ(r.retryable, c.retryable ? 1 : 0);
      EXPECT_EQ(commandCount("showErrorAlert"), 1);
    }
    // The record says 30 percent, which would show as more than 5 if it were mapped like a normal
    // report.
    EXPECT_EQ(r.progress, 0.0f) << "an error report is no progress";
  }
  // Two lines for four rows: the silent rows print the failure, the windowed ones show it in a
  // dialog and print nothing.
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: 207\n"
                              "Installation failed with error code: 207\n");
}

// The library gets plain pointers through the record, so the strings behind them must outlive both
// the call and later changes of the context's credentials.
TEST_F(RezStatusCallbackTest, RetryAfterProxyErrorHandsOverCopiesOfTheCredentials) {
  context.setProxyCredentials({"proxy user", "s3cret", false});
  manager().setInstallCommand(kInstallCommandRetry);
  // Kind 0 with the proxy error code: the hand-over depends on the pending retry and the code in
  // the record, not on a progress report.
  REZProgressInfo r = record(0, 10.0f, REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED, true);
  ASSERT_EQ(install().handleStatus(&r), REZ_ANSWER_RETRY);
  ASSERT_NE(r.proxyUser, nullptr);
  ASSERT_NE(r.proxyPassword, nullptr);
  // The bytes at offsets 40 and 48, as the library reads them.
  const char* user = nullptr;
  const char* password = nullptr;
  std::memcpy(&user, reinterpret_cast<const unsigned char*>(&r) + 40, sizeof user);
  std::memcpy(&password, reinterpret_cast<const unsigned char*>(&r) + 48, sizeof password);
  EXPECT_STREQ(user, "proxy user");
  EXPECT_STREQ(password, "s3cret");

  // The context's strings change; what the library holds stays valid and the same.
  context.setProxyCredentials({"someone else", "other", false});
  manager().setInstallCommand(kInstallCommandRetry);
  REZProgressInfo again = record(0, 10.0f, REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED);
  ASSERT_EQ(install().handleStatus(&again), REZ_ANSWER_RETRY);
  // These pointers came from the first record. Reading them after the second hand-over shows that
  // the first copies were neither freed nor overwritten by the new ones.
  EXPECT_STREQ(user, "proxy user");
  EXPECT_STREQ(password, "s3cret");
  EXPECT_STREQ(again.proxyUser, "someone else");

  // Another error's retry hands nothing over.
  manager().setInstallCommand(kInstallCommandRetry);
  REZProgressInfo other = record(0, 10.0f, 207);
  ASSERT_EQ(install().handleStatus(&other), REZ_ANSWER_RETRY);
  EXPECT_EQ(other.proxyUser, nullptr);
  EXPECT_EQ(other.proxyPassword, nullptr);
}

// The rows fit 5 + 0.95 * percent with the fraction dropped: 50 gives 52.5 and shows 52, 99 gives
// 99.05 and shows 99. A value that is not a number ends at the lower bound, 5.
TEST_F(RezStatusCallbackTest, ProgressMapsTheLibraryPercentAfterTheFirstFive) {
  const std::vector<std::pair<float, float>> cases = {
      {0.0f, 5.0f}, {50.0f, 52.0f}, {99.0f, 99.0f}, {100.0f, 100.0f},
      // Out of range or not a number: held to the range.
      {250.0f, 100.0f}, {-3.0f, 5.0f}, {std::nanf(""), 5.0f}};
  for (const auto& [percent, shown] : cases) {
    // A fresh manager for each row, so that a low value is not judged against the progress a
    // higher row left behind.
    destroyManager();
    install_.reset();
    EXPECT_EQ(answer(record(REZ_PROGRESS_REPORT, percent)), REZ_ANSWER_CONTINUE);
    EXPECT_EQ(manager().status().progress, shown) << percent;
    EXPECT_EQ(manager().errorCode(), 0);
  }
}

TEST(RezDataXmlTest, SourcePathIsOneEscapedTextElement) {
  const std::string path = "/Volumes/A & B <1>/\"x\"";
  const std::string xml = RezInstallThread::buildDataXml(path);
  ASSERT_FALSE(xml.empty());
  // The raw text is searched first, because the parsed value alone would not show how the
  // characters were written. Parsing it back must then give the path unchanged, quotes included.
  EXPECT_NE(xml.find("&amp;"), std::string::npos) << xml;
  EXPECT_NE(xml.find("&lt;"), std::string::npos) << xml;
  zevozo::XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(xml)) << xml;
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/data/sourcePath", value));
  EXPECT_EQ(value, path);
  int count = 0;
  // Counts the children of data: markup in the path must not turn into a second element.
  parser.getNodeListForXQuery("/data/*", &count);
  EXPECT_EQ(count, 1) << xml;
}

TEST(RezDataXmlTest, PathsXmlCannotHoldGiveNoDataText) {
  using namespace std::string_literals;
  // The s suffix keeps the length of each text; as a plain C string the second path would end at
  // its zero byte. In order: a byte that is not valid UTF-8 on its own, a zero byte, a control
  // character, and U+FFFF, which XML 1.0 excludes.
  for (const std::string& path :
       {"/Volumes/caf\xe9"s, "/Volumes/a\0b"s, "/Volumes/\x01x"s, "/\xef\xbf\xbf"s}) {
    // PrintToString writes unprintable bytes as escapes, so a failure message stays readable for
    // these paths.
    EXPECT_EQ(RezInstallThread::buildDataXml(path), "") << ::testing::PrintToString(path);
  }
}

}  // namespace
}  // namespace zzapp::testing
