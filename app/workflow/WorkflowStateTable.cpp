/*
 * Gives workflow states and screens readable names and tells whether a state code is known. One
 * list of rows feeds both the list of states and the map of state names, so the two cannot drift
 * apart; the screens have a map of their own. Each table is built on first use, is not changed
 * afterwards and lives until the program ends, so the returned references stay valid.
 */
#include "app/workflow/WorkflowStateTable.h"

#include <cstdio>
#include <utility>

#include "app/workflow/WorkflowState.h"

namespace zzapp {

namespace {

// A new state needs a row here as well as in the enum; without one isKnownState is false for it
// and stateName gives only the hex code.
const std::vector<std::pair<int32_t, const char*>>& stateRows() {
  static const std::vector<std::pair<int32_t, const char*>> rows = {
      {STATE_NONE, "STATE_NONE"},
      {ACQUIRE_LOCKS, "ACQUIRE_LOCKS"},
      {CHECK_GENERAL_SYSTEM_REQUIREMENTS, "CHECK_GENERAL_SYSTEM_REQUIREMENTS"},
      {CHECK_FOR_PROXY, "CHECK_FOR_PROXY"},
      {CHECK_FOR_NETWORK, "CHECK_FOR_NETWORK"},
      {CHECK_FOR_PLATFORM_COMPATIBILITY, "CHECK_FOR_PLATFORM_COMPATIBILITY"},
      {CHECK_PRODUCT_SYSTEM_REQUIREMENTS, "CHECK_PRODUCT_SYSTEM_REQUIREMENTS"},
      {SHOW_WELCOME_SCREEN, "SHOW_WELCOME_SCREEN"},
      {SHOWING_WELCOME_SCREEN, "SHOWING_WELCOME_SCREEN"},
      {START_SIGNIN_WORKFLOW, "START_SIGNIN_WORKFLOW"},
      {SHOWING_SIGNIN_SCREEN, "SHOWING_SIGNIN_SCREEN"},
      {SHOWING_TYPE3_SIGNIN_SCREEN, "SHOWING_TYPE3_SIGNIN_SCREEN"},
      {SIGNIN_COMPLETE, "SIGNIN_COMPLETE"},
      {SHOW_GDPR_SCREEN, "SHOW_GDPR_SCREEN"},
      {SHOWING_GDPR_SCREEN, "SHOWING_GDPR_SCREEN"},
      {GDPR_SCREEN_SHOWN, "GDPR_SCREEN_SHOWN"},
      {SHOW_MAIN_SCREEN, "SHOW_MAIN_SCREEN"},
      {DOWNLOAD_RUV_APPLICATION_XML, "DOWNLOAD_RUV_APPLICATION_XML"},
      {DOWNLOAD_AND_LOAD_REZ, "DOWNLOAD_AND_LOAD_REZ"},
      {DOWNLOADING_REZ, "DOWNLOADING_REZ"},
      {INSTALL_RUV, "INSTALL_RUV"},
      {INSTALLING_RUV, "INSTALLING_RUV"},
      {POST_RUV_INSTALL_ADMIN, "POST_RUV_INSTALL_ADMIN"},
      {POST_RUV_INSTALL_PARENT, "POST_RUV_INSTALL_PARENT"},
      {LAUNCH_ZUD, "LAUNCH_ZUD"},
      {INSTALL_ASYNC_PRODUCT, "INSTALL_ASYNC_PRODUCT"},
      {INSTALLING_ASYNC_PRODUCT, "INSTALLING_ASYNC_PRODUCT"},
      {INSTALL_PRODUCT, "INSTALL_PRODUCT"},
      {INSTALLING_PRODUCT, "INSTALLING_PRODUCT"},
      {POST_PRODUCT_INSTALL, "POST_PRODUCT_INSTALL"},
      {WAITING_TO_LAUNCH_ZOR, "WAITING_TO_LAUNCH_ZOR"},
      {LAUNCH_ZOR, "LAUNCH_ZOR"},
      {PRODUCT_INSTALL_ERROR, "PRODUCT_INSTALL_ERROR"},
      {LAUNCH_ALREADY_INSTALLED_PRODUCT, "LAUNCH_ALREADY_INSTALLED_PRODUCT"},
      {TERMINATE_ZOV, "TERMINATE_ZOV"},
      {FATAL_ERROR_STATE, "FATAL_ERROR_STATE"},
  };
  return rows;
}

}  // namespace

const std::vector<int32_t>& WorkflowStateTable::states() {
  // The lambda runs once, on the first call, and C++ makes that initialization thread-safe. The
  // list keeps the order of the rows, where TERMINATE_ZOV comes before FATAL_ERROR_STATE.
  static const std::vector<int32_t> states = [] {
    std::vector<int32_t> out;
    for (const auto& row : stateRows()) out.push_back(row.first);
    return out;
  }();
  return states;
}

const std::map<int32_t, std::string>& WorkflowStateTable::stateNames() {
  static const std::map<int32_t, std::string> names = [] {
    std::map<int32_t, std::string> out;
    // emplace keeps the first entry for a key, so of two rows with the same code the later name
    // would be ignored, while states() would list the code twice.
    for (const auto& row : stateRows()) out.emplace(row.first, row.second);
    return out;
  }();
  return names;
}

const std::map<int32_t, std::string>& WorkflowStateTable::screenNames() {
  // Written out by hand, so a new screen must be added here too, or screenName shows its number.
  static const std::map<int32_t, std::string> names = {
      {NO_SCREEN, "NO_SCREEN"},
      {SPINNER_BEFORE_WELCOME_SCREEN, "SPINNER_BEFORE_WELCOME_SCREEN"},
      {WELCOME_SCREEN, "WELCOME_SCREEN"},
      {SPINNER_BETWEEN_WELCOME_VORIRO, "SPINNER_BETWEEN_WELCOME_VORIRO"},
      {VORIRO_SCREEN, "VORIRO_SCREEN"},
      {SPINNER_BEFORE_VORIRO_TYPE3, "SPINNER_BEFORE_VORIRO_TYPE3"},
      {SPINNER_AFTER_VORIRO_TYPE3, "SPINNER_AFTER_VORIRO_TYPE3"},
      {SPINNER_AFTER_VORIRO_SCREEN, "SPINNER_AFTER_VORIRO_SCREEN"},
      {SPINNER_BEFORE_WEBSSO_POLLING_SCREEN, "SPINNER_BEFORE_WEBSSO_POLLING_SCREEN"},
      {SPINNER_AFTER_WEBSSO_POLLING_SCREEN, "SPINNER_AFTER_WEBSSO_POLLING_SCREEN"},
      {SURVEY_SCREEN, "SURVEY_SCREEN"},
      {SPINNER_AFTER_SURVEY_SCREEN, "SPINNER_AFTER_SURVEY_SCREEN"},
      {GDPR_SCREEN, "GDPR_SCREEN"},
      {MAIN_SCREEN, "MAIN_SCREEN"},
      {LAUNCH_SCREEN, "LAUNCH_SCREEN"},
      {ELEVATION_PERMISSIONS_SCREEN, "ELEVATION_PERMISSIONS_SCREEN"},
  };
  return names;
}

std::string WorkflowStateTable::stateName(int32_t state) {
  const auto& names = stateNames();
  auto it = names.find(state);
  if (it != names.end()) return it->second;
  // The longest text, "<0xFFFFFFFF>", takes 13 bytes with its end mark and fits.
  char text[24];
  // Pads to four digits like the enum's codes: 0x99 gives "<0x0099>". The cast lets a negative
  // code print as its bit pattern.
  std::snprintf(text, sizeof(text), "<0x%04X>", static_cast<unsigned>(state));
  return text;
}

std::string WorkflowStateTable::screenName(int32_t screen) {
  const auto& names = screenNames();
  auto it = names.find(screen);
  if (it != names.end()) return it->second;
  // Screens are plain counting numbers, so an unknown one is shown in decimal: 42 gives "<42>".
  return "<" + std::to_string(screen) + ">";
}

// STATE_NONE has a row, so 0 counts as known.
bool WorkflowStateTable::isKnownState(int32_t state) { return stateNames().count(state) != 0; }

}  // namespace zzapp
