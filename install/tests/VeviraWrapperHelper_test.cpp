// The messaging-library wrapper against small in-process libraries
// (tests/libs/fake_vevira.c), signed copies in the desktop-common folder.

#include "install/VeviraWrapperHelper.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/support/CodeSignFixture.h"
#include "testbed/TestPaths.h"

namespace zzinstall {
namespace {

namespace fs = std::filesystem;

// Relative to the test root. The first test compares the path made from it with
// defaultLibraryPath(), so the two have to change together.
const char* const kVeviraLibrary =
    "Library/Application Support/Zaruz/Dizov Ovovova Vazeda/RQN/VeviraWrapper.dylib";

// The loaded copy of the library, held open by the test so that its hooks can
// be read after the wrapper has gone.
class LoadedVevira {
 public:
  // Searches the process's own memory map, so the result does not depend on what the wrapper
  // reports. handle_ stays null when no mapping has that file name.
  LoadedVevira() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      // The path starts at the line's first slash and runs to its end. It contains spaces, as in
      // "Application Support", so splitting at blanks would cut it short.
      const size_t at = line.find('/');
      if (at != std::string::npos && line.find("/VeviraWrapper.dylib") != std::string::npos) {
        // RTLD_NOLOAD yields a handle only for a library that is already loaded, so this probe
        // cannot cause the loading that some tests rule out. Success also adds a reference, which
        // keeps the hooks and counters mapped once the wrapper is destroyed.
        handle_ = ::dlopen(line.substr(at).c_str(), RTLD_NOW | RTLD_NOLOAD);
        break;
      }
    }
  }
  ~LoadedVevira() {
    if (handle_) ::dlclose(handle_);
  }
  bool found() const { return handle_ != nullptr; }
  template <typename F>
  F hook(const char* name) const {
    // Needs found() to be true. The cast checks nothing, so F has to match the function's
    // signature in fake_vevira.c.
    return reinterpret_cast<F>(::dlsym(handle_, name));
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    auto get = hook<const char* (*)(int)>("fakeSent");
    // fakeSent answers NULL past the last message: after two sends, i = 2 ends the loop. The texts
    // are copied because the library frees its own on unloading.
    for (int i = 0; get && get(i); ++i) out.push_back(get(i));
    return out;
  }
  int closes() const { return hook<int (*)()>("fakeCloseCount")(); }
  void inject(const char* name, const char* data) const {
    hook<void (*)(const char*, const char*)>("fakeInject")(name, data);
  }

 private:
  void* handle_ = nullptr;
};

class VeviraWrapperTest : public zevozo::testing::CodeSignFixture {
 protected:
  // The variant completes the file name: "nosend" copies fake_vevira_nosend.so to the wrapper's
  // path, under the name that LoadedVevira looks for.
  void install(const char* variant, bool sign = true) {
    const std::string path = t.at(kVeviraLibrary);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(zztestbed::BinaryDir() + "/install/tests/libs/fake_vevira_" + variant + ".so",
                  path, fs::copy_options::overwrite_existing);
    if (sign) {
      std::string error;
      ASSERT_TRUE(zztestbed::SignCode(path, zztestbed::MakerSigningIdentity(), &error)) << error;
    }
  }
  // The handlers append to calls without a lock. The test reads it right after inject, so dispatch
  // has to finish on the calling thread.
  VeviraMessageHandlers recording() {
    VeviraMessageHandlers h;
    h.productDeploymentEvent = [this](const std::string& d) { calls.push_back("deployment:" + d); };
    h.appsUILoaded = [this] { calls.push_back("appsLoaded"); };
    h.appsBLMessage = [this](int kind, const std::string& d) {
      calls.push_back("appsBL:" + std::to_string(kind) + ":" + d);
    };
    return h;
  }
  std::vector<std::string> calls;
};

TEST_F(VeviraWrapperTest, WithoutTheLibraryNothingIsLoaded) {
  VeviraWrapperHelper wrapper(recording());
  EXPECT_EQ(VeviraWrapperHelper::defaultLibraryPath(), t.at(kVeviraLibrary));
  EXPECT_FALSE(wrapper.initialize());
  EXPECT_FALSE(LoadedVevira().found());
}

TEST_F(VeviraWrapperTest, AnUnsignedOrForeignLibraryIsNeverLoaded) {
  install("full", false);
  {
    VeviraWrapperHelper wrapper(recording());
    EXPECT_FALSE(wrapper.initialize());
    EXPECT_FALSE(LoadedVevira().found());
  }
  std::string error;
  // Signs the copy already in place, so a signature is now present but belongs to another
  // identity; presence alone must not lead to loading.
  ASSERT_TRUE(zztestbed::SignCode(t.at(kVeviraLibrary), zztestbed::OtherCompanySigningIdentity(),
                                  &error))
      << error;
  VeviraWrapperHelper wrapper(recording());
  EXPECT_FALSE(wrapper.initialize());
  EXPECT_FALSE(LoadedVevira().found());
}

TEST_F(VeviraWrapperTest, RegistersSendsAndDispatchesByExactName) {
  install("full");
  // Declared outside the block to outlive the wrapper, as the close count is read after the
  // wrapper's destructor has run.
  std::unique_ptr<LoadedVevira> loaded;
  {
    VeviraWrapperHelper wrapper(recording());
    ASSERT_TRUE(wrapper.initialize());
    EXPECT_TRUE(wrapper.initialize());  // already: nothing done again
    loaded = std::make_unique<LoadedVevira>();
    ASSERT_TRUE(loaded->found());
    EXPECT_STREQ(loaded->hook<const char* (*)()>("fakeClientName")(), "BFDI");

    wrapper.sendMessage("vevira.SuiteMessage.vivo.apps.registerForStatusMessages", "");
    wrapper.sendMessage("vevira.SuiteMessage.vivo.apps.performAppAction", "<data/>");
    EXPECT_EQ(loaded->sent(),
              (std::vector<std::string>{
                  "vevira.SuiteMessage.vivo.apps.registerForStatusMessages||CDCS||0",
                  "vevira.SuiteMessage.vivo.apps.performAppAction|<data/>|CDCS||0"}));

    loaded->inject("vevira.SuiteMessage.any.vivo.app.ProductDeploymentEvent", "<message/>");
    loaded->inject("vevira.SuiteMessage.any.vivo.app.AppsUILoaded", "ignored");
    loaded->inject("vevira.SuiteMessage.vivo.apps.registrationAck", "ignored");
    loaded->inject("vevira.SuiteMessage.vivo.apps.status", "");
    loaded->inject("vevira.SuiteMessage.vivo.apps.status", "<response/>");
    loaded->inject("vevira.SuiteMessage.vivo.apps.Status", "<response/>");  // not exact
    loaded->inject("vevira.SuiteMessage.other", "x");
    loaded->inject(nullptr, nullptr);
    // Eight injections give five calls. The acknowledgement becomes kind 0 with its data dropped,
    // status becomes kind 1 with its data passed on even when empty, and the last three match no
    // name.
    EXPECT_EQ(calls, (std::vector<std::string>{"deployment:<message/>", "appsLoaded", "appsBL:0:",
                                               "appsBL:1:", "appsBL:1:<response/>"}));
    EXPECT_EQ(loaded->closes(), 0);
  }
  EXPECT_EQ(loaded->closes(), 1);
}

TEST_F(VeviraWrapperTest, AMissingSendEntryFailsButTheLibraryIsStillClosed) {
  install("nosend");
  std::unique_ptr<LoadedVevira> loaded;
  {
    VeviraWrapperHelper wrapper(recording());
    EXPECT_FALSE(wrapper.initialize());
    loaded = std::make_unique<LoadedVevira>();
    ASSERT_TRUE(loaded->found());
    wrapper.sendMessage("anything", "");  // not initialised: dropped
  }
  EXPECT_EQ(loaded->closes(), 1);
}

TEST_F(VeviraWrapperTest, ARefusedRegistrationFails) {
  install("initfails");
  VeviraWrapperHelper wrapper(recording());
  // This variant's initializeVevira answers 1. The refusal must not be remembered as done, or the
  // second call would return true like a repeated successful one.
  EXPECT_FALSE(wrapper.initialize());
  // A later call tries the registration again.
  EXPECT_FALSE(wrapper.initialize());
}

}  // namespace
}  // namespace zzinstall
