/*
 * Loads one set of onboarding content in the background and delivers it to the page once,
 * whichever comes first, the page's request or the answer. Either entry point may start the fetch;
 * fetchLocked sends the request and completeFetch turns the outcome into an envelope in data_. The
 * flag wanted_ joins the two sides: showOnboarding sets it while there is nothing to deliver, and
 * the end of the fetch reads it to decide whether to deliver at once. Methods ending in Locked
 * need mutex_ held by their caller. Page reports go from parsed JSON straight to sendEvent and
 * leave the state alone.
 */
#include "analytics/OnboardingCarousel.h"

#include <utility>

#include "core/ZevozoLog.h"

namespace zzanalytics {

namespace {
constexpr const char* kOnboardingCarouselComponent = "OnboardingCarouselManager";
constexpr const char* kOnboardingSubcategory = "Onboarding";

// In states 2 and 3 alike data_ holds an envelope waiting for the page, an error envelope in 2 and
// the content in 3, so showOnboarding treats them the same.
enum OnboardingState : int {
  kOnboardingIdle = 0,
  kOnboardingFetching = 1,
  kOnboardingFetchFailed = 2,
  kOnboardingFetched = 3,
  kOnboardingHandedOver = 4,
};
}  // namespace

OnboardingCarousel::OnboardingCarousel(ContentServiceDeps deps) : deps_(std::move(deps)) {
  AppLog(zevozo::kLogInfo, kOnboardingCarouselComponent, "OnboardingWorkflow initialized");
}

// connector_ goes first and waits for a running completion.
OnboardingCarousel::~OnboardingCarousel() = default;

int OnboardingCarousel::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void OnboardingCarousel::setStateLocked(int state) {
  AppLog(zevozo::kLogInfo, kOnboardingCarouselComponent, "Onboarding state set %d", state);
  state_ = state;
}

// Needs data_ filled beforehand. It runs with mutex_ held, and that mutex is not recursive, so a
// view that called state() or showOnboarding() from inside sendToView on this thread would
// deadlock.
void OnboardingCarousel::handToPageLocked() {
  setStateLocked(kOnboardingHandedOver);
  if (zzui::ViewMediatorBase* view = deps_.view ? deps_.view() : nullptr)
    view->sendToView("loadOnboarding", data_);
}

void OnboardingCarousel::startOnboardingWorkflow() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The page may have asked first and begun the fetch through showOnboarding; a second request is
  // not started then.
  if (state_ != kOnboardingIdle) return;
  fetchLocked(lock);
}

void OnboardingCarousel::showOnboarding() {
  std::unique_lock<std::mutex> lock(mutex_);
  switch (state_) {
    case kOnboardingFetchFailed:
    case kOnboardingFetched:
      handToPageLocked();
      return;
    case kOnboardingHandedOver:
      return;
    default:
      break;
  }
  wanted_ = true;
  if (zzui::ViewMediatorBase* view = deps_.view ? deps_.view() : nullptr)
    view->sendToView("showOnboardingSpinner", "");
  // In state 1 the running fetch will find wanted_ set and deliver by itself; only the idle state
  // needs a request from here.
  if (state_ == kOnboardingIdle) fetchLocked(lock);
}

// The unused lock parameter makes each caller show that it holds a lock.
void OnboardingCarousel::fetchLocked(std::unique_lock<std::mutex>& /*held*/) {
  setStateLocked(kOnboardingFetching);
  const ContentServiceInputs in = deps_.inputs ? deps_.inputs() : ContentServiceInputs();
  request_ = ContentFetchRequest(in, "onboarding");
  connector_.setProxyCredentials(in.proxy.userName, in.proxy.password);
  fetchStart_ = ContentNowMs(deps_);
  AppLog(zevozo::kLogInfo, kOnboardingCarouselComponent, "Fetching onboarding data from %s",
         request_.baseUrl.c_str());
  // The lock is still held, so an answer that arrives on the worker at once waits in completeFetch
  // until the caller lets go.
  const int started =
      connector_.SendHTTPRequestAsync(request_, this, &OnboardingCarousel::onResponse);
  if (started == 0) return;
  AppLog(zevozo::kLogError, kOnboardingCarouselComponent,
         "Onboarding Carousel get request Failed: %d", started);
  sendFailureEvent(ContentNowMs(deps_) - fetchStart_, started, "request-failed");
  // The envelope goes in before the state changes hands below, since handToPageLocked sends
  // whatever data_ holds.
  data_ = ContentErrorEnvelope();
  if (wanted_) {
    handToPageLocked();
  } else {
    setStateLocked(kOnboardingFetchFailed);
  }
}

void OnboardingCarousel::onResponse(int result, zevozo::HTTPHeaderMap* /*headers*/,
                                    std::string* body, void* self) {
  static_cast<OnboardingCarousel*>(self)->completeFetch(result, body ? *body : std::string());
}

void OnboardingCarousel::completeFetch(int result, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t elapsed = ContentNowMs(deps_) - fetchStart_;
  // Success needs both a zero result and a body. Result 0 with an empty body is reported as a
  // failure with sub-error "0" and the description "response-empty".
  if (result == 0 && !body.empty()) {
    AppLog(zevozo::kLogInfo, kOnboardingCarouselComponent, "Successfuly fetched onboarding data");
    sendEvent("", "api", "response", std::to_string(elapsed), {});
    setStateLocked(kOnboardingFetched);
    data_ = ContentDataEnvelope(body);
  } else {
    AppLog(zevozo::kLogError, kOnboardingCarouselComponent,
           "Onboarding Carousel get response Failed %d", result);
    sendFailureEvent(elapsed, result, body.empty() ? "response-empty" : body);
    setStateLocked(kOnboardingFetchFailed);
    data_ = ContentErrorEnvelope();
  }
  // Tested after both branches, so a waiting page gets the error envelope too; the state then
  // passes through 2 or 3 to 4 under one lock.
  if (wanted_) handToPageLocked();
}

void OnboardingCarousel::sendFailureEvent(int64_t elapsedMs, int result,
                                          const std::string& description) {
  sendEvent("", "api", "response", std::to_string(elapsedMs),
            {{"event.error_code", "710"},
             {"dud.sub_error_code", std::to_string(result)},
             {"event.error_type", "roz"},
             {"event.error_desc", description}});
}

// Takes no lock, which lets completeFetch call it with mutex_ held and the page handlers call it
// without. With no ingest wrapper the event is dropped.
void OnboardingCarousel::sendEvent(const std::string& contextGuid, const std::string& type,
                                   const std::string& subtype, const std::string& value,
                                   const zzapp::ParamMap& params) {
  if (zzapp::IngestWrapper* ingest = deps_.ingest ? deps_.ingest() : nullptr)
    ingest->sendEvent(contextGuid, kOnboardingSubcategory, type, subtype, value, params);
}

void OnboardingCarousel::handleOnboardingRendered(const std::string& data) {
  Json::Value message;
  if (!ParsePageMessage(data, message)) return;
  const std::string type = PageMessageText(message, "type");
  if (type == "screen") {
    sendEvent("", "render", "screen", "",
              {{"ui.view_type", PageMessageText(message, "view_type")}});
  } else if (type == "card") {
    zzapp::ParamMap params{{"ui.sequence", PageMessageText(message, "sequence")}};
    const std::pair<const char*, const char*> kErrorKeys[] = {{"errorCode", "event.error_code"},
                                                              {"errorType", "event.error_type"},
                                                              {"errorDesc", "event.error_desc"}};
    // Empty error texts are left out, so a card shown without an error carries just its sequence.
    for (const auto& [key, param] : kErrorKeys) {
      const std::string text = PageMessageText(message, key);
      if (!text.empty()) params[param] = text;
    }
    sendEvent("", "render", "card", PageMessageText(message, "value"), params);
  }
}

// Unlike the rendered reports, the type and subtype come from the page's message unchanged.
void OnboardingCarousel::handleOnboardingAction(const std::string& data) {
  Json::Value message;
  if (!ParsePageMessage(data, message)) return;
  sendEvent(PageMessageText(message, "context_guid"), PageMessageText(message, "type"),
            PageMessageText(message, "subType"), PageMessageText(message, "value"),
            {{"ui.sequence", PageMessageText(message, "sequence")},
             {"event.count", PageMessageText(message, "count")}});
}

}  // namespace zzanalytics
