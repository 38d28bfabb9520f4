// The package download manager over a scripted engine: an error event stops the
// workflow as retryable, and the resume hands the proxy credentials over,
// whatever the engine answers to them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "download/DLEEvents.h"
#include "packages/PDMHandle.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"
#include "testbed/Eventually.h"

namespace {

using namespace zzpackages;

// Answers every call as scripted and keeps the listener so the test can send
// events as the engine's threads would.
struct EngineScript {
  // Guards the listener, the last preference and the last error, which the test and the manager's
  // threads both touch. The counters and the scripted answer are atomic, so the test can poll them
  // without the lock.
  std::mutex lock;
  zevado::IDleIntercept* listener = nullptr;
  std::atomic<int> runs{0}, resumes{0};
  std::atomic<int32_t> preferenceAnswer{0};
  zevado::DLEPreference lastPreference;
  zevado::DLEErrorInfo lastError;
};

// Keeps nothing of its own: the handle owns the engine through a unique_ptr, so all that the test
// wants to see or steer lives in the script.
class ScriptedEngine : public IEngineDownload {
 public:
  explicit ScriptedEngine(EngineScript* script) : script_(script) {}
  int32_t init(const zevado::DLEInputStructure&) override { return 0; }
  int32_t addIntercept(int32_t, zevado::IDleIntercept* listener) override {
    std::lock_guard<std::mutex> lock(script_->lock);
    script_->listener = listener;
    return 0;
  }
  int32_t getFileSize(uint64_t& size, bool& ranges) override {
    size = 1000;
    ranges = true;
    return 0;
  }
  // Only counts the call and moves no data, so the download stays open until the test sends an
  // event.
  int32_t run() override {
    ++script_->runs;
    return 0;
  }
  int32_t pause() override { return 0; }
  int32_t resume() override {
    ++script_->resumes;
    return 0;
  }
  int32_t setPreference(const zevado::DLEPreference& preference) override {
    std::lock_guard<std::mutex> lock(script_->lock);
    script_->lastPreference = preference;
    // Only the refusal replaces the stored error. After 0 or 20 getLastError still gives the
    // earlier one, which is why those cases expect -8 and 407 at the end.
    if (script_->preferenceAnswer == -3) {
      script_->lastError = {};
      script_->lastError.errorType = -10;
      script_->lastError.message = "Invalid preference. Failed to set it";
      script_->lastError.userRetryable = true;
    }
    return script_->preferenceAnswer;
  }
  int32_t getLastError(zevado::DLEErrorInfo& error) override {
    std::lock_guard<std::mutex> lock(script_->lock);
    error = script_->lastError;
    return 0;
  }
  int32_t close() override { return 0; }

 private:
  EngineScript* script_;
};



TEST(PackageEngineBridgeTest, ProxyCredentialsOnResumeWhateverTheEngineAnswers) {
  struct Case {
    int32_t answer;
    bool resumed;
    int32_t code;
    const char* chain;
  } cases[] = {
      {0, true, -8, "P:-8,PS:407,G:-8"},       // taken: the download resumes
      {20, true, -8, "P:-8,PS:407,G:-8"},      // running already: resumes as well
      {-3, false, -10, "P:-10,PS:0,G:-10"},    // refused: reported, not resumed
  };
  for (const Case& c : cases) {
    zztestbed::TempFolder dir;
    zztestbed::ScopedEnv root("ZADARIZIZO_ROOT", dir.path().c_str());
    // Declared before the handle and so destroyed after it, since the engine holds a bare pointer
    // to the script.
    EngineScript script;
    script.preferenceAnswer = c.answer;
    PDMHandle handle;
    handle.instance().setEngineFactory([&script] { return std::make_unique<ScriptedEngine>(&script); });
    PDMInitData data;
    data.mode = PDM_MODE_SINGLE_FILE;
    data.initiatorUrl = "http://127.0.0.1:9/file.bin";
    data.operationUrl = dir.at("out");
    data.verifySignature = false;
    data.preference.proxyUserName = "user";
    data.preference.proxyPassword = "secret";
    ASSERT_EQ(handle.init(data), 0);
    ASSERT_EQ(handle.start(), 0);
    // The start returns before the engine has necessarily run, so the test waits for the run
    // before it sends an event through the listener.
    ASSERT_TRUE(zztestbed::eventually([&] { return script.runs == 1; })) << c.answer;

    // The proxy refuses: the engine reports a user-retryable error.
    zevado::DLEErrorInfo refused;
    refused.errorType = -8;
    refused.extendedErrorCode = 407;
    refused.userRetryable = true;
    {
      std::lock_guard<std::mutex> lock(script.lock);
      // The error is stored as well as sent, so the event and getLastError tell the same story.
      // The lock is held during the call and is not recursive: a listener that called back into
      // getLastError on this thread would block.
      script.lastError = refused;
      script.listener->onEvent(zevado::DLE_EVENT_ERROR, &refused, sizeof refused);
    }
    PDMStatus status;
    ASSERT_TRUE(zztestbed::eventually([&] {
      handle.getStatus(status);
      return status.state == PDM_STATE_RETRYABLE_ERROR;
    }));

    handle.handleClientAction(PDM_ACTION_RESUME);
    // Checked without waiting, so the resume has to reach the engine within handleClientAction
    // itself.
    EXPECT_EQ(script.resumes, c.resumed ? 1 : 0) << c.answer;
    {
      std::lock_guard<std::mutex> lock(script.lock);
      EXPECT_EQ(script.lastPreference.proxyUserName, "user");
      EXPECT_EQ(script.lastPreference.proxyPassword, "secret");
    }
    PDMErrorInfo error;
    handle.getError(error);
    handle.getStatus(status);
    // Holds for the resumed cases too: the scripted engine sends no event after the resume, and
    // the earlier state and error stay visible.
    EXPECT_EQ(status.state, PDM_STATE_RETRYABLE_ERROR) << c.answer;
    EXPECT_EQ(error.code, c.code) << c.answer;
    EXPECT_EQ(error.errorChain, c.chain) << c.answer;
    EXPECT_TRUE(error.userRetryable);
  }
}

}  // namespace
