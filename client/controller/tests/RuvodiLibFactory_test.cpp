// One process per test: the library's factory, state and session id are process-wide.
#include "client/controller/RuvodiLibFactory.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiIngestCalls.h"
#include "client/identity/DeviceIdentifier.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/StorageManager.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi;
using zaruz::ruvodi::internal::OSUtils;

// The status of the read is dropped, so an unreadable file shows up as a failed search in the text
// rather than as an error of its own.
std::string readFile(const std::string& path) {
  std::string text;
  OSUtils::ReadFile(path, text);
  return text;
}

// The first call decides the log file for the life of the logger: empty names select
// RuvodiClient_default.log, and the "App" and "1.0" of the second call change nothing. The
// component name is different, as it belongs to the handle and appears in each line.
TEST(RuvodiLibFactoryTest, FirstGetLoggerNamesTheFileAndLaterNamesAreIgnored) {
  zztest::LogRoot root;
  {
    // GetLogger is called with the log call mutex held. The lock is declared before the handle, so
    // the handle is destroyed first, while the mutex is still locked; the block then frees the
    // mutex for the next call.
    std::lock_guard<std::mutex> lock(internal::LogCallMutex());
    LoggerHandle logger = GetLogger("First", "", "");
    ASSERT_TRUE(logger);
    logger.Info("one %d", 1);
  }
  {
    std::lock_guard<std::mutex> lock(internal::LogCallMutex());
    LoggerHandle logger = GetLogger("Second", "App", "1.0");
    logger.Info("two");
  }
  EXPECT_FALSE(OSUtils::FileExists(root.logs + "/RuvodiClient_App1.0.log"));
  std::string text = readFile(root.logs + "/RuvodiClient_default.log");
  EXPECT_NE(text.find("Component=ruvodi-lib_First Description=\"one 1\""), std::string::npos) << text;
  EXPECT_NE(text.find("Component=ruvodi-lib_Second Description=\"two\""), std::string::npos) << text;
  std::string session = RuvodiLibFactory::GetSessionId()->GetSessionId();
  // The blank after the id closes the match, so an id that merely begins with this session's text
  // would not pass.
  EXPECT_NE(text.find("SessionID=" + session + " "), std::string::npos);
  // Logging alone leaves the library state empty; a state has to be set explicitly.
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "");
}

// Relies on a process of its own: a factory left behind by another test would turn the answer into
// true.
TEST(RuvodiLibFactoryTest, ResetWithoutAFactoryChangesNothing) {
  EXPECT_FALSE(RuvodiLibFactory::Reset());
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "");
}

TEST(RuvodiLibFactoryTest, StatesMoveForwardUntilShutdown) {
  RuvodiLibFactory::SetLibraryState("INIT_STATE", false);
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "INIT_STATE");
  RuvodiLibFactory::SetLibraryState("WORKFLOW_STATE", false);
  EXPECT_EQ(RuvodiLibFactory::GetLibraryState(), "WORKFLOW_STATE");
  // Addresses are compared, not contents: the factory must hand out the one common library rather
  // than a second object.
  EXPECT_EQ(&RuvodiLibFactory::GetCommonLib(), &RuvodiCommonLib::GetInstance());
  EXPECT_FALSE(RuvodiLibFactory::GetInstance()->IsVDIEnvironment());
  EXPECT_EQ(RuvodiLibFactory::GetInstance(), RuvodiLibFactory::GetInstance());
}

// The body runs in a child process, so the shutdown does not reach the test process, and the
// findings travel back as an exit code gathered in `ok`. After the shutdown a new state is
// ignored, GetLogger gives an empty handle and "dropped" creates no file. Reset() then brings
// WORKFLOW_STATE, a new session id and a working logger, and a second shutdown can be entered. The
// inner block matters because std::exit runs no destructors of local objects: the log root must
// leave scope before it.
TEST(RuvodiLibFactoryTest, ShutdownSilencesTheLoggerUntilTheReset) {
  EXPECT_EXIT(
      {
        bool ok = false;
        {
          zztest::LogRoot root;
          RuvodiLibFactory::GetInstance();
          std::string firstSession = RuvodiLibFactory::GetSessionId()->GetSessionId();
          RuvodiLibFactory::EnterShutdownState();
          RuvodiLibFactory::SetLibraryState("INIT_STATE", false);
          ok = RuvodiLibFactory::GetLibraryState() == "SHUTDOWN_STATE";
          {
            std::lock_guard<std::mutex> lock(internal::LogCallMutex());
            ok = ok && !GetLogger("X", "App", "1.0");
          }
          internal::RuvodiLog("X", 30, "", "dropped");
          ok = ok && !OSUtils::FileExists(root.logs + "/RuvodiClient_App1.0.log");
          RuvodiLibFactory::EnterShutdownState();
          ok = ok && RuvodiLibFactory::Reset();
          ok = ok && RuvodiLibFactory::GetLibraryState() == "WORKFLOW_STATE";
          internal::RuvodiLog("X", 30, "", "after the reset");
          ok = ok && readFile(root.logs + "/RuvodiClient_default.log").find("after the reset") !=
                         std::string::npos;
          ok = ok && RuvodiLibFactory::GetSessionId()->GetSessionId() != firstSession;
          // Armed again: a second shutdown is entered.
          RuvodiLibFactory::EnterShutdownState();
          ok = ok && RuvodiLibFactory::GetLibraryState() == "SHUTDOWN_STATE";
          // std::exit unwinds nothing: the logger lets go of its file (and the
          // file's semaphore set) and the root goes before the child ends.
          RuvodiLibFactory::Reset();
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RuvodiLibFactoryTest, ResetDropsTheLoggerAndItsFileTarget) {
  zztest::LogRoot root;
  // The first log call builds the logger on the default file, which gives the reset something to
  // drop.
  internal::RuvodiLog("A", 30, "", "before");
  // A duplicate of descriptor 1 is handed over, so giving it up leaves the test's own standard
  // output open.
  RuvodiLibFactory::ProcessFileDescriptor().Reset(::dup(1));
  ASSERT_TRUE(RuvodiLibFactory::Reset());
  // -1 stands for no descriptor held.
  EXPECT_EQ(RuvodiLibFactory::ProcessFileDescriptor().Get(), -1);
  // The next logger is built anew and names its file from its first call.
  {
    std::lock_guard<std::mutex> lock(internal::LogCallMutex());
    GetLogger("B", "App", "2.0").Info("after");
  }
  // The old file must not receive the new line, and the new file's name joins application and
  // version directly: "App" and "2.0" give RuvodiClient_App2.0.log.
  EXPECT_EQ(readFile(root.logs + "/RuvodiClient_default.log").find("after"), std::string::npos);
  EXPECT_NE(readFile(root.logs + "/RuvodiClient_App2.0.log").find("Component=ruvodi-lib_B"),
            std::string::npos);
}

// Turns each call into one line of text: a word for the method that was reached, then the values
// the test wants to compare. Parameters left without a name are not recorded, so a change in them
// goes unnoticed here.
class RecordingSink : public RuvodiIngestSink {
 public:
  void AddNetworkIngestEventForClient(int subtype, const std::string& clientId, const std::string&,
                                      RuvodiStatusCode status, int, int, const std::string& path,
                                      const std::string&) override {
    // The status is written as its number, which is why kSuccess appears as 0 in "client 8 client
    // 0 /token".
    calls.push_back("client " + std::to_string(subtype) + " " + clientId + " " +
                    std::to_string(status) + " " + path);
  }
  void AddNetworkIngestEvent(int subtype, RuvodiStatusCode, int httpCode, int, const std::string&,
                             const std::string&) override {
    // The number after the subtype is the HTTP code, not the status. For kNetworkError with code 0
    // the line is "network 22 0".
    calls.push_back("network " + std::to_string(subtype) + " " + std::to_string(httpCode));
  }
  void AddStorageItemIngestEvent(const std::string& key, int op, const std::string& result) override {
    calls.push_back("item " + key + " " + std::to_string(op) + " " + result);
  }
  void AddStorageIngestEventForSubtype(int kind, const std::string& result, int subtype) override {
    calls.push_back("subtype " + std::to_string(kind) + " " + result + " " + std::to_string(subtype));
  }
  void AddStorageErrorIngestEvent(int kind, const std::string& result) override {
    calls.push_back("error " + std::to_string(kind) + " " + result);
  }
  // Kept in order of arrival, so comparing the whole vector checks order and count as well as
  // content.
  std::vector<std::string> calls;
};

TEST(RuvodiIngestCallsTest, ForwardToTheInstalledSinkOnly) {
  // Comes before the installation and must simply return; the missing "network 21 500" in the
  // expected list proves it was not stored for later either.
  AddNetworkIngestEvent(21, kGenericFailure, 500, 1, "u", "e");  // no sink: nothing
  auto sink = std::make_shared<RecordingSink>();
  InstallIngestSink(sink);
  AddNetworkIngestEventForClient(8, "client", "scope", kSuccess, 200, 0, "/token", "dbg");
  AddNetworkIngestEvent(22, kNetworkError, 0, 3, "url", "err");
  AddStorageItemIngestEvent("User DT", 2, "-25300");
  AddStorageIngestEventForSubtype(3, "-61", 64);
  AddStorageErrorIngestEvent(6, "-25293");
  // Null takes the sink out again, so the next call is lost. The test's own shared pointer keeps
  // the sink alive for the comparison.
  InstallIngestSink(nullptr);
  AddStorageErrorIngestEvent(1, "0");
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"client 8 client 0 /token", "network 22 0",
                                                   "item User DT 2 -25300", "subtype 3 -61 64",
                                                   "error 6 -25293"}));
}

TEST(RuvodiLibFactoryTest, StorageMakersAndTheSessionStore) {
  zztest::LogRoot root;
  auto factory = RuvodiLibFactory::GetInstance();
  auto manager = factory->MakeStorageManager(1);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->Environment(), 5);  // no configuration, no override
  EXPECT_FALSE(manager->IsVDI());
  EXPECT_EQ(manager->Kind(), 1);
  // The second argument names the environment directly and takes the place of the 5 found without
  // one.
  EXPECT_EQ(factory->MakeStorageManager(1, 2)->Environment(), 2);
  EXPECT_EQ(&RuvodiLibFactory::GetInMemoryStorage(), &internal::InMemoryStorage::GetInstance());
  // One channel for the process, named by its first caller.
  auto channel = RuvodiLibFactory::GetRuvodiUCommands("App", "1.0");
  EXPECT_EQ(RuvodiLibFactory::GetRuvodiUCommands(), channel);
  EXPECT_EQ(internal::RuvodiUCommands::GetInstance("Other"), channel);
}

TEST(RuvodiLibFactoryTest, ResetEmptiesTheSessionAndTheProxyCache) {
  zztest::LogRoot root;
  RuvodiLibFactory::GetInstance();
  internal::InMemoryStorage& session = RuvodiLibFactory::GetInMemoryStorage();
  session.SetPrincipal("token");
  session.SetCurrentGuid("guid");
  // Set to true so that the check after the reset can tell a kept flag from one put back to false.
  session.SetLocalSignoutOverride(true);
  // Built directly instead of through the factory, so the same object is asked before and after
  // the reset.
  internal::StorageManager manager(5, false);
  ASSERT_EQ(manager.SaveProxyCredentials("user", "pw", false), 0);
  auto channel = RuvodiLibFactory::GetRuvodiUCommands("App", "1.0");

  ASSERT_TRUE(RuvodiLibFactory::Reset());
  EXPECT_EQ(session.GetPrincipal(), "");
  EXPECT_EQ(session.GetCurrentGuid(), "");
  // The exception among the session's values: the principal and the guid are emptied, while this
  // flag survives the reset.
  EXPECT_TRUE(session.GetLocalSignoutOverride());
  std::string user = "x", password = "y";
  // The saved credentials would have given 0 from the cache. The 8 shows that the reset emptied
  // the cache even for a manager that was made before it.
  EXPECT_EQ(manager.GetProxyCredentials(user, password), 8);  // read from the (empty) store
  // The reset also lets go of the channel, so the next request builds a new one instead of
  // returning the first.
  EXPECT_NE(RuvodiLibFactory::GetRuvodiUCommands("App", "2.0"), channel);
}

TEST(RuvodiLibFactoryTest, DeviceFactsAreThePlatformsAndStayCached) {
  zztest::LogRoot root;
  auto factory = RuvodiLibFactory::GetInstance();
  std::string hash, identifier;
  // The expected values are fetched from the platform first and independently of the factory, so
  // the comparison does not check the factory against itself.
  ASSERT_EQ(OSUtils::GetUserDeviceHash(hash), 0);
  ASSERT_EQ(internal::GetDeviceIdentifier(0, identifier), 0);
  EXPECT_EQ(factory->GetDeviceId(), hash);
  EXPECT_EQ(factory->GetDeviceIdentifier(), identifier);
  std::string machine = factory->GetMachineName();
  EXPECT_FALSE(machine.empty());
  // The second call has to repeat the first answer.
  EXPECT_EQ(factory->GetMachineName(), machine);
  RuvodiLibFactory::PlatformHook();
}

}  // namespace
