#pragma once
// The codes the workflow state machine runs on: workflow states, the screens
// the view is on, and the UI actions the view hands to the workflow thread.
//
// A state code keeps the state number in its high byte and kind bits in its
// low byte. The kind bits say where the state runs: parent-only states never
// run in the elevated child, root-only states run only in a process with
// administrator rights (the parent waits while the child runs them), and in a
// waiting state no handler runs at all (another thread or the view moves on).

#include <cstdint>

namespace zzapp {

enum WorkflowStateKind : int32_t {
  kStateParentOnly = 1,
  kStateRootOnly = 2,
  kStateWaiting = 4,
};

enum WorkflowState : int32_t {
  STATE_NONE = 0x0000,
  ACQUIRE_LOCKS = 0x0101,
  CHECK_GENERAL_SYSTEM_REQUIREMENTS = 0x0201,
  CHECK_FOR_PROXY = 0x0301,
  CHECK_FOR_NETWORK = 0x0401,
  CHECK_FOR_PLATFORM_COMPATIBILITY = 0x0501,
  CHECK_PRODUCT_SYSTEM_REQUIREMENTS = 0x0601,
  SHOW_WELCOME_SCREEN = 0x0701,
  SHOWING_WELCOME_SCREEN = 0x0805,
  START_SIGNIN_WORKFLOW = 0x0901,
  SHOWING_SIGNIN_SCREEN = 0x0A05,
  SHOWING_TYPE3_SIGNIN_SCREEN = 0x0B05,
  SIGNIN_COMPLETE = 0x0C01,
  SHOW_GDPR_SCREEN = 0x0D01,
  SHOWING_GDPR_SCREEN = 0x0E05,
  GDPR_SCREEN_SHOWN = 0x0F01,
  SHOW_MAIN_SCREEN = 0x1201,
  DOWNLOAD_RUV_APPLICATION_XML = 0x1302,
  DOWNLOAD_AND_LOAD_REZ = 0x1402,
  DOWNLOADING_REZ = 0x1506,
  INSTALL_RUV = 0x1602,
  INSTALLING_RUV = 0x1706,
  POST_RUV_INSTALL_ADMIN = 0x1802,
  POST_RUV_INSTALL_PARENT = 0x1901,
  LAUNCH_ZUD = 0x1A01,
  INSTALL_ASYNC_PRODUCT = 0x1B01,
  INSTALLING_ASYNC_PRODUCT = 0x1C05,
  INSTALL_PRODUCT = 0x1D01,
  INSTALLING_PRODUCT = 0x1E05,
  POST_PRODUCT_INSTALL = 0x1F01,
  WAITING_TO_LAUNCH_ZOR = 0x2004,
  LAUNCH_ZOR = 0x2101,
  PRODUCT_INSTALL_ERROR = 0x2205,
  LAUNCH_ALREADY_INSTALLED_PRODUCT = 0x2301,
  FATAL_ERROR_STATE = 0x2400,
  TERMINATE_ZOV = 0x2500,
};

enum WorkflowScreen : int32_t {
  NO_SCREEN = 0,
  SPINNER_BEFORE_WELCOME_SCREEN = 1,
  WELCOME_SCREEN = 2,
  SPINNER_BETWEEN_WELCOME_VORIRO = 3,
  VORIRO_SCREEN = 4,
  SPINNER_BEFORE_VORIRO_TYPE3 = 5,
  SPINNER_AFTER_VORIRO_TYPE3 = 6,
  SPINNER_AFTER_VORIRO_SCREEN = 7,
  SPINNER_BEFORE_WEBSSO_POLLING_SCREEN = 8,
  SPINNER_AFTER_WEBSSO_POLLING_SCREEN = 9,
  SURVEY_SCREEN = 10,
  SPINNER_AFTER_SURVEY_SCREEN = 11,
  GDPR_SCREEN = 12,
  MAIN_SCREEN = 13,
  LAUNCH_SCREEN = 14,
  ELEVATION_PERMISSIONS_SCREEN = 15,
};

// The pending UI action (field uiAction of the status record). 2 is unused;
// any value not listed is cleared without effect.
enum WorkflowUIAction : int32_t {
  kUIActionNone = 0,
  kUIActionProxyCredentialsEntered = 1,
  kUIActionRetry = 3,
  kUIActionCancel = 4,
  kUIActionQuitWithLogCollection = 5,
  kUIActionQuit = 6,
  kUIActionContinue = 7,
  kUIActionWaitForUser = 8,
};

// The spinner variants of the view's showSpinnerScreen.
enum SpinnerType : int32_t {
  kSpinnerPlain = 0,
  kSpinnerReconnect = 1,
  kSpinnerResume = 2,
  kSpinnerQuitting = 3,
};

// The error code of a run the user quit.
constexpr int32_t kErrorUserQuit = 215;

inline bool IsParentOnlyState(int32_t state) { return (state & kStateParentOnly) != 0; }
inline bool IsRootOnlyState(int32_t state) { return (state & kStateRootOnly) != 0; }
inline bool IsWaitingState(int32_t state) { return (state & kStateWaiting) != 0; }

}  // namespace zzapp
