#pragma once
// Loads a private copy of the build's stand-in product-install library with
// dlopen (each copy is a fresh instance with its own state) and drives its
// workflow with a scripted status callback that records every record.

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/rez_abi.h"
#include "testbed/OfflineLayout.h"

namespace zztestbed::testing {

// What the callback saw of one record.
struct SeenRecord {
  int32_t kind = 0;
  float percent = 0;
  int32_t errorCode = 0;
  int retryable = 0;
  float cancelShare = 0;
  int32_t subErrorCode = 0;
  std::string errorDetail;
  bool onCallerThread = false;
};

// The status callback is a plain function, so the script lives in one
// process-wide slot while a workflow call runs (tests run one at a time).
class CallbackScript {
 public:
  // answer(record seen, index of the record, the record itself): the answer
  // to give; it may write the proxy pointers of the record.
  using Answer = std::function<int32_t(const SeenRecord&, size_t, REZProgressInfo*)>;

  explicit CallbackScript(Answer answer = nullptr) : answer_(std::move(answer)) {}

  std::vector<SeenRecord> seen;
  std::vector<int32_t> kinds() const {
    std::vector<int32_t> out;
    for (const auto& r : seen) out.push_back(r.kind);
    return out;
  }
  // Kinds without the keep-alives sent while paused.
  std::vector<int32_t> kindsWithoutKeepAlives() const {
    std::vector<int32_t> out;
    for (const auto& r : seen)
      if (r.kind != 0) out.push_back(r.kind);
    return out;
  }

  static int32_t Callback(REZProgressInfo* info) {
    CallbackScript* self = current();
    if (!info || !self) return REZ_ANSWER_NO_RECORD;
    SeenRecord r;
    r.kind = info->kind;
    r.percent = info->percent;
    r.errorCode = info->errorCode;
    r.retryable = info->retryable;
    r.cancelShare = info->cancelShare;
    r.subErrorCode = info->subErrorCode;
    r.errorDetail = info->errorDetail ? info->errorDetail : "";
    r.onCallerThread = std::this_thread::get_id() == self->caller_;
    self->seen.push_back(r);
    return self->answer_ ? self->answer_(r, self->seen.size() - 1, info) : REZ_ANSWER_CONTINUE;
  }

  static CallbackScript*& current() {
    static CallbackScript* slot = nullptr;
    return slot;
  }

 private:
  friend class StandInRez;
  Answer answer_;
  std::thread::id caller_;
};

class StandInRez {
 public:
  StandInRez() = default;
  ~StandInRez() {
    if (handle_) ::dlclose(handle_);
  }
  StandInRez(const StandInRez&) = delete;
  StandInRez& operator=(const StandInRez&) = delete;

  // Copies the built library (and its signature) into folder, with the
  // scenario beside it when given, and loads the copy. False with *error.
  bool load(const std::string& folder, const std::string& scenarioJson = "",
            std::string* error = nullptr) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    path_ = folder + "/ZaruzREZ.dylib";
    fs::copy_file(OfflineLayout::StandInLibraryPath(), path_, ec);
    if (!ec) fs::copy_file(OfflineLayout::StandInLibraryPath() + ".sig", path_ + ".sig", ec);
    if (ec) return fail(error, "cannot copy the library: " + ec.message());
    if (!scenarioJson.empty()) {
      FILE* f = std::fopen((folder + "/ZaruzREZ.scenario.json").c_str(), "wb");
      if (!f) return fail(error, "cannot write the scenario");
      std::fwrite(scenarioJson.data(), 1, scenarioJson.size(), f);
      std::fclose(f);
    }
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return fail(error, ::dlerror());
    createLibraryRef = sym<rez_createLibraryRef_fn>(REZ_SYMBOL_CREATE_LIBRARY_REF);
    getInstalledPackagesInfo =
        sym<rez_getInstalledPackagesInfo_fn>(REZ_SYMBOL_GET_INSTALLED_PACKAGES_INFO);
    freeLibraryRef = sym<rez_freeLibraryRef_fn>(REZ_SYMBOL_FREE_LIBRARY_REF);
    startWorkflow = sym<rez_startWorkflow_fn>(REZ_SYMBOL_START_WORKFLOW);
    startWorkflowWithData = sym<rez_startWorkflowWithData_fn>(REZ_SYMBOL_START_WORKFLOW_WITH_DATA);
    getInstallStatus = sym<rez_getInstallStatus_fn>(REZ_SYMBOL_GET_INSTALL_STATUS);
    freeString = sym<rez_freeString_fn>(REZ_SYMBOL_FREE_STRING);
    if (!createLibraryRef || !getInstalledPackagesInfo || !freeLibraryRef || !startWorkflow ||
        !startWorkflowWithData || !getInstallStatus || !freeString)
      return fail(error, "an entry point is missing");
    return true;
  }

  const std::string& path() const { return path_; }
  void* handle() const { return handle_; }

  // One workflow call with script; dataXml != nullptr uses the data variant.
  int32_t run(CallbackScript& script, int32_t installMode = REZ_INSTALL_MODE_ESD,
              const char* proxyUser = "", const char* proxyPassword = "",
              const char* dataXml = nullptr) {
    REZWorkflowParams params{};
    params.installMode = installMode;
    params.statusCallback = &CallbackScript::Callback;
    params.applicationXml = "";
    params.proxyUser = proxyUser;
    params.proxyPassword = proxyPassword;
    void* out = nullptr;
    script.caller_ = std::this_thread::get_id();
    CallbackScript::current() = &script;
    int32_t result =
        dataXml ? startWorkflowWithData(&params, dataXml, &out) : startWorkflow(&params, &out);
    CallbackScript::current() = nullptr;
    return result;
  }

  // The status text of the last call ("" when the library gives none).
  std::string statusText() {
    char* text = nullptr;
    getInstallStatus(&text);
    std::string out = text ? text : "";
    freeString(&text);
    return out;
  }

  rez_createLibraryRef_fn createLibraryRef = nullptr;
  rez_getInstalledPackagesInfo_fn getInstalledPackagesInfo = nullptr;
  rez_freeLibraryRef_fn freeLibraryRef = nullptr;
  rez_startWorkflow_fn startWorkflow = nullptr;
  rez_startWorkflowWithData_fn startWorkflowWithData = nullptr;
  rez_getInstallStatus_fn getInstallStatus = nullptr;
  rez_freeString_fn freeString = nullptr;

 private:
  template <typename F>
  F sym(const char* name) {
    return reinterpret_cast<F>(::dlsym(handle_, name));
  }
  static bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
  }

  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace zztestbed::testing
