#pragma once
// SurveyManager: the installer's survey, as the application core uses it. The
// analytics subsystem implements it; InertServices.h has the stand-in.

#include <string>

namespace zzapp {

// The survey state the page reports when every question is answered.
constexpr int kSurveyStateAllAnswered = 4;

class SurveyManager {
 public:
  virtual ~SurveyManager() = default;
  virtual void startSurveyWorkflow() = 0;  // starts fetching the survey when idle
  virtual bool isSurveyComplete() = 0;     // false while the survey is on screen
  virtual void submitSurveyAnswers() = 0;  // posts the answers once
  // The page's survey messages ("surveyRendered", "surveyAction"), their
  // data text as the page sent it.
  virtual void handleSurveyRendered(const std::string& data) = 0;
  virtual void handleSurveyAction(const std::string& data) = 0;
  // The survey's progress; kSurveyStateAllAnswered once every question is
  // answered.
  virtual void setSurveyState(int state) = 0;
};

}  // namespace zzapp
