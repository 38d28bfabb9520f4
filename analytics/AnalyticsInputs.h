#pragma once
// What the installer's analytics facades read from the rest of the installer
// when they build an event: the application context, its configuration, the
// workflow manager, the view flags and the signed-in user's profile. The
// facades take a source of these (ContextAnalyticsInputs in the installer,
// fixed values in tests) and read it afresh for every event.

#include <cstdint>
#include <functional>
#include <string>

#include "app/ports/UserProfilePort.h"

namespace zzanalytics {

struct AnalyticsInputs {
  // Application context
  std::string locale;
  std::string sessionId;            // "zovSessionID"
  std::string workflowId;           // --workflowId, "" when not given
  std::string installerWorkflowId;  // --zovInstallerWorkflowID, "" when not given
  std::string edtWorkflow;          // "true" / "false"
  std::string versionBeingInstalled;
  bool silent = false;
  bool stub = false;
  int64_t screenStartTime = 0;  // seconds since the epoch
  // Configuration
  std::string prodCode;
  std::string productName;
  std::string visitorGuid;
  std::string component;
  std::string campaignId;
  std::string variationId;
  std::string contextComName;
  std::string contextSvcName;
  std::string contextParamsValue;  // "context_params"
  std::string contextParams;       // "contextParams"
  std::string referrer;            // context parameter "zadarizizo-referrer"
  bool stageEnvironment = false;
  std::string contextGuid;
  std::string contextGuidCreated;  // "true" / "false"
  // Workflow manager
  int screen = 0;
  std::string screenName;  // "" when the screen has no name
  std::string stateName;
  std::string errorCodeText;
  std::string errorDetails;
  std::string errorParam;
  int minutesLeftMin = 0;
  int minutesLeftMax = 0;
  int progressPercent = 0;
  bool installHelper = true;
  // View mediator
  bool webSSO = false;
  bool socialSignIn = false;
  // Signed-in user
  zzapp::UserProfileFields profile;
};

using AnalyticsInputSource = std::function<AnalyticsInputs()>;

// The installer's own values (ApplicationContext and what it owns); empty
// values where the context or an owned object does not exist.
AnalyticsInputs ContextAnalyticsInputs();

// The screens of the workflow manager that the facades tell apart.
enum AnalyticsScreen : int {
  kNoScreen = 0,
  kSpinnerBeforeWelcomeScreen = 1,
  kWelcomeScreen = 2,
  kSpinnerAfterWebSSOPollingScreen = 9,
  kSurveyScreen = 10,
  kSpinnerAfterSurveyScreen = 11,
  kGdprScreen = 12,
  kMainScreen = 13,
  kLaunchScreen = 14,
  kElevationPermissionsScreen = 15,
};

}  // namespace zzanalytics
