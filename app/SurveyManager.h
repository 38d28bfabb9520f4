#pragma once
// SurveyManager: the installer's survey, as the application core uses it. The
// analytics subsystem implements it; InertServices.h has the stand-in.


namespace zzapp {

class SurveyManager {
 public:
  virtual ~SurveyManager() = default;
  virtual void startSurveyWorkflow() = 0;  // starts fetching the survey when idle
  virtual bool isSurveyComplete() = 0;     // false while the survey is on screen
  virtual void submitSurveyAnswers() = 0;  // posts the answers once
};

}  // namespace zzapp
