/*
 * Stands in for two analytics facades and three engagement services by turning most calls into a
 * text entry, the method name with its arguments in brackets, in a RecordingCalls log. The facades
 * are reached through singletons, so install() resets the singleton, registers a factory that
 * captures a new shared log, and returns that log to the test. A fake comes into being when the
 * factory runs, and from then on it writes to the log the test holds. The service fakes own their
 * log by value instead. Answers come from public fields that a test sets, and some calls only
 * change or read such fields without leaving an entry.
 */
#pragma once
// Recording analytics facades and engagement services. Installing a fake
// facade into its singleton: FakeZozovWrapper::install() returns the fake the
// singleton will hand out; uninstall with ZozovWrapper::resetForTesting().

#include <memory>
#include <string>

#include "app/IngestWrapper.h"
#include "app/ports/LctWorkflowHandlerPort.h"
#include "app/ports/OnboardingCarouselManagerPort.h"
#include "app/ports/SurveyManagerPort.h"
#include "app/ZozovWrapper.h"
#include "app/tests/support/RecordingCalls.h"

namespace zzapp::testing {

// Built directly, as a member or a local, it writes to its own log; built through install(), it
// has that log swapped for the one the test holds.
class FakeZozovWrapper : public ZozovWrapper {
 public:
  // Shared so that tests can read the calls after the singleton dropped it.
  std::shared_ptr<RecordingCalls> calls = std::make_shared<RecordingCalls>();
  // Latches for sendCarouselLoadEvent(): each turns true on the first call for its side, and no
  // method here clears it, so a test that reuses the object must do so itself.
  bool carouselStartSent = false;
  bool carouselEndSent = false;

  // Makes the singleton create a FakeZozovWrapper that records into `calls`.
  static std::shared_ptr<RecordingCalls> install() {
    // Made before any fake exists, so the caller already holds the log while the singleton is
    // still empty.
    auto calls = std::make_shared<RecordingCalls>();
    // Must come before setFactory(): resetForTesting() is also how a fake is uninstalled, so the
    // other order would undo the installation.
    ZozovWrapper::resetForTesting();
    // The pointer is captured by value, so the factory keeps the log alive, and if it runs more
    // than once each fake continues the same log.
    ZozovWrapper::setFactory([calls] {
      auto fake = std::make_unique<FakeZozovWrapper>();
      // Replaces the log the fake made for itself; an entry recorded before this step would be
      // lost with the old one.
      fake->calls = calls;
      // Named as a pointer to the base, so that the lambda's return type is the facade's and not
      // the fake's.
      return std::unique_ptr<ZozovWrapper>(std::move(fake));
    });
    return calls;
  }

  void flushAndShutdown() override { calls->record("flushAndShutdown"); }
  void sendServiceEvent(const std::string& name) override {
    calls->record("sendServiceEvent(" + name + ")");
  }
  void sendServiceEventWithParams(const std::string& name, ParamMap& params) override {
    // Joined before the map is changed below, so the entry shows the parameters as the caller
    // passed them.
    calls->record("sendServiceEventWithParams(" + name + "," + joinParams(params) + ")");
    // Changes the caller's map: an earlier eventType is overwritten, and a second call with the
    // same map passes this key to joinParams as well.
    params["eventType"] = name;
  }
  void sendDownloadStartEvent() override { calls->record("sendDownloadStartEvent"); }
  // The progress argument is left out of the entry, so a test sees that the event was sent but not
  // with which figures.
  void sendDownloadEndEvent(const REZProgressInfo&) override {
    calls->record("sendDownloadEndEvent");
  }
  // The flag is spelled out as the last item: "A", "B" and true give
  // sendDownloadFatalErrorEvent(A,B,cancelled), while false ends in failed. The progress argument
  // is not logged.
  void sendDownloadFatalErrorEvent(const std::string& codeName, const std::string& subCodeName,
                                   bool cancelled, const REZProgressInfo&) override {
    calls->record("sendDownloadFatalErrorEvent(" + codeName + "," + subCodeName + "," +
                  (cancelled ? "cancelled" : "failed") + ")");
  }
  void sendInstallStartEvent() override { calls->record("sendInstallStartEvent"); }
  void sendInstallEndEvent() override { calls->record("sendInstallEndEvent"); }
  void sendInstallFatalErrorEvent(const std::string& text) override {
    calls->record("sendInstallFatalErrorEvent(" + text + ")");
  }
  void sendDownloadRetryEvent(const std::string& errorName) override {
    calls->record("sendDownloadRetryEvent(" + errorName + ")");
  }
  void sendQuitClickedEvent() override { calls->record("sendQuitClickedEvent"); }
  // Logs each call but answers true only once for each side: start, start, end returns true,
  // false, true and leaves three entries.
  bool sendCarouselLoadEvent(bool start) override {
    calls->record(std::string("sendCarouselLoadEvent(") + (start ? "start" : "end") + ")");
    // A reference, so that the assignment below sets the member; a copy would let each repeat
    // count as the first.
    bool& sent = start ? carouselStartSent : carouselEndSent;
    if (sent) return false;
    sent = true;
    return true;
  }
  void sendDataCollectionConsentEvent(const ParamMap& params, bool alreadyAccepted) override {
    calls->record("sendDataCollectionConsentEvent(" + joinParams(params) + "," +
                  (alreadyAccepted ? "accepted" : "new") + ")");
  }
  void sendProxyModeEvent() override { calls->record("sendProxyModeEvent"); }
  // Logs the call without the credentials, so the log proves that a pair was handed over but not
  // which one.
  void setProxyCredentials(const std::string&, const std::string&) override {
    calls->record("setProxyCredentials");
  }
  void setInstallType(const std::string& v) override { calls->record("setInstallType(" + v + ")"); }
  void setInstalledVersion(const std::string& v) override {
    calls->record("setInstalledVersion(" + v + ")");
  }
  void setUserGuid(const std::string& v) override { calls->record("setUserGuid(" + v + ")"); }
  void setCountryCode(const std::string& v) override { calls->record("setCountryCode(" + v + ")"); }
  void setInstallResult(const std::string& v) override {
    calls->record("setInstallResult(" + v + ")");
  }
  // The name of a code is its number as text, so 7 becomes "7" and a test can predict it. Neither
  // lookup is logged.
  std::string getREZStatusName(int code) override { return std::to_string(code); }
  std::string getDownloadErrorName(int code) override { return std::to_string(code); }
};

// Events and most setters are logged, but the update, download and install flags are only stored,
// and the add...Params() calls only fill the caller's map. Tests check those through the fields or
// the map, not through the log.
class FakeIngestWrapper : public IngestWrapper {
 public:
  std::shared_ptr<RecordingCalls> calls = std::make_shared<RecordingCalls>();
  bool update = false;
  bool downloadStarted = false;
  bool installStarted = false;
  // Returned by getSubcategory() as it stands; it does not follow the update flag, which affects
  // getInstallSubcategory() alone.
  std::string subcategory = "VORIRO";
  // What addProgressParams / addErrorParams / addPageParams put in.
  ParamMap progressParams;
  ParamMap errorParams;
  ParamMap pageParams;

  // Works like FakeZozovWrapper::install(), but with its own singleton and its own log, so the
  // order of calls between the two facades cannot be read from the logs.
  static std::shared_ptr<RecordingCalls> install() {
    auto calls = std::make_shared<RecordingCalls>();
    IngestWrapper::resetForTesting();
    IngestWrapper::setFactory([calls] {
      auto fake = std::make_unique<FakeIngestWrapper>();
      fake->calls = calls;
      return std::unique_ptr<IngestWrapper>(std::move(fake));
    });
    return calls;
  }

  void initialize(bool offline) override {
    calls->record(std::string("initialize(") + (offline ? "offline" : "online") + ")");
  }
  void flushAndShutdown() override { calls->record("flushAndShutdown"); }
  // Items follow the order of the parameters, and an empty one still keeps its comma: "c", "s",
  // "t", "u" and an empty value start the entry with sendEvent(c,s,t,u,, before the joined
  // parameters.
  int sendEvent(const std::string& contextGuid, const std::string& subcategory,
                const std::string& type, const std::string& subtype, const std::string& value,
                const ParamMap& params) override {
    calls->record("sendEvent(" + contextGuid + "," + subcategory + "," + type + "," + subtype +
                  "," + value + "," + joinParams(params) + ")");
    return 0;
  }
  // There is no type argument here, unlike in sendEvent(). The main code stands before the error
  // type and the sub code after the description, both in decimal.
  int sendErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                     const std::string& subtype, int errorCode, const std::string& errorType,
                     const std::string& description, int subErrorCode,
                     const ParamMap& params) override {
    calls->record("sendErrorEvent(" + contextGuid + "," + subcategory + "," + subtype + "," +
                  std::to_string(errorCode) + "," + errorType + "," + description + "," +
                  std::to_string(subErrorCode) + "," + joinParams(params) + ")");
    return 0;
  }
  void sendQuitClickedEvent() override { calls->record("sendQuitClickedEvent"); }
  // Decided anew on each call, so a setUpdateFlag() between two calls changes the answer.
  std::string getInstallSubcategory() override { return update ? "DUD Update" : "DUD Install"; }
  // Empties the output so that text from an earlier use is not taken for a result; the parameter
  // map is left untouched.
  void addREZStatusData(const std::string& statusXml, ParamMap&, std::string& out) override {
    calls->record("addREZStatusData(" + statusXml + ")");
    out.clear();
  }
  std::string getSubcategory() override { return subcategory; }
  void addProgressParams(ParamMap& params) override { merge(progressParams, params); }
  void addErrorParams(ParamMap& params) override { merge(errorParams, params); }
  void addPageParams(ParamMap& params) override { merge(pageParams, params); }
  void setUserGuid(const std::string& v) override { calls->record("setUserGuid(" + v + ")"); }
  void setUserServiceCode(const std::string& v) override {
    calls->record("setUserServiceCode(" + v + ")");
  }
  void setUserServiceLevel(const std::string& v) override {
    calls->record("setUserServiceLevel(" + v + ")");
  }
  void setCountryCode(const std::string& v) override { calls->record("setCountryCode(" + v + ")"); }
  void setProxyCredentials(const std::string&, const std::string&) override {
    calls->record("setProxyCredentials");
  }
  void setUpdateFlag(bool v) override { update = v; }
  void setInstalledVersion(const std::string& v) override {
    calls->record("setInstalledVersion(" + v + ")");
  }
  void setDownloadStarted(bool v) override { downloadStarted = v; }
  bool isDownloadStarted() override { return downloadStarted; }
  void setInstallStarted(bool v) override { installStarted = v; }
  bool isInstallStarted() override { return installStarted; }

 private:
  // Keys in both maps take the value from the fake, and the caller's other keys stay: {a=1} merged
  // into {a=0, b=2} gives {a=1, b=2}. An empty source changes nothing.
  static void merge(const ParamMap& from, ParamMap& into) {
    for (const auto& [name, value] : from) into[name] = value;
  }
};

class FakeSurveyManager : public SurveyManager {
 public:
  RecordingCalls calls;
  // Starts as true, so the survey counts as done unless a test says otherwise; submitting answers
  // or setting a state does not change it.
  bool complete = true;
  void startSurveyWorkflow() override { calls.record("startSurveyWorkflow"); }
  // The question is logged too, so code that polls adds one entry for each poll.
  bool isSurveyComplete() override {
    calls.record("isSurveyComplete");
    return complete;
  }
  void submitSurveyAnswers() override { calls.record("submitSurveyAnswers"); }
  void handleSurveyRendered(const std::string& data) override {
    calls.record("handleSurveyRendered(" + data + ")");
  }
  void handleSurveyAction(const std::string& data) override {
    calls.record("handleSurveyAction(" + data + ")");
  }
  void setSurveyState(int state) override {
    calls.record("setSurveyState(" + std::to_string(state) + ")");
  }
};

// Logs only and keeps no state. The data goes into the entry as it is, so commas or brackets
// inside it are not escaped.
class FakeOnboardingCarouselManager : public OnboardingCarouselManager {
 public:
  RecordingCalls calls;
  void startOnboardingWorkflow() override { calls.record("startOnboardingWorkflow"); }
  void showOnboarding() override { calls.record("showOnboarding"); }
  void handleOnboardingRendered(const std::string& data) override {
    calls.record("handleOnboardingRendered(" + data + ")");
  }
  void handleOnboardingAction(const std::string& data) override {
    calls.record("handleOnboardingAction(" + data + ")");
  }
};

class FakeLctWorkflowHandler : public LctWorkflowHandler {
 public:
  RecordingCalls calls;
  // The string is logged whole, even if it holds several codes.
  void startLctWorkflow(const std::string& codes) override {
    calls.record("startLctWorkflow(" + codes + ")");
  }
};

}  // namespace zzapp::testing
