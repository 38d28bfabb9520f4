// Every download test program runs under a private root: ZADARIZIZO_ROOT points
// at a fresh temporary folder for the whole program, so the engine log and any
// well-known folder land there, never in the real home folders. Removed at
// the end of the program, with the semaphore sets keyed on its paths.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "download/EngineLog.h"
#include "testbed/SemaphoreSets.h"

namespace {

class PrivateRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test's child runs in the parent's root (inherited), and never
    // reaches TearDown.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "zzdl-root.XXXXXX").string();
    made_ = ::time(nullptr);
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    ::setenv("ZADARIZIZO_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (root_.empty()) return;
    // The engine log's semaphore set, keyed on a path of this root, goes
    // with its last user: this program, which closes the log as a program's
    // end does. The clean-up takes only what is left behind.
    zevado::closeEngineLog();
    zztestbed::RemoveSemaphoreSetsKeyedUnder(root_, made_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
  time_t made_ = 0;
};

[[maybe_unused]] ::testing::Environment* const gPrivateRoot =
    ::testing::AddGlobalTestEnvironment(new PrivateRootEnvironment);

}  // namespace
