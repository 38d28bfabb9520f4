#pragma once
// InstallerSurvey: the main screen's survey. It fetches the questionnaire for
// the product from the content service and hands it to the page, turns the
// page's reports into ingest events (subcategory "UserSignals" and the
// questions' own intent categories) and posts the user's answers back once.
//
// States: 0 idle, 1 fetching, 2 fetch failed, 3 on screen, 4 answers
// submitted (or the page reported every question answered). No retries.
//
// Threads: the fetch starts on the workflow thread, the page handlers and
// submitSurveyAnswers run on the main thread (and once on the workflow thread
// at termination), the completions on the connectors' workers. One lock covers
// each test-and-act step, so the answers go out at most once whichever of the
// summary, "openZOR" and termination comes first. The destructor waits for
// running requests (their completions included) before anything else goes.
// Log component "SurveyManager".

#include <cstdint>
#include <mutex>
#include <string>

#include "analytics/ContentService.h"
#include "app/ports/OnboardingCarouselManagerPort.h"
#include "app/ports/SurveyManagerPort.h"
#include "core/HTTPConnector.h"

namespace zzanalytics {

class InstallerSurvey : public zzapp::SurveyManager {
 public:
  // onboarding: the carousel shown instead when an in-app installer's fetch
  // fails; may return null (no carousel).
  InstallerSurvey(ContentServiceDeps deps,
                  std::function<zzapp::OnboardingCarouselManager*()> onboarding);
  ~InstallerSurvey() override;

  void startSurveyWorkflow() override;
  bool isSurveyComplete() override;
  void submitSurveyAnswers() override;
  void handleSurveyRendered(const std::string& data) override;
  void handleSurveyAction(const std::string& data) override;
  void setSurveyState(int state) override;

  int state() const;

 private:
  static void onSurveyResponse(int result, zevozo::HTTPHeaderMap* headers, std::string* body,
                               void* self);
  static void onAnswersPosted(int result, zevozo::HTTPHeaderMap* headers, std::string* body,
                              void* self);
  void completeFetch(int result, const std::string& body);
  void completePost(int result, const std::string& body);
  void handleFetchFailure(int64_t elapsedMs, int subCode, const std::string& description);
  void postAnswersLocked(const std::string& answers);
  void setStateLocked(int state);
  void loadSurvey(const std::string& envelope);
  void sendEvent(const std::string& subcategory, const std::string& type,
                 const std::string& subtype, const std::string& value,
                 const zzapp::ParamMap& params);

  ContentServiceDeps deps_;
  std::function<zzapp::OnboardingCarouselManager*()> onboarding_;
  mutable std::mutex mutex_;  // everything below except the connectors
  zevozo::HTTPConnectorRequest surveyRequest_;
  zevozo::HTTPConnectorRequest answersRequest_;
  int64_t requestStart_ = 0;
  int state_ = 0;
  std::string answers_;
  bool inAppInstaller_ = false;  // read when the fetch starts
  // Last: destroyed (and their workers joined) before the members they reach.
  zevozo::HTTPConnector answersConnector_;
  zevozo::HTTPConnector surveyConnector_;
};

}  // namespace zzanalytics
