#pragma once
// WelcomeStates: the workflow states from the welcome screen to the main
// screen, in the parent (a root run that is not a child runs them itself):
// greet the user (and have the elevated child started), sign in, show the
// privacy notice when needed, switch to the main screen and hand the
// workflow to the child. Log component "WorkflowManager".
//
// Every handler runs on the workflow thread with the WorkflowManager.
// SHOW_MAIN_SCREEN runs again on every pass while the child connects (a
// 500 ms pause per pass). Sign-in runs against the context's UserProfile.
//
// The privacy preferences live in "Zaruz/PII/com.zaruz.pii.prefs" of the
// console user's Application Support folder: <prefs> with one <property
// key=".."> per value. Reading never follows a link at that path (it counts
// as "not shown"); a folder there is deleted; writing replaces whatever is
// there with a new file (FileUtils::writeStringToFile, link check on).

#include <string>

namespace zzapp {

class WorkflowManager;

class WelcomeStates {
 public:
  WelcomeStates() = delete;

  static void registerHandlers(WorkflowManager& manager);

  static void showWelcomeScreen(WorkflowManager& manager);
  static void startSigninWorkflow(WorkflowManager& manager);
  static void signinComplete(WorkflowManager& manager);
  static void showGdprScreen(WorkflowManager& manager);
  static void gdprScreenShown(WorkflowManager& manager);
  static void showMainScreen(WorkflowManager& manager);

  // "" when the Application Support folder is unknown.
  static std::string privacyPreferencesPath(WorkflowManager& manager);
  static bool isPrivacyNoticeShown(WorkflowManager& manager);
  // False (logged) when the file could not be written.
  static bool savePrivacyPreferences(WorkflowManager& manager);
};

}  // namespace zzapp
