/*
 * Takes a questionnaire from fetch to posted answers. startSurveyWorkflow() leaves the idle state
 * and starts the request; completeFetch() then either loads the page or lets handleFetchFailure()
 * show the carousel or an error page. handleSurveyRendered() keeps the latest answers, and
 * submitSurveyAnswers() posts them. The state, answers and start time are shared between threads
 * under mutex_, which is released before the page or the carousel is called.
 */
#include "analytics/InstallerSurvey.h"

#include <utility>

#include "core/ZevozoLog.h"

namespace zzanalytics {

namespace {
constexpr const char* kInstallerSurveyComponent = "SurveyManager";
constexpr const char* kSurveySignals = "UserSignals";

enum SurveyState : int {
  kSurveyIdle = 0,
  kSurveyFetching = 1,
  kSurveyFetchFailed = 2,
  kSurveyOnScreen = 3,
  kSurveySubmitted = 4,
};
}  // namespace

InstallerSurvey::InstallerSurvey(ContentServiceDeps deps,
                                 std::function<zzapp::OnboardingCarouselManager*()> onboarding)
    : deps_(std::move(deps)), onboarding_(std::move(onboarding)) {}

// The connectors go first and wait for running completions.
InstallerSurvey::~InstallerSurvey() = default;

int InstallerSurvey::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// The caller holds mutex_. Locking here would deadlock, since std::mutex is not recursive.
void InstallerSurvey::setStateLocked(int state) {
  AppLog(zevozo::kLogInfo, kInstallerSurveyComponent, "Set Survey State %d : ", state);
  state_ = state;
}

void InstallerSurvey::setSurveyState(int state) {
  std::lock_guard<std::mutex> lock(mutex_);
  setStateLocked(state);
}

bool InstallerSurvey::isSurveyComplete() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Means "nothing on screen to wait for": idle, fetching and failed count as complete too, not
  // just submitted.
  return state_ != kSurveyOnScreen;
}

void InstallerSurvey::loadSurvey(const std::string& envelope) {
  if (zzui::ViewMediatorBase* view = deps_.view ? deps_.view() : nullptr)
    view->sendToView("loadSurvey", envelope);
}

// Takes no lock, so it may be called with mutex_ held, as postAnswersLocked() does. Without an
// ingest wrapper the event is dropped.
void InstallerSurvey::sendEvent(const std::string& subcategory, const std::string& type,
                                const std::string& subtype, const std::string& value,
                                const zzapp::ParamMap& params) {
  if (zzapp::IngestWrapper* ingest = deps_.ingest ? deps_.ingest() : nullptr)
    ingest->sendEvent("", subcategory, type, subtype, value, params);
}

void InstallerSurvey::startSurveyWorkflow() {
  int started = 0;
  int64_t elapsed = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The test and the move to fetching share one lock, so two callers cannot both start a fetch.
    if (state_ != kSurveyIdle) return;
    AppLog(zevozo::kLogInfo, kInstallerSurveyComponent, "Start Survey Workflow");
    setStateLocked(kSurveyFetching);
    const ContentServiceInputs in = deps_.inputs ? deps_.inputs() : ContentServiceInputs();
    inAppInstaller_ = in.inAppInstaller;
    surveyRequest_ = ContentFetchRequest(in, "questionnaire");
    surveyConnector_.setProxyCredentials(in.proxy.userName, in.proxy.password);
    // Taken before the send because the completion subtracts it. completeFetch() needs the same
    // mutex, so it cannot run its first step until this block has finished.
    requestStart_ = ContentNowMs(deps_);
    started = surveyConnector_.SendHTTPRequestAsync(surveyRequest_, this,
                                                    &InstallerSurvey::onSurveyResponse);
    AppLog(zevozo::kLogInfo, kInstallerSurveyComponent, "Fetching survey data from %s",
           surveyRequest_.baseUrl.c_str());
    if (started == 0) return;
    AppLog(zevozo::kLogError, kInstallerSurveyComponent, "HRQ get request Failed: %d", started);
    elapsed = ContentNowMs(deps_) - requestStart_;
  }
  // Called after the block because handleFetchFailure() locks mutex_ itself.
  handleFetchFailure(elapsed, started, "");
}

void InstallerSurvey::onSurveyResponse(int result, zevozo::HTTPHeaderMap* /*headers*/,
                                       std::string* body, void* self) {
  // self is the object passed at the send. A null body becomes "", which completeFetch() treats as
  // a failure even with result 0.
  static_cast<InstallerSurvey*>(self)->completeFetch(result, body ? *body : std::string());
}

void InstallerSurvey::completeFetch(int result, const std::string& body) {
  int64_t elapsed = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    elapsed = ContentNowMs(deps_) - requestStart_;
    if (result == 0 && !body.empty()) {
      AppLog(zevozo::kLogInfo, kInstallerSurveyComponent, "Successfuly fetched survey data");
      // Set before the page gets the questionnaire, so isSurveyComplete() is already false when
      // the page sends its first report.
      setStateLocked(kSurveyOnScreen);
    }
  }
  if (result == 0 && !body.empty()) {
    loadSurvey(ContentDataEnvelope(body));
    sendEvent(kSurveySignals, "api", "request", std::to_string(elapsed), {});
    return;
  }
  AppLog(zevozo::kLogError, kInstallerSurveyComponent, "HRQ get response Failed %d", result);
  if (body.empty()) {
    // An empty body is reported as 709 whatever the result was: result 5 with no body gives
    // sub-code 709, and the 5 appears in the log alone.
    handleFetchFailure(elapsed, 709, "get-request-empty");
  } else {
    handleFetchFailure(elapsed, result, body);
  }
}

void InstallerSurvey::handleFetchFailure(int64_t elapsedMs, int subCode,
                                         const std::string& description) {
  bool inApp = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    setStateLocked(kSurveyFetchFailed);
    inApp = inAppInstaller_;
  }
  // The carousel is asked for just for an in-app installer. If there is none, the page gets the
  // error envelope instead.
  zzapp::OnboardingCarouselManager* onboarding = inApp && onboarding_ ? onboarding_() : nullptr;
  if (onboarding) {
    onboarding->showOnboarding();
  } else {
    loadSurvey(ContentErrorEnvelope());
  }
  sendEvent(kSurveySignals, "api", "request", std::to_string(elapsedMs),
            {{"event.error_code", "709"},
             {"dud.sub_error_code", std::to_string(subCode)},
             {"event.error_type", "roz"},
             {"event.error_desc", description.empty() ? "get-request-failed" : description}});
}

void InstallerSurvey::handleSurveyRendered(const std::string& data) {
  Json::Value message;
  if (!ParsePageMessage(data, message)) return;
  const std::string type = PageMessageText(message, "type");
  const std::string summary = PageMessageText(message, "data");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Overwritten by each report that parses, questions included, so a submit that comes before
    // the summary still sends the latest answers.
    answers_ = summary;
  }
  if (type == "question") {
    sendEvent(PageMessageText(message, "intentCategory"), "render", "preferences", "", {});
  } else if (type == "summary") {
    sendEvent("UserSignals:Summary", "render", "component", summary, {});
    // Needs mutex_ free, hence the closed block above. The summary's render event goes out before
    // the submission.
    submitSurveyAnswers();
  }
}

void InstallerSurvey::handleSurveyAction(const std::string& data) {
  Json::Value message;
  if (!ParsePageMessage(data, message)) return;
  const std::string type = PageMessageText(message, "type");
  const std::string category = PageMessageText(message, "intentCategory");
  // The value goes into the event for "Answered" and "something-else"; skip and back send an empty
  // one. An unknown type sends nothing.
  const std::string value = PageMessageText(message, "data");
  if (type == "Skipped") {
    sendEvent(category, "click", "skip", "", {});
  } else if (type == "Answered") {
    sendEvent(category, "click", "continue", value, {});
  } else if (type == "back") {
    sendEvent(category, "click", "back", "", {});
  } else if (type == "something-else") {
    sendEvent(category, "click", "something-else", value, {});
  }
}

void InstallerSurvey::submitSurveyAnswers() {
  std::string answers;
  std::string errors;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == kSurveySubmitted) return;
    // Marked submitted before the answers are parsed or posted, so a failure is final and a later
    // call returns at the check above.
    setStateLocked(kSurveySubmitted);
    answers = answers_;
    Json::Value parsed;
    if (ParseContentJson(answers, parsed, &errors)) {
      postAnswersLocked(answers);
      return;
    }
  }
  // Reached when the answers do not parse as JSON. The raw text goes along in "dud.params", so the
  // event shows what was rejected.
  sendEvent(kSurveySignals, "api", "response", "",
            {{"event.error_code", "712"},
             {"event.error_type", "roz"},
             {"event.error_desc", errors},
             {"dud.params", answers.empty() ? "userAnswer-empty" : answers}});
}

// Runs with mutex_ held by submitSurveyAnswers(). Empty answers make no request and no event.
void InstallerSurvey::postAnswersLocked(const std::string& answers) {
  if (answers.empty()) return;
  const ContentServiceInputs in = deps_.inputs ? deps_.inputs() : ContentServiceInputs();
  // Kept in a member because completePost() reads the body back for its error event.
  answersRequest_ = ContentAnswersRequest(in, answers);
  answersConnector_.setProxyCredentials(in.proxy.userName, in.proxy.password);
  requestStart_ = ContentNowMs(deps_);
  const int started = answersConnector_.SendHTTPRequestAsync(answersRequest_, this,
                                                             &InstallerSurvey::onAnswersPosted);
  // 0 means the request is under way and completePost() reports the outcome; another code is
  // reported right here.
  if (started == 0) return;
  AppLog(zevozo::kLogError, kInstallerSurveyComponent, "HRQ Post request Failed with error code %d",
         started);
  sendEvent(kSurveySignals, "api", "response", std::to_string(ContentNowMs(deps_) - requestStart_),
            {{"event.error_code", "709"},
             {"dud.sub_error_code", std::to_string(started)},
             {"event.error_type", "roz"},
             {"event.error_desc", "post-response-failed"}});
}

void InstallerSurvey::onAnswersPosted(int result, zevozo::HTTPHeaderMap* /*headers*/,
                                      std::string* body, void* self) {
  static_cast<InstallerSurvey*>(self)->completePost(result, body ? *body : std::string());
}

void InstallerSurvey::completePost(int result, const std::string& body) {
  int64_t elapsed = 0;
  std::string answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a start at 1000 ms and a completion at 1250 ms the event value is "250".
    elapsed = ContentNowMs(deps_) - requestStart_;
    answers = answersRequest_.body;
  }
  zzapp::ParamMap params;
  if (result != 0) {
    AppLog(zevozo::kLogError, kInstallerSurveyComponent,
           "HRQ Post response Failed with error code %d", result);
    params = {{"event.error_code", "709"},
              {"dud.sub_error_code", std::to_string(result)},
              {"event.error_type", "roz"},
              {"event.error_desc", body},
              {"dud.params", answers.empty() ? "userAnswer-empty" : answers}};
  }
  // Success and failure send the same event; on success params is empty, so the error fields are
  // what tells them apart.
  sendEvent(kSurveySignals, "api", "response", std::to_string(elapsed), params);
}

}  // namespace zzanalytics
