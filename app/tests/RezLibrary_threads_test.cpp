// The product-install library's private folder in the temporary folder: a
// stop by SIGTERM halfway through its removal at the library's end leaves
// nothing of it, since the library forgets the folder only once it is gone.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "app/RezLibrary.h"
#include "core/RunLeftovers.h"
#include "testbed/FreshProcessRun.h"
#include "testbed/RemovalStop.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"

namespace zzapp {
namespace {

namespace fs = std::filesystem;

TEST(RezLibraryTest, AStopHalfwayThroughTheCopyFoldersRemovalLeavesNothing) {
  if (!zztestbed::ForkIsSoundOrRunFresh()) return;
  zztestbed::TempFolder t;
  ASSERT_FALSE(t.path().empty());
  zztestbed::ScopedEnv root("ZADARIZIZO_ROOT", t.path().c_str());
  zztestbed::ScopedEnv user("ZADARIZIZO_CONSOLE_USER", "-");
  // Any regular file: the check refuses it, the private folder stays.
  const std::string library = t.at(RezLibrary::kFileName);
  std::ofstream(library) << "not a library";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    zevozo::InstallRunLeftoverSignalHandlers();
    auto* rez = new RezLibrary();
    rez->load(library);
    const fs::path folder = rez->copyFolder();
    if (folder.empty()) _exit(3);
    std::error_code ec;
    fs::create_directories(folder / "more" / "within", ec);
    for (const fs::path& file : {folder / "one", folder / "more" / "two", folder / "more" / "within" / "three"})
      std::ofstream(file) << "part of the folder";
    zztestbed::StopBySigtermOnceRemovalTakesFrom(folder.string());
    delete rez;
    _exit(4);  // the removal never took anything
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::vector<std::string> left;
  std::error_code ec;
  for (fs::directory_iterator it(t.at("tmp"), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("ZZRez-", 0) == 0) left.push_back(it->path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace zzapp
