// The hardware summary: exact JSON, omission of failed sources with their
// messages, the marker override, and the summary folder and file.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/HardwareUtils.h"
#include "core/LogTargetRegistry.h"
#include "core/ScreenScaleFactor.h"
#include "core/tests/support/CapturingLogTarget.h"
#include "core/tests/support/FakeSystemFacts.h"
#include "core/tests/support/LogCapture.h"
#include "platform/ConsoleUser.h"
#include "platform/PathText.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/TestPaths.h"
#include "testbed/TestFiles.h"
#include "core/tests/support/DisplayFixture.h"

namespace {

using zevozo::testing::FakeSystemFacts;
using zevozo::testing::LogCapture;

using zevozo::testing::displayFixture;

// The exact text expected for the facts set in SetUp, final newline included. Numbers and booleans
// are written as strings, and object members stand in alphabetical order. A gigabyte of free space
// counts as 1,000,000,000 bytes, so 500000000 bytes gives "0.50" and 12000000000 gives "12.00".
// Both "Disk" and "System Disk" are primary because that flag rests on a substring match.
const char kGolden[] =
    R"({"displays":[)"
    R"({"gpuModelName":"Test GPU 5500M","heightInPixels":"1600","isPrimary":"false","vRAMInMB":"1536","widthInPixels":"2560"},)"
    R"({"gpuModelName":"Test GPU 5500M","heightInPixels":"0","isPrimary":"true","vRAMInMB":"1536","widthInPixels":"0"},)"
    R"({"gpuModelName":"Test GPU 5500M","heightInPixels":"1080","isPrimary":"false","vRAMInMB":"1536","widthInPixels":"1920"}],)"
    R"("dpiRatio":"2.000000","openGLVersion":"4",)"
    R"("os":{"architecture":"64","name":"Mac OS 14.2.1","type":"mac","version":"14.2.1"},)"
    R"("processor":{"frequencyInGHz":"3.20",)"
    R"("instructionSet":["HW_MMX","HW_SSE","HW_SSE2","HW_SSE3","HW_AVX2","HW_x64","HW_ABM"],)"
    R"("name":"Test CPU @ 3.20GHz","numberOfCores":"8","vendorName":"GenuineIntel"},)"
    R"("ramInGB":"16","ruvVersion":"5.4.0.534",)"
    R"("volumes":[{"freeSpaceInGB":"0.50","isPrimary":"false","name":"Data"},)"
    R"({"freeSpaceInGB":"12.00","isPrimary":"true","name":"Disk"},)"
    R"({"freeSpaceInGB":"250.00","isPrimary":"true","name":"System Disk"}]})"
    "\n";

// A parse failure is reported with the parser's message but does not end the test, since
// EXPECT_TRUE is not fatal; the caller goes on with whatever value is left.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << errors;
  return v;
}

using zztestbed::pathExists;

// A private root with this process's user at the console, and a fake machine
// whose every fact is known.
class HardwareSummaryTest : public ::testing::Test {
 protected:
  // The console user is this process's own account, so most tests can create and own the folders
  // without being root. The environment variable outlives a test, so it is set afresh here;
  // RootReadsOnlyTheUsersOwnMarker points it at another account.
  void SetUp() override {
    ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self_));
    setenv("ZADARIZIZO_CONSOLE_USER", self_.name.c_str(), 1);
    // The account's home is moved under the private root: a root of /tmp/r and a home of /Users/a
    // give /tmp/r/Users/a.
    std::string home = zzplatform::LexicallyNormal(root_.path() + self_.homeInDb);
    logs_ = home + "/Library/Logs";
    folder_ = logs_ + "/Zadarizizo/RUV";
    summaryFile_ = folder_ + "/hardwareConfig.json";
    facts_.setIntelLikeCpuid();
    // Sizes are in bytes. The golden text lists these volumes as Data, Disk, System Disk, which is
    // not the order written here.
    facts_.volumeList = {{"System Disk", 250000000000ull}, {"Disk", 12000000000ull},
                         {"Data", 500000000ull}};
    facts_.displays = displayFixture("two-displays-second-main.plist");
  }

  // Level-50 messages logged with the component "HardwareUtils".
  static std::vector<std::string> errors(const LogCapture& capture) {
    // Messages keep their logged order, so comparing the whole list also catches an extra or
    // repeated error.
    std::vector<std::string> out;
    for (const auto& l : capture.lines())
      if (l.level == zevozo::kLogError && l.component == "HardwareUtils") out.push_back(l.message);
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so this root and any altered facts_ are
  // not carried into the next one.
  zztest::TempRoot root_;
  zzplatform::UserInfo self_;
  std::string logs_, folder_, summaryFile_;
  // The healthy baseline behind kGolden. Tests change single facts in it, or in a copy when they
  // try several failures in turn.
  FakeSystemFacts facts_;
};

TEST_F(HardwareSummaryTest, GoldenSummaryIsWrittenBesideTheLogs) {
  // The capture has to exist before the call whose messages it is to hold.
  LogCapture capture;
  std::string json;
  ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
  EXPECT_EQ(json, kGolden);
  EXPECT_TRUE(errors(capture).empty());
  EXPECT_TRUE(capture.contains("Inside HardwareUtils::FetchHardwareSummary"));
  EXPECT_TRUE(capture.contains("HardwareUtils::FetchHardwareSummary | fetched HW SIMD details"));

  // The file must hold the same bytes as the returned string, not merely equivalent JSON.
  EXPECT_EQ(zztest::TempRoot::read(summaryFile_), kGolden);
  // Both levels are checked because the call has to create the two folders itself. lstat looks at
  // the entry as it stands, so a symbolic link would not pass for the folder it points to.
  for (const std::string& folder : {logs_ + "/Zadarizizo", folder_}) {
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must
    // be exactly 0755 with none of those set.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    EXPECT_EQ(st.st_uid, self_.uid) << folder;
  }

  // A second gathering replaces the file.
  facts_.appVersion = "6.0.0";
  ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
  EXPECT_EQ(parse(zztest::TempRoot::read(summaryFile_))["ruvVersion"].asString(), "6.0.0");
}

// Breaks one source at a time and checks three things: the call still succeeds, the members fed by
// that source are absent, and one error at most is logged. A source may feed several members, as
// the OS version does for both "version" and "name", and still gives a single message.
TEST_F(HardwareSummaryTest, FailedSourcesLeaveTheirMembersOut) {
  struct Case {
    const char* what;
    std::function<void(FakeSystemFacts&)> breakIt;
    std::vector<std::vector<std::string>> missing;  // member paths
    const char* message;                           // "" when none is logged
  } cases[] = {
      {"version", [](FakeSystemFacts& f) { f.failOsVersion = true; },
       {{"os", "version"}, {"os", "name"}}, "GetCurrentOSVersion API Failed"},
      {"unparsable version", [](FakeSystemFacts& f) { f.osVersion = "unknown"; },
       {{"os", "version"}, {"os", "name"}}, "GetCurrentOSVersion API Failed"},
      {"bitness", [](FakeSystemFacts& f) { f.failMachine = true; }, {{"os", "architecture"}},
       "GetCurrentOSBitness API Failed"},
      {"volumes", [](FakeSystemFacts& f) { f.failVolumes = true; }, {{"volumes"}},
       "GetFreeSpaceOnHD API Failed"},
      {"no volume", [](FakeSystemFacts& f) { f.volumeList.clear(); }, {{"volumes"}},
       "GetFreeSpaceOnHD API Failed"},
      {"system drive", [](FakeSystemFacts& f) { f.failSystemDrive = true; }, {{"volumes"}},
       "GetSystemDrive API Failed"},
      {"memory", [](FakeSystemFacts& f) { f.failMemory = true; }, {{"ramInGB"}},
       "GetMachineRAM API Failed"},
      {"processor", [](FakeSystemFacts& f) { f.failProcessor = true; }, {{"processor"}},
       "GetCPUDetails API Failed"},
      {"processor without facts", [](FakeSystemFacts& f) { f.cpu = {}; }, {{"processor"}},
       "GetCPUDetails API Failed"},
      {"cpuid", [](FakeSystemFacts& f) { f.failCpuid = true; },
       {{"processor", "instructionSet"}, {"processor", "vendorName"}},
       " HW SIMD details API Failed"},
      {"displays", [](FakeSystemFacts& f) { f.failDisplays = true; },
       {{"openGLVersion"}, {"displays"}}, "GetGPUDetails API Failed"},
      {"empty display list", [](FakeSystemFacts& f) { f.displays = displayFixture("empty-items.plist"); },
       {{"openGLVersion"}, {"displays"}}, "GetGPUDetails API Failed"},
      {"desktop application", [](FakeSystemFacts& f) { f.failAppVersion = true; },
       {{"ruvVersion"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case breaks its own copy, so failures do not add up from one case to the next.
    FakeSystemFacts facts = facts_;
    c.breakIt(facts);
    LogCapture capture;
    std::string json;
    ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts, json));
    Json::Value summary = parse(json);
    for (const auto& path : c.missing) {
      const Json::Value* v = &summary;
      // Walks to the parent of the last path element: for {"os", "version"} it steps into "os" and
      // then looks for "version", while a path of one element is looked up in the summary itself.
      // The pointer is to const because JsonCpp's non-const operator[] would insert the member it
      // is asked for.
      for (size_t i = 0; i + 1 < path.size(); ++i) v = &(*v)[path[i]];
      EXPECT_FALSE(v->isMember(path.back())) << path.back();
    }
    // Everything else is still there.
    EXPECT_EQ(summary["os"]["type"].asString(), "mac");
    EXPECT_EQ(summary["dpiRatio"].asString(), "2.000000");
    // The expectation is picked by comparing the label, so renaming the "memory" case means
    // changing this line too.
    EXPECT_EQ(summary.isMember("ramInGB"), std::string(c.what) != "memory");
    std::vector<std::string> want;
    // An empty message leaves the wanted list empty, so that case also proves that no error was
    // logged.
    if (*c.message) want.push_back(std::string("In HardwareUtils::FetchHardwareSummary. ") + c.message);
    EXPECT_EQ(errors(capture), want);
  }
}

// A call that succeeds with the value 1 marks the process as translated, which removes the
// instruction set and the vendor name. The zero frequency separately removes "frequencyInGHz",
// leaving two members. The empty instruction list is logged, but not as an error.
TEST_F(HardwareSummaryTest, TranslatedProcessHasNoInstructionSetOrVendor) {
  facts_.translatedRc = 0;
  facts_.translatedValue = 1;
  facts_.cpu.frequencyHz = 0;
  LogCapture capture;
  std::string json;
  ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
  Json::Value processor = parse(json)["processor"];
  EXPECT_EQ(processor.getMemberNames(), (std::vector<std::string>{"name", "numberOfCores"}));
  EXPECT_TRUE(capture.contains("HardwareUtils::FetchHardwareSummary | Instruction set list is empty"));
  EXPECT_TRUE(errors(capture).empty());
}

// The volume's name is searched for inside the system volume's name, not the other way round, and
// case counts. "stem D" occurs in "System Disk" and is primary; "System Disk 2" is longer than the
// name searched and "disk" differs in case, so neither is.
TEST_F(HardwareSummaryTest, VolumeIsPrimaryWhenItsNameOccursInTheSystemVolumeName) {
  struct Case {
    const char* volume;
    const char* primary;
  } cases[] = {{"System Disk", "true"}, {"Disk", "true"}, {"stem D", "true"},
               {"Data", "false"}, {"System Disk 2", "false"}, {"disk", "false"}};
  for (const Case& c : cases) {
    facts_.volumeList = {{c.volume, 1}};
    std::string json;
    ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
    EXPECT_EQ(parse(json)["volumes"][0]["isPrimary"].asString(), c.primary) << c.volume;
  }
}

TEST_F(HardwareSummaryTest, MarkerReplacesTheGathering) {
  const std::string marker = folder_ + "/HWCheckMarker.trace";
  const std::string custom = "{\"os\":{\"type\":\"mac\",\"version\":\"10.9.0\"}}\n";
  // write takes a path relative to the root, so the root's length plus one for the slash is cut
  // from the absolute path.
  root_.write(marker.substr(root_.path().size() + 1), custom);
  // An exception from this source makes the call return false, as ExceptionsAreContained shows, so
  // success below proves that the marker was used before the OS version was asked for.
  facts_.throwIn = "osVersionText";  // nothing may be gathered
  LogCapture capture;
  std::string json;
  ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
  EXPECT_EQ(json, custom);
  // The marker's text is only returned; it is not saved as the summary file.
  EXPECT_FALSE(pathExists(summaryFile_));
  bool logged = false;
  // Text, component and level must all match on the same line; this message carries a component
  // other than "HardwareUtils".
  for (const auto& l : capture.lines())
    logged |= l.message == "Loading local file HWCheckMarker.trace..." &&
              l.component == "checkHardwareRequirements" && l.level == zevozo::kLogInfo;
  EXPECT_TRUE(logged);
}

// Root reads the marker in the console user's folder only as the user's own
// regular file of a summary's size: a link to root's files, a FIFO, a device
// and an oversize file are not read (nor waited on), and the summary is
// gathered instead.
TEST_F(HardwareSummaryTest, RootReadsOnlyTheUsersOwnMarker) {
  // Only root can give files to another account, so an ordinary run skips this test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to read as root and to hand files to another user";
  zzplatform::UserInfo user;
  ASSERT_TRUE(zzplatform::LookupUserByName("nobody", &user));
  // Replaces the account chosen in SetUp, so the paths are worked out again below instead of using
  // folder_ and logs_.
  setenv("ZADARIZIZO_CONSOLE_USER", user.name.c_str(), 1);
  const std::string logs = zzplatform::LexicallyNormal(root_.path() + user.homeInDb) + "/Library/Logs";
  const std::string folder = logs + "/Zadarizizo/RUV";
  const std::string marker = folder + "/HWCheckMarker.trace";
  root_.mkdirs(folder.substr(root_.path().size() + 1));
  // Hands over each folder from RUV upwards by cutting the path at its last slash. The loop stops
  // once the path is no longer than the root's, so the root itself keeps its owner.
  for (std::string f = folder; f.size() > root_.path().size(); f = f.substr(0, f.rfind('/')))
    ASSERT_EQ(lchown(f.c_str(), user.uid, user.gid), 0) << f;
  // If this text were read through a link, it would come back in place of the golden summary and
  // fail the comparison.
  const std::string rootOnly = root_.write("secret", "root's own text\n");
  ASSERT_EQ(chmod(rootOnly.c_str(), 0600), 0);
  // The file is created by root and then given to the user, so ownership is right and only the
  // content passed in can make it unacceptable.
  auto usersFile = [&](const std::string& text) {
    root_.write(marker.substr(root_.path().size() + 1), text);
    ASSERT_EQ(lchown(marker.c_str(), user.uid, user.gid), 0);
  };
  struct Case {
    const char* label;
    // An ASSERT that fails inside a plant function returns from that function only; the loop still
    // goes on to the fetch.
    std::function<void()> plant;
  };
  // Each entry spoils the marker in its own way. A hard link is a regular file, but its owner is
  // still root. The oversize file belongs to the user and is one byte over kMaxMarkerBytes.
  const Case cases[] = {
      {"link to a root-only file", [&] { ASSERT_EQ(symlink(rootOnly.c_str(), marker.c_str()), 0); }},
      {"hard link to a root-only file", [&] { ASSERT_EQ(link(rootOnly.c_str(), marker.c_str()), 0); }},
      {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", marker.c_str()), 0); }},
      {"oversize file", [&] { usersFile(std::string(zevozo::HardwareUtils::kMaxMarkerBytes + 1, ' ')); }},
      {"file of another account", [&] {
         // Short, regular and valid JSON: only the owner is wrong.
         root_.write(marker.substr(root_.path().size() + 1), "{}\n");
         ASSERT_EQ(lchown(marker.c_str(), user.uid + 1, user.gid), 0);
       }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(marker.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    // symlink, link and mkfifo fail when the name already exists, so the previous marker goes
    // first. In the first round there is nothing to remove and the result is ignored.
    unlink(marker.c_str());
    c.plant();
    std::string json;
    // A blocking open of the FIFO would wait for a writer that never comes, so returning at all is
    // part of that case.
    ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json)) << c.label;
    EXPECT_EQ(json, kGolden) << c.label;
  }
  // The user's own marker still replaces the gathering.
  unlink(marker.c_str());
  // Shows that the refusals above came from the planted entries and not from the folders or the
  // account used here.
  usersFile("{\"os\":{\"type\":\"mac\"}}\n");
  std::string json;
  ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
  EXPECT_EQ(json, "{\"os\":{\"type\":\"mac\"}}\n");
}

TEST_F(HardwareSummaryTest, UnreadableMarkerFallsThroughToTheGathering) {
  // Creates a directory under the marker's name, so something exists there but cannot be read as a
  // file.
  root_.mkdirs((folder_ + "/HWCheckMarker.trace").substr(root_.path().size() + 1));
  std::string json;
  ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
  EXPECT_EQ(json, kGolden);
  EXPECT_EQ(zztest::TempRoot::read(summaryFile_), kGolden);
}

TEST_F(HardwareSummaryTest, FolderOrFileFailuresStillGiveTheSummary) {
  // A file where the "Zadarizizo" folder belongs: the folder cannot be made.
  root_.write((logs_ + "/Zadarizizo").substr(root_.path().size() + 1), "in the way");
  {
    LogCapture capture;
    std::string json;
    ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
    EXPECT_EQ(json, kGolden);
    // The folder error stands alone: no second message about the file follows when its folder
    // could not be made.
    EXPECT_EQ(errors(capture),
              std::vector<std::string>{
                  "In HardwareUtils::FetchHardwareSummary. Failed to create directory at path " +
                  folder_});
  }
  // A folder where the file belongs: the write fails.
  ASSERT_EQ(unlink((logs_ + "/Zadarizizo").c_str()), 0);
  // Makes the folders and, as the last level, a directory named hardwareConfig.json. The plain
  // file had to be unlinked first, since a folder cannot be made beneath it.
  root_.mkdirs((summaryFile_).substr(root_.path().size() + 1));
  {
    LogCapture capture;
    std::string json;
    ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
    EXPECT_EQ(json, kGolden);
    // Only the write error is expected now, because the folder exists. The new LogCapture keeps
    // the first block's error out of this list.
    EXPECT_EQ(errors(capture), std::vector<std::string>{"In HardwareUtils::FetchHardwareSummary. "
                                                        "CreateFileWithContentAtPath API Failed"});
  }
}

TEST_F(HardwareSummaryTest, ExceptionsAreContained) {
  {
    // Part-way through the additional members: what was added stays.
    facts_.throwIn = "displayReport";
    LogCapture capture;
    std::string json;
    ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
    Json::Value summary = parse(json);
    // The split shows the order of gathering: dpiRatio is added before the display report is asked
    // for, while ruvVersion comes after it and is lost with the display members.
    for (const char* kept : {"os", "volumes", "ramInGB", "processor", "dpiRatio"})
      EXPECT_TRUE(summary.isMember(kept)) << kept;
    for (const char* lost : {"openGLVersion", "displays", "ruvVersion"})
      EXPECT_FALSE(summary.isMember(lost)) << lost;
    EXPECT_EQ(errors(capture), std::vector<std::string>{"In HardwareUtils::FetchHardwareSummary. "
                                                        "Exception in fetching additional summary."});
    // A partial summary is still saved, identical to the returned text.
    EXPECT_EQ(zztest::TempRoot::read(summaryFile_), json);
  }
  // Removes the file of the first block, so that its absence at the end shows the second call
  // wrote none.
  ASSERT_EQ(unlink(summaryFile_.c_str()), 0);
  {
    facts_.throwIn = "osVersionText";
    LogCapture capture;
    std::string json;
    // This exception strikes in the main part of the gathering, where the whole call fails instead
    // of keeping what it has.
    EXPECT_FALSE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json));
    EXPECT_EQ(errors(capture), std::vector<std::string>{"In HardwareUtils::FetchHardwareSummary. "
                                                        "Exception in fetching summary."});
    EXPECT_FALSE(pathExists(summaryFile_));
  }
}

TEST_F(HardwareSummaryTest, MessagesGoToTheGivenLogger) {
  zevozo::testing::CapturingLogTarget target("zz.test.hardware");
  // The registry is handed the address of a local object, so the target is removed again before it
  // goes out of scope; its captured lines stay readable after that.
  zevozo::LogTargetRegistry::getInstance()->addTarget(&target);
  zevozo::Logger logger("zz.test.hardware");
  LogCapture capture;
  facts_.failMemory = true;
  std::string json;
  ASSERT_TRUE(zevozo::HardwareUtils::FetchHardwareSummary(facts_, json, &logger));
  zevozo::LogTargetRegistry::getInstance()->removeTarget(&target);
  bool found = false;
  for (const auto& l : target.lines())
    found |= l.message == "In HardwareUtils::FetchHardwareSummary. GetMachineRAM API Failed" &&
             l.subTag == "HardwareUtils" && l.level == zevozo::kLogError;
  EXPECT_TRUE(found);
  // With a logger given, the message must not also reach the log that the other tests capture.
  EXPECT_FALSE(capture.contains("GetMachineRAM"));
}

TEST_F(HardwareSummaryTest, ProcessorInfoUnderItsOtherName) {
  std::map<std::string, std::string> info;
  // Only the processor's own facts are returned here; the instruction set and the vendor name,
  // which depend on cpuid, are not among them.
  ASSERT_TRUE(zevozo::HardwareUtils::FetchProcessorInfo(facts_, info));
  EXPECT_EQ(info, (std::map<std::string, std::string>{
                      {"frequencyInGHz", "3.20"}, {"name", "Test CPU @ 3.20GHz"}, {"numberOfCores", "8"}}));
  facts_.failProcessor = true;
  info.clear();
  EXPECT_FALSE(zevozo::HardwareUtils::FetchProcessorInfo(facts_, info));
}

// The machine's own facts, with the file-based ones under the private root.
TEST_F(HardwareSummaryTest, ThisMachine) {
  // Pins what would differ between machines: the OS version through the environment, the
  // application version through a property list under the root, and the scale factor through a
  // provider.
  setenv("ZADARIZIZO_OS_VERSION", "14.2.1", 1);
  root_.write("Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
              "<key>CFBundleShortVersionString</key><string>5.4.0.534</string></dict></plist>");
  zevozo::SetScreenScaleFactorProvider([] { return 2.0f; });
  std::string json;
  // The result is kept and asserted only after the provider and the variable are reset, because a
  // failed ASSERT_TRUE returns at once and would leave both set for later tests.
  bool ok = zevozo::HardwareUtils::FetchHardwareSummary(json);
  zevozo::SetScreenScaleFactorProvider(nullptr);
  unsetenv("ZADARIZIZO_OS_VERSION");
  ASSERT_TRUE(ok);
  ASSERT_EQ(json.back(), '\n');
  Json::Value summary = parse(json);
  EXPECT_EQ(summary["os"]["type"].asString(), "mac");
  EXPECT_EQ(summary["os"]["version"].asString(), "14.2.1");
  EXPECT_EQ(summary["os"]["name"].asString(), "Mac OS 14.2.1");
  EXPECT_EQ(summary["dpiRatio"].asString(), "2.000000");
  EXPECT_EQ(summary["ruvVersion"].asString(), "5.4.0.534");
  // The amount of memory depends on the machine, so only its type is checked.
  EXPECT_TRUE(summary["ramInGB"].isString());
  // Nothing is mounted under the private root's /Volumes.
  EXPECT_FALSE(summary.isMember("volumes"));
#if defined(__x86_64__)
  EXPECT_EQ(summary["os"]["architecture"].asString(), "64");
  // An x86 vendor name is always 12 characters, four from each of three cpuid registers, as in
  // "GenuineIntel".
  EXPECT_EQ(summary["processor"]["vendorName"].asString().size(), 12u);
#endif
  EXPECT_EQ(zztest::TempRoot::read(summaryFile_), json);
}

}  // namespace
