// The process entry: which road a command line takes, and its exit code.

#include "app/InstallerMain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/support/ContextTestBed.h"

namespace {

using zzapp::ApplicationContext;
using zzapp::InstallerPlatform;
using zzapp::testing::ContextTestBed;

// Calls runMain with a real argument vector inside a ContextTestBed and checks the exit code, the
// calls recorded in the bed's journal and the captured stdout text. run() fills an
// InstallerPlatform with recording lambdas and expects that no ApplicationContext is left
// afterwards. The road table gives each command line a fresh bed, then checks the log and the two
// event sinks by the kind of road. Two further tests cover the extraction of embedded data and the
// desktop application launch of the system platform.
const char* const kDesktopApp =
    "Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app/Contents/MacOS/Zadarizizo";

// runMain in the bed's world with recording platform services.
int run(ContextTestBed& bed, const std::vector<std::string>& args, int windowedResult = 7) {
  InstallerPlatform platform;
  platform.context = bed.services();
  // Captured by value in the lambdas, so that they hold no reference to a local of this function.
  auto j = bed.journal;
  platform.unmount.waitForProcessExit = [j](pid_t pid) {
    j->record("wait(" + std::to_string(pid) + ")");
  };
  platform.unmount.startDiskImageTool = [j](const std::vector<std::string>& a) {
    std::string joined;
    // A blank goes in before each later word, so {"detach", "/Volumes/Zz/", "-quiet"} is recorded
    // as "diskImageTool(detach /Volumes/Zz/ -quiet)".
    for (const std::string& s : a) joined += (joined.empty() ? "" : " ") + s;
    j->record("diskImageTool(" + joined + ")");
    return true;
  };
  // This is the real effective user id of the test process, not the euid that a row sets in
  // bed.fakes.
  platform.unmount.effectiveUid = [] { return geteuid(); };
  platform.launchDesktopApplication = [j](const std::string& exe) {
    j->record("launchDesktopApplication(" + exe + ")");
    return true;
  };
  // The entry tells whether the context already had a view mediator when the windowed run began;
  // "runApplication(mediator)" in a row therefore also checks the order of the start-up.
  platform.runApplication = [j, windowedResult](ApplicationContext& context) {
    j->record(std::string("runApplication(") +
              (context.viewMediator() ? "mediator" : "no mediator") + ")");
    return windowedResult;
  };
  std::vector<std::string> all{bed.bundle + "/Contents/MacOS/Install"};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers refer to the strings in `all`, so they are collected after the last insertion;
  // growing `all` later could move the strings and leave argv dangling.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  // argv ends with a null pointer, as main's does; the count passed to runMain leaves it out.
  argv.push_back(nullptr);
  const int code = zzapp::runMain(static_cast<int>(all.size()), argv.data(), platform);
  EXPECT_FALSE(ApplicationContext::hasInstance()) << "every road ends the context";
  return code;
}

// The order matters: every value from kDesktopAppThere on gets the desktop application's file
// through a >= comparison. A setup without that file has to stand before it.
enum Setup {
  kPlain,             // config.xml of another product, nothing installed
  kSilentLayout,      // desktop-application-only, offline layout
  kDesktopAppThere,   // the desktop application is installed
  kDesktopAppUpdate,  // ... and updateZOR is "true"
  kDesktopAppTest,    // ... and this is the test workflow
};

// One command line with its world and its expected traces. The journal entries may be the
// beginning of a call, such as "wait(" for a recorded "wait(4242)", while stdoutText must match
// exactly, so "" demands that nothing is printed.
struct Road {
  const char* name;
  Setup setup;
  std::vector<std::string> args;
  uid_t euid;
  bool workflowStarts;
  bool gatewayInit;
  int exitCode;
  std::vector<std::string> journalHas;
  std::vector<std::string> journalLacks;
  const char* stdoutText;
};

// Exit code 7 is run()'s default windowed result, so a row expecting 7 took the windowed road. The
// unmount road needs both --parentPID and --volumeName, and the extract road both of its options;
// with one of them alone the run is a windowed one.
TEST(InstallerMainTest, CommandLineRoadsAndExitCodes) {
  const std::string w = "Workflow.startWorkflow";
  // In the out-of-range row 4294967297 is 2^32 + 1, which cut to 32 bits would become the valid
  // process id 1; the row catches a conversion that narrows before it checks the range.
  const Road roads[] = {
      {"windowed parent", kPlain, {}, 1000, true, true, 7,
       {"Mediator.created(windowed)", "runApplication(mediator)", "UserProfile.initialize("},
       {w, "Mediator.created(silent)"}, ""},
      {"parentPID alone is a normal run", kPlain, {"--parentPID=123"}, 1000, true, true, 7,
       {"runApplication(mediator)"}, {"wait(", "diskImageTool("}, ""},
      {"elevated child", kPlain, {"--pipename=pipe", "--pid=9"}, 0, true, true, 0,
       {"MessageGateway.InitMessageGateway(--pipename=pipe --pid=9)", w,
        "MessageGateway.waitForChannelEnd", "Mediator.created(silent)"},
       {"runApplication(", "Mediator.created(windowed)", "UserProfile.initialize("}, ""},
      {"child without a channel", kPlain, {"--pipename=pipe"}, 0, true, false, 1,
       {"MessageGateway.InitMessageGateway("}, {w, "MessageGateway.waitForChannelEnd"}, ""},
      {"unmount helper", kPlain, {"--parentPID=4242", "--volumeName=/Volumes/Zz"}, 1000, true,
       true, 0, {"wait(4242)", "diskImageTool(detach /Volumes/Zz/ -quiet)"},
       {"Mediator.created(", "UserProfile.initialize(", w}, ""},
      {"unmount helper with a slash", kPlain, {"--parentPID=-1", "--volumeName=/Volumes/Zz/"},
       1000, true, true, 0, {}, {"wait(", "diskImageTool(", "Mediator.created("}, ""},
      // A process id that is no process id: no wait, and no detach of a
      // volume its installer may still be running from.
      {"unmount helper, pid out of range", kPlain,
       {"--parentPID=4294967297", "--volumeName=/Volumes/Zz"}, 1000, true, true, 0, {},
       {"wait(", "diskImageTool(", "Mediator.created("}, ""},
      {"unmount helper, pid 0", kPlain, {"--parentPID=0", "--volumeName=/Volumes/Zz"}, 1000,
       true, true, 0, {}, {"wait(", "diskImageTool("}, ""},
      {"unmount helper, pid not a number", kPlain, {"--parentPID=x", "--volumeName=/Volumes/Zz"},
       1000, true, true, 0, {}, {"wait(", "diskImageTool("}, ""},
      {"unmount helper, negative pid", kPlain,
       {"--parentPID=-4242", "--volumeName=/Volumes/Zz"}, 1000, true, true, 0, {},
       {"wait(", "diskImageTool("}, ""},
      {"extract without data", kPlain, {"--extractEmbeddedData=1", "--outputPath=/nowhere/x"},
       1000, true, true, 0, {}, {"Mediator.created(", w}, "Embedded data not found."},
      {"extract needs its output path", kPlain, {"--extractEmbeddedData=1"}, 1000, true, true, 7,
       {"runApplication(mediator)"}, {}, ""},
      {"silent without administrator rights", kSilentLayout, {"--mode=silent"}, 1000, true, true,
       701, {}, {"Mediator.created(", w, "UserProfile.initialize("},
       "Starting installer...\nPlease run in admin mode. Quitting.\n"},
      {"silent administrator run", kSilentLayout, {"--mode=silent"}, 0, true, true, 42,
       {w, "Workflow.waitForWorkflowThread", "Mediator.created(silent)",
        "HelperTool.blessHelperTool"},
       {"runApplication(", "Mediator.created(windowed)"}, "Starting installer...\n"},
      {"silent run whose workflow does not start", kSilentLayout, {"--mode=VUZ"}, 0, false, true,
       1, {w}, {"Workflow.waitForWorkflowThread", "HelperTool.blessHelperTool"},
       "Starting installer...\n"},
      {"desktop application installed", kDesktopAppThere, {}, 1000, true, true, 0,
       {"launchDesktopApplication("}, {"Mediator.created(", "UserProfile.initialize(", w}, ""},
      {"installed, but updateZOR", kDesktopAppUpdate, {}, 1000, true, true, 7,
       {"runApplication(mediator)"}, {"launchDesktopApplication("}, ""},
      {"installed, but the test workflow", kDesktopAppTest, {}, 1000, true, true, 7,
       {"runApplication(mediator)"}, {"launchDesktopApplication("}, ""},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ContextTestBed bed;
    bed.fakes->euid = road.euid;
    bed.fakes->workflowStarts = road.workflowStarts;
    bed.fakes->gatewayInitResult = road.gatewayInit;
    // The silent administrator row returns this 42 as its exit code. The elevated child runs with
    // the same 42 behind it and still ends with 0.
    bed.fakes->workflowErrorCode = 42;
    switch (road.setup) {
      case kPlain: bed.writeConfig("<prodCode>PHSP</prodCode>"); break;
      case kSilentLayout:
        bed.writeConfig("<prodCode>ZIZU</prodCode>");
        bed.makeOfflineLayout();
        break;
      case kDesktopAppThere: bed.writeConfig("<prodCode>PHSP</prodCode>"); break;
      case kDesktopAppUpdate:
        bed.writeConfig("<prodCode>PHSP</prodCode><updateZOR>true</updateZOR>");
        break;
      case kDesktopAppTest: bed.writeConfig("<prodCode>TEST</prodCode>"); break;
    }
    // The file holds just the text "app", so the check for an installed application does not need
    // a real program.
    if (road.setup >= kDesktopAppThere) bed.root.write(kDesktopApp, "app");

    EXPECT_EQ(run(bed, road.args), road.exitCode);
    for (const std::string& call : road.journalHas) {
      EXPECT_TRUE(bed.journalHas(call)) << call;
    }
    for (const std::string& call : road.journalLacks) {
      EXPECT_FALSE(bed.journalHas(call)) << call;
    }
    EXPECT_EQ(*bed.stdoutText, road.stdoutText);

    // rfind with position 0 finds a match at the very start or nowhere, which makes it a prefix
    // test.
    const bool child = !road.args.empty() && road.args[0].rfind("--pipename=", 0) == 0;
    const bool failed = road.exitCode == 701;
    // The extract and unmount roads, which end before the launch event. The exit code is part of
    // the test because "--parentPID=123" alone begins the same way but runs windowed, gives 7 and
    // does send the event.
    const bool special = road.args.size() >= 1 && (road.args[0].rfind("--extract", 0) == 0 ||
                                                   road.args[0].rfind("--parentPID", 0) == 0) &&
                         road.exitCode == 0;
    // The whole list is compared, so the failure event must come first, the flush second, and
    // nothing else may have been sent.
    if (failed) {
      EXPECT_EQ(bed.zozov->list(), (std::vector<std::string>{
                                       "sendServiceEvent(zov-init-failure)", "flushAndShutdown"}));
      EXPECT_EQ(bed.ingest->count("sendErrorEvent(zov-init-failure,Boot Strap,binary,701,roz,"
                                  "preinitialize-failed,0,{})"),
                1);
      EXPECT_EQ(bed.rozLog().find("Application ended"), std::string::npos);
      EXPECT_NE(bed.rozLog().find("Inside main. Pre-Initialize failed. Exiting application."),
                std::string::npos);
    } else {
      EXPECT_NE(bed.rozLog().find("Inside main. Application ended with " +
                                  std::to_string(road.exitCode)),
                std::string::npos);
    }
    if (!failed && !special) {
      // A child sends no service event for the launch, but it does send the ingest event, marked
      // "child" instead of "parent".
      EXPECT_EQ(bed.zozov->count("sendServiceEvent(zov-launch)"), child ? 0 : 1);
      EXPECT_EQ(bed.ingest->count(std::string("sendEvent(zov-launch,Boot Strap,click,binary,") +
                                  (child ? "child" : "parent") + ",{})"),
                1);
    }
    if (special) {
      EXPECT_EQ(bed.zozov->count("sendServiceEvent(zov-launch)"), 0);
    }
    // The installed check is reported under the name of the road it leads to: zov-rudod-launch
    // when the application is opened, zov-workflow-start when the installer goes on.
    if (road.setup == kDesktopAppThere) {
      EXPECT_TRUE(bed.journalHas("launchDesktopApplication(" + (bed.root / kDesktopApp) + ")"));
      EXPECT_EQ(bed.zozov->count("sendServiceEvent(zov-rudod-launch)"), 1);
      EXPECT_EQ(
          bed.ingest->count("sendEvent(zov-rudod-launch,Boot Strap,check,rudod-installed,yes,{})"),
          1);
      EXPECT_EQ(bed.ingest->count("sendEvent(zov-rudod-launch,Boot Strap,launch,rudod,,{})"), 1);
      EXPECT_EQ(bed.zozov->count("sendServiceEvent(zov-workflow-start)"), 0);
    } else if (road.setup == kDesktopAppUpdate) {
      EXPECT_EQ(bed.ingest->count(
                    "sendEvent(zov-workflow-start,Boot Strap,check,rudod-installed,yes,{})"),
                1);
      EXPECT_EQ(bed.zozov->count("sendServiceEvent(zov-workflow-start)"), 1);
    } else if (road.setup == kPlain && road.exitCode == 7) {
      EXPECT_EQ(bed.ingest->count(
                    "sendEvent(zov-workflow-start,Boot Strap,check,rudod-installed,no,{})"),
                1);
    }
  }
}

// The explicit length 10 counts seven characters of JSON, a zero byte, 0xff and a newline. Without
// it the string would stop at the zero byte, and the test could not see output cut off there.
TEST(InstallerMainTest, ExtractWritesTheDecodedBytesExactly) {
  ContextTestBed bed;
  const std::string bytes("{\"a\":1}\0\xff\n", 10);
  bed.mountWithProductDetails(bytes);
  const std::string out = bed.root / "out/details.json";
  bed.root.mkdirs("out");
  EXPECT_EQ(run(bed, {"--extractEmbeddedData=yes", "--outputPath=" + out}), 0);
  EXPECT_EQ(zztest::TempRoot::read(out), bytes);
  EXPECT_EQ(*bed.stdoutText, "");
}

TEST(InstallerMainTest, TheStartUpShortcutLaunchesThroughTheContextsLauncher) {
  ContextTestBed bed;
  zzapp::ContextServices services = bed.services();
  // Replaces the factory, so that the launcher the context hands out is a fake whose calls can be
  // read.
  services.zorManager = [](ApplicationContext&) {
    return std::unique_ptr<zzapp::ZORManager>(new zzapp::testing::FakeZORManager());
  };
  // The services go in before getInstance(), so that the context finds the replaced factory.
  ApplicationContext::setServices(services);
  ApplicationContext* context = ApplicationContext::getInstance();
  EXPECT_TRUE(InstallerPlatform::system().launchDesktopApplication(bed.root / kDesktopApp));
  auto* launcher = dynamic_cast<zzapp::testing::FakeZORManager*>(context->zorManager());
  ASSERT_NE(launcher, nullptr);
  // Shown at once, with the product file and the links, no helper pipe.
  EXPECT_EQ(launcher->calls.list(), std::vector<std::string>{"launchRUV(0001)"});
  // run() is not used here, so the test ends the context itself; the instance is process-wide, and
  // run() expects none to be left.
  ApplicationContext::shutdown();
}

}  // namespace
