// The application context: the pre-initialisation decisions, the order of the
// configuration sources, initialisation, the temporary extraction folder, the
// caps marker, the log and the teardown.

#include "app/ApplicationContext.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app/tests/support/ContextTestBed.h"
#include "core/FileUtils.h"
#include "core/LogLevel.h"
#include "core/RunLeftovers.h"
#include "core/tests/support/LogCapture.h"
#include "testbed/FreshProcessRun.h"
#include "testbed/RemovalStop.h"
#include "zz/InstallerVersion.h"

namespace {

using zzapp::ApplicationContext;
using zzapp::testing::ContextTestBed;

// Puts a fixed program path at index 0, since options start at argv[1]. The other pointers point
// into `args`, so that vector has to outlive the result; `argvOf({})` holds only the literal and
// one entry.
std::vector<const char*> argvOf(const std::vector<std::string>& args) {
  std::vector<const char*> out{"/x/Install.app/Contents/MacOS/Install"};
  for (const std::string& a : args) out.push_back(a.c_str());
  return out;
}

// Runs pre-initialisation with an argument array that ends with this call. The tests that go on to
// `initialize` therefore build a second array with `argvOf`.
bool preInitialize(ApplicationContext* context, const std::vector<std::string>& args) {
  std::vector<const char*> argv = argvOf(args);
  return context->preInitialize(static_cast<int>(argv.size()), argv.data());
}

// What a row puts in the place of the offline layout's library: nothing, a regular file, or a
// folder with the library's name.
enum Layout { kNoLayout, kLibraryFile, kLibraryFolder };

// One case of the decision table. The fields up to `delayLaunch` are the input of the run, those
// from `result` on are what the context must show afterwards.
struct DecisionRow {
  const char* prodCode;
  Layout layout;
  const char* mode;  // "" = no --mode=
  uid_t euid;
  const char* delayLaunch;  // "" = no --delayLaunch=
  bool result;
  // Expected install mode: 0 without an offline layout, 1 with one, 5 with one and
  // --delayLaunch=true. The numbers equal REZ_INSTALL_MODE_NORMAL, _ESD and _OEM_ESD in rez_abi.h.
  int installMode;
  bool silent;
  bool vuz;
  const char* stdoutText;
  // Also "" for the silent run refused for lack of administrator rights: it ends before an install
  // type is reported.
  const char* installType;  // "" = none set
};

// Covers how product code, layout, mode, account and delay option combine. For example ZIZU with
// the library file and --delayLaunch=true gives mode 5, while "TRUE" gives 1, so the value is
// compared with its case. ZODU with the same layout is a VUZ run without any --mode= option, yet
// not a silent one.
TEST(ApplicationContextTest, PreInitializeDecisionTable) {
  const DecisionRow rows[] = {
      // The silent option outside an offline layout changes nothing.
      {"ZIZU", kNoLayout, "silent", 0, "", true, 0, false, false, "", ""},
      {"ZIZU", kLibraryFile, "", 1000, "", true, 1, false, false, "", "ESD"},
      {"ZIZU", kLibraryFile, "", 1000, "true", true, 5, false, false, "", "ESD"},
      {"ZIZU", kLibraryFile, "", 1000, "TRUE", true, 1, false, false, "", "ESD"},
      // A folder named like the library is no offline layout.
      {"ZIZU", kLibraryFolder, "silent", 0, "", true, 0, false, false, "", ""},
      {"ZIZU", kLibraryFile, "silent", 1000, "", false, 1, true, false,
       "Starting installer...\nPlease run in admin mode. Quitting.\n", ""},
      {"ZIZU", kLibraryFile, "silent", 0, "", true, 1, true, false, "Starting installer...\n",
       "ESD"},
      {"ZIZU", kLibraryFile, "VUZ", 0, "", true, 1, true, true, "Starting installer...\n", "VUZ"},
      {"ZIZU", kLibraryFile, "quiet", 1000, "", true, 1, false, false, "", "ESD"},
      {"ZODU", kLibraryFile, "", 1000, "", true, 1, false, true, "", "VUZ"},
      {"ZODU", kNoLayout, "", 1000, "", true, 0, false, false, "", ""},
      // Only desktop-application-only runs look for a layout.
      {"PHSP", kLibraryFile, "silent", 0, "", true, 0, false, false, "", ""},
  };
  // Each row gets its own bed and context, so nothing decided for one row can leak into the next.
  for (const DecisionRow& row : rows) {
    SCOPED_TRACE(std::string(row.prodCode) + " layout " + std::to_string(row.layout) + " mode '" +
                 row.mode + "' euid " + std::to_string(row.euid) + " delay '" + row.delayLaunch +
                 "'");
    ContextTestBed bed;
    // The account is faked, so rows with user id 0 run without real administrator rights.
    bed.fakes->euid = row.euid;
    bed.writeConfig(std::string("<prodCode>") + row.prodCode + "</prodCode>");
    if (row.layout != kNoLayout) bed.makeOfflineLayout(row.layout == kLibraryFile);
    ApplicationContext* context = bed.makeContext();
    std::vector<std::string> args;
    // An empty field leaves the option out altogether; passing "--mode=" with an empty value would
    // be a different case.
    if (*row.mode) args.push_back(std::string("--mode=") + row.mode);
    if (*row.delayLaunch) args.push_back(std::string("--delayLaunch=") + row.delayLaunch);

    EXPECT_EQ(preInitialize(context, args), row.result);
    EXPECT_EQ(context->installMode(), row.installMode);
    EXPECT_EQ(context->isSilentMode(), row.silent);
    EXPECT_EQ(context->isVuzMode(), row.vuz);
    EXPECT_EQ(*bed.stdoutText, row.stdoutText);
    // Counts the calls whatever their argument; the check below then names the type. Together they
    // rule out a second call with another type.
    EXPECT_EQ(bed.zozov->count("setInstallType("),
              *row.installType ? 1 : 0);
    if (*row.installType) {
      EXPECT_EQ(bed.zozov->count(std::string("setInstallType(") + row.installType + ")"), 1);
    }
    // True for the refused silent row as well: its mode is already 1, so the layout's paths below
    // must have been handed over although pre-initialisation returned false.
    const bool offline = row.installMode != 0;
    if (row.result) {
      EXPECT_EQ(bed.ingest->count(offline ? "initialize(offline)" : "initialize(online)"), 1);
    } else {
      // A refused run must not start the analytics at all, neither as online nor as offline.
      EXPECT_EQ(bed.ingest->count("initialize("), 0);
    }
    // The bed's layout lies under "Media"; the application information and the products folder are
    // expected at fixed places below it.
    const std::string media = bed.root / "Media";
    EXPECT_EQ(bed.journalHas("Workflow.initializeApplicationXML(" + media +
                             "/packages/ApplicationInfo.xml)"),
              offline);
    EXPECT_EQ(bed.journalHas("AsyncProducts.setProductsPath(" + media + "/products)"), offline);
  }
}

// The child is given its parent's media folder by --sourcePath=. The bed's own layout still makes
// the run offline (mode 1), but the packages must come from the folder named in the option.
TEST(ApplicationContextTest, ChildTakesTheLayoutsPackagesFromItsSourcePath) {
  ContextTestBed bed;
  bed.fakes->euid = 0;
  bed.writeConfig("<prodCode>ZIZU</prodCode>");
  bed.makeOfflineLayout();
  // Only "packages" is made below this folder. The missing "products" lets the test see that a
  // path is passed on only when its folder exists.
  const std::string source = bed.root.mkdirs("Parent/Media");
  bed.root.mkdirs("Parent/Media/packages");
  ApplicationContext* context = bed.makeContext();
  // --pipename= is what makes the run a child. The value 1 of --edtWorkFlow= reads back as the
  // text "true"; the plain run below shows "false" when the option is absent.
  ASSERT_TRUE(preInitialize(context, {"--pipename=p", "--sourcePath=" + source, "--edtWorkFlow=1"}));
  EXPECT_TRUE(context->isChild());
  EXPECT_EQ(context->installMode(), 1);
  EXPECT_EQ(context->edtWorkflow(), "true");
  EXPECT_TRUE(bed.journalHas("Workflow.initializeApplicationXML(" + source +
                             "/packages/ApplicationInfo.xml)"));
  // "products" is not there, so no products path.
  EXPECT_FALSE(bed.journalHas("AsyncProducts.setProductsPath("));
}

// A run without a layout, a pipe name or an earlier installation: the options are read back as
// given and every special role stays off.
TEST(ApplicationContextTest, OptionsAndFlagsOfAPlainRun) {
  ContextTestBed bed;
  // The processor kind that both the Apple silicon flag and the platform name "macarm64" have to
  // follow.
  bed.fakes->processorKind = 2;
  bed.writeConfig("<prodCode>PHSP</prodCode>");
  ApplicationContext* context = bed.makeContext();
  ASSERT_TRUE(preInitialize(context, {"--parentPID=123", "--locale=fr_FR", "--workflowId=w1",
                                      "--zovInstallerWorkflowID=z1"}));
  // Without --volumeName= this is no unmount run.
  EXPECT_FALSE(context->isUnmountRun());
  EXPECT_FALSE(context->isChild());
  EXPECT_FALSE(context->isRoot());
  EXPECT_EQ(context->locale(), "fr_FR");
  EXPECT_EQ(context->workflowId(), "w1");
  EXPECT_EQ(context->zovInstallerWorkflowId(), "z1");
  EXPECT_EQ(context->edtWorkflow(), "false");
  // 36 is the length of a GUID as text: 32 hexadecimal digits and 4 hyphens. The session id and
  // the pipe name have the same form, so they are also compared to show that one is not a copy of
  // the other.
  EXPECT_EQ(context->sessionGuid().size(), 36u);
  EXPECT_EQ(context->installHelperPipeName().size(), 36u);
  EXPECT_NE(context->sessionGuid(), context->installHelperPipeName());
  EXPECT_TRUE(context->isAppleSilicon());
  EXPECT_EQ(context->platform(), "macarm64");
  EXPECT_FALSE(context->isUpdate());
  // Neither offline nor an update, so there is no install type to report.
  EXPECT_EQ(bed.zozov->count("setInstallType("), 0);
  EXPECT_EQ(context, ApplicationContext::getInstance());
}

// Counterpart of the plain run above, where --parentPID= alone was not enough.
TEST(ApplicationContextTest, UnmountRunNeedsBothOptions) {
  ContextTestBed bed;
  ApplicationContext* context = bed.makeContext();
  ASSERT_TRUE(preInitialize(context, {"--parentPID=123", "--volumeName=/Volumes/X"}));
  EXPECT_TRUE(context->isUnmountRun());
}

// The product code "test" raises the administrator flag during pre-initialisation, whatever the
// account; the lower-case spelling in the configuration is accepted.
TEST(ApplicationContextTest, TestWorkflowRunsAsRootButKeepsItsLogLabel) {
  ContextTestBed bed;
  bed.writeConfig("<prodCode>test</prodCode>");
  ApplicationContext* context = bed.makeContext();
  ASSERT_FALSE(context->isRoot());
  ASSERT_TRUE(preInitialize(context, {}));
  EXPECT_TRUE(context->isTestWorkflow());
  EXPECT_TRUE(context->isRoot());
  // The label stays "Setup", that of an ordinary run. A run whose account is root writes "Admin"
  // instead, as the caps marker test shows.
  EXPECT_NE(bed.rozLog().find(" | Setup | VURO | ApplicationContext | ")
                , std::string::npos);
}

// Sets the same values in several sources with a different text in each, so the value read back
// tells which source won. From weakest to strongest: config.xml, the product details on the
// mounted volume, N4Config.xml, the command line.
TEST(ApplicationContextTest, ConfigurationSourcesApplyInOrder) {
  ContextTestBed bed;
  // The code is given in lower case and expected as "ZIZU" below, so it is also normalised to
  // upper case on the way in.
  bed.mountWithProductDetails(
      R"({"prodcode":"zizu","version":"2.0","environment":"stage","packageServiceUrl":"http://embedded"})");
  bed.writeConfig(
      "<prodCode>PHSP</prodCode><version>1.0</version><environment>prod</environment>"
      "<packageServiceUrl>http://bundle</packageServiceUrl><browser>bundle</browser>"
      "<productName>Bundle</productName>");
  // Two namespaces on purpose: only the properties of 'roz.bootstrapper' may be taken. Were
  // 'other' read too, the product name would become "Other" instead of "Bundle".
  bed.root.write(
      "Applications/Utilities/Duzid Ozozeveded/N4Config.xml",
      "<N4Config><config><namespace name='other'><property name='productName'>Other</property>"
      "</namespace><namespace name='roz.bootstrapper'>"
      "<property name='packageServiceUrl'>http://n4</property>"
      "<property name='environment'>qe</property><property name='browser'>firefox</property>"
      "</namespace></config></N4Config>");
  ApplicationContext* context = bed.makeContext();
  ASSERT_TRUE(preInitialize(context, {"--environment=test"}));
  const zzapp::ConfigXml& config = context->config();
  EXPECT_EQ(config.getProdCode(), "ZIZU");           // product details over config.xml
  EXPECT_EQ(config.getVersion(), "2.0");             // product details over config.xml
  EXPECT_EQ(config.getProductName(), "Bundle");      // only config.xml has it
  EXPECT_EQ(config.getValue("packageServiceUrl"), "http://n4");  // N4Config over both
  EXPECT_EQ(config.getBrowser(), "firefox");         // N4Config over config.xml
  EXPECT_EQ(config.getEnvironment(), "TEST");        // the option over everything
  EXPECT_FALSE(context->isTestWorkflow());           // decided on config.xml alone
  // Both paths come from the mounted volume the bed set up, not from an option or a configuration
  // file.
  EXPECT_EQ(context->dmgPath(), bed.root / "Downloads/installer.dmg");
  EXPECT_EQ(context->mountedVolumePath(), bed.root / "Volumes/Zadarizizo Installer");
  // The N4Config folder exists, so this is an update run.
  EXPECT_TRUE(context->isUpdate());
}

// Broken or absent configuration must not stop the run: pre-initialisation still succeeds, the
// product code stays empty and the two unreadable sources each leave a log line.
TEST(ApplicationContextTest, ConfigurationProblemsAreSkipped) {
  ContextTestBed bed;
  bed.mountWithProductDetails("{not json");
  // The N4Config element is never closed, so the XML is not well formed and nothing of it may be
  // applied.
  bed.root.write("Applications/Utilities/Duzid Ozozeveded/N4Config.xml", "<N4Config><config/>");
  // No config.xml in the bundle at all.
  ApplicationContext* context = bed.makeContext();
  zevozo::testing::LogCapture capture;  // after the context: takes the hook over
  ASSERT_TRUE(preInitialize(context, {}));
  EXPECT_EQ(context->config().getProdCode(), "");
  EXPECT_TRUE(capture.contains("Failed to initialize with embedded json data"));
  EXPECT_TRUE(capture.contains("Could not initialize N4Config xml"));
}

// An update over an offline layout whose installed version cannot be found out. The run goes on,
// and no version is reported rather than an empty one.
TEST(ApplicationContextTest, UpdateRunWithoutInstalledVersion) {
  ContextTestBed bed;
  // This folder is enough to make the run an update; no N4Config folder is created here.
  bed.root.mkdirs("Library/Application Support/Zaruz/Dizov Ovovova Vazeda");
  bed.writeConfig("<prodCode>ZIZU</prodCode>");
  bed.makeOfflineLayout();
  ApplicationContext* context = bed.makeContext();
  zevozo::testing::LogCapture capture;
  ASSERT_TRUE(preInitialize(context, {}));
  EXPECT_TRUE(context->isUpdate());
  // The type is reported twice in such a run, once as "Update" and once as "ESD-Update". The
  // opening bracket in the searched text keeps the two apart.
  EXPECT_EQ(bed.zozov->count("setInstallType(Update)"), 1);
  EXPECT_EQ(bed.zozov->count("setInstallType(ESD-Update)"), 1);
  EXPECT_EQ(bed.zozov->count("setInstalledVersion("), 0);
  EXPECT_EQ(bed.ingest->count("setInstalledVersion("), 0);
  // The bed's library file is there but cannot be loaded, which is why the version stays unknown.
  EXPECT_TRUE(capture.contains("getInstalledApplicationVersion: Failed to load REZ library"));
}

// A run with --pipename= (the child) gets the silent mediator and the message gateway, but no
// sign-in front end. The others get the sign-in front end and no gateway, with a windowed or
// silent mediator according to their mode. The helper tool is blessed in the plain silent run
// only, not in the VUZ one.
TEST(ApplicationContextTest, InitializeChoosesMediatorAndGatewayByRole) {
  struct Row {
    std::vector<std::string> args;
    uid_t euid;
    bool layout;
    bool gatewayResult;
    bool result;
    const char* mediator;
    bool profileInitialized;
    bool gatewayInit;
    bool blessed;
  };
  const Row rows[] = {
      {{}, 1000, false, true, true, "windowed", true, false, false},
      {{"--pipename=abc", "--pid=7"}, 0, false, true, true, "silent", false, true, false},
      {{"--pipename=abc"}, 0, false, false, false, "silent", false, true, false},
      {{"--mode=silent"}, 0, true, true, true, "silent", true, false, true},
      {{"--mode=VUZ"}, 0, true, true, true, "silent", true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "(none)" : row.args[0]);
    ContextTestBed bed;
    bed.fakes->euid = row.euid;
    bed.fakes->gatewayInitResult = row.gatewayResult;
    bed.writeConfig("<prodCode>ZIZU</prodCode><environment>stage</environment>");
    if (row.layout) bed.makeOfflineLayout();
    ApplicationContext* context = bed.makeContext();
    ASSERT_TRUE(preInitialize(context, row.args));
    std::vector<const char*> argv = argvOf(row.args);
    // `initialize` takes argv as main does, as char**, while the array holds pointers to const
    // text; hence the cast. The third row expects false: a child whose gateway does not start
    // cannot go on.
    EXPECT_EQ(context->initialize(static_cast<int>(argv.size()), const_cast<char**>(argv.data())),
              row.result);
    EXPECT_TRUE(bed.journalHas(std::string("Mediator.created(") + row.mediator + ")"));
    EXPECT_EQ(bed.journalHas("Mediator.created(windowed)"), std::string(row.mediator) == "windowed");
    // The configuration says "stage"; the front end must receive the upper-case form.
    EXPECT_EQ(bed.journalHas("UserProfile.initialize(STAGE)"), row.profileInitialized);
    EXPECT_EQ(bed.journalHas("MessageGateway.InitMessageGateway("), row.gatewayInit);
    if (row.gatewayInit) {
      // Works because --pipename= is the first option in each row that expects the gateway. The
      // closing bracket is left out, since more arguments may follow.
      EXPECT_TRUE(bed.journalHas("MessageGateway.InitMessageGateway(" + row.args[0]));
    }
    EXPECT_EQ(bed.journalHas("HelperTool.blessHelperTool"), row.blessed);
    // Holds for the row whose `initialize` fails too, so the manager must be there whatever the
    // gateway's result.
    EXPECT_NE(context->productInstallManager(), nullptr);
    EXPECT_EQ(context->onboardingManager(), nullptr);
  }
}

// isInAppInstaller is what brings the onboarding carousel; the rows of the test above lack it and
// get null. Without --locale= the translations follow the system's preferred locale.
TEST(ApplicationContextTest, InAppInstallerGetsOnboardingAndTranslationsLocale) {
  ContextTestBed bed;
  bed.fakes->preferredLocale = "de_DE";
  bed.writeConfig("<prodCode>PHSP</prodCode><isInAppInstaller>true</isInAppInstaller>");
  ApplicationContext* context = bed.makeContext();
  ASSERT_TRUE(preInitialize(context, {}));
  std::vector<const char*> argv = argvOf({});
  // The count is 1 because `argvOf({})` returns the program path alone.
  ASSERT_TRUE(context->initialize(1, const_cast<char**>(argv.data())));
  EXPECT_TRUE(bed.journalHas("Mediator.loadTranslations(de_DE)"));
  EXPECT_TRUE(bed.journalHas("Onboarding.created"));
  EXPECT_NE(context->onboardingManager(), nullptr);
}

// Records, when it goes, whether the view mediator is still there: the
// engagement managers' completions and the log collection reach it.
template <typename Base>
class TeardownProbe : public Base {
 public:
  // Takes the journal handle by value so that it can still write during the teardown. The context
  // is held by reference: it owns the probe and is still there when the probe's destructor runs.
  TeardownProbe(zzapp::testing::Journal j, ApplicationContext& c, std::string name)
      : j_(std::move(j)), c_(c), name_(std::move(name)) {}
  // Asks the context in the middle of its shutdown, so the record is a snapshot of that moment:
  // "Survey.destroyed(view)" means the mediator still existed. The destructor must be virtual in
  // `Base`, because the context deletes the probe through its interface.
  ~TeardownProbe() override {
    j_->record(name_ + ".destroyed(" + (c_.viewMediator() ? "view" : "no view") + ")");
  }

 private:
  zzapp::testing::Journal j_;
  ApplicationContext& c_;
  std::string name_;
};

// The three services are replaced by probes, the rest stay the bed's fakes. The expected order is
// the log collection's handler, the survey, then the carousel, each with the view still alive.
TEST(ApplicationContextTest, EngagementManagersGoBeforeTheViewTheyReach) {
  ContextTestBed bed;
  bed.writeConfig("<prodCode>PHSP</prodCode><isInAppInstaller>true</isInAppInstaller>");
  zzapp::ContextServices s = bed.services();
  zzapp::testing::Journal j = bed.journal;
  s.surveyManager = [j](ApplicationContext& c) {
    return std::unique_ptr<zzapp::SurveyManager>(
        new TeardownProbe<zzapp::testing::FakeSurveyManager>(j, c, "Survey"));
  };
  s.onboardingManager = [j](ApplicationContext& c) {
    return std::unique_ptr<zzapp::OnboardingCarouselManager>(
        new TeardownProbe<zzapp::testing::FakeOnboardingCarouselManager>(j, c, "Onboarding"));
  };
  s.lctWorkflowHandler = [j](ApplicationContext& c) {
    return std::unique_ptr<zzapp::LctWorkflowHandler>(
        new TeardownProbe<zzapp::testing::FakeLctWorkflowHandler>(j, c, "Lct"));
  };
  // The changed factories are set before the context is created, so that it builds its services
  // from them.
  ApplicationContext::setServices(s);
  ApplicationContext* context = ApplicationContext::getInstance();
  ASSERT_TRUE(preInitialize(context, {}));
  std::vector<const char*> argv = argvOf({});
  ASSERT_TRUE(context->initialize(1, const_cast<char**>(argv.data())));
  // Asking for the handler makes sure that it exists. One that was never made would leave no
  // record at shutdown, and the expected list would be one entry short.
  ASSERT_NE(context->getLctWorkflowHandler(), nullptr);
  ApplicationContext::shutdown();
  std::vector<std::string> gone;
  // Keeps the teardown records in their order and drops the other calls, so the test does not
  // depend on what else the fakes write.
  for (const std::string& call : bed.journal->list())
    if (call.find(".destroyed(") != std::string::npos) gone.push_back(call);
  // The survey may show the carousel from its completion: it goes first.
  EXPECT_EQ(gone, (std::vector<std::string>{"Lct.destroyed(view)", "Survey.destroyed(view)",
                                            "Onboarding.destroyed(view)"}));
}

// Records, when it goes, which of the services that its threads reach are
// still there: the product install managers act on the messaging library's
// thread and on their own waiting threads until they go.
template <typename Base>
class InstallTeardownProbe : public Base {
 public:
  InstallTeardownProbe(zzapp::testing::Journal j, ApplicationContext& c, std::string name)
      : j_(std::move(j)), c_(c), name_(std::move(name)) {}
  // Records three places, each with a name or "-" for a service that is gone. In
  // "ProductInstall.gone(view,zor,-)" the last place is the manager itself, which the context no
  // longer gives out while it is being destroyed.
  ~InstallTeardownProbe() override {
    j_->record(name_ + ".gone(" + (c_.viewMediator() ? "view" : "-") + "," +
               (c_.zorManager() ? "zor" : "-") + "," +
               (c_.productInstallManager() ? "productInstall" : "-") + ")");
  }

 private:
  zzapp::testing::Journal j_;
  ApplicationContext& c_;
  std::string name_;
};

// The asynchronous manager has to go first, while all three services still answer; the product
// install manager follows while the view and the ZOR manager remain. The reverse order would show
// "-" in the third place of the first record.
TEST(ApplicationContextTest, ProductInstallManagersGoBeforeTheServicesTheyReach) {
  ContextTestBed bed;
  bed.writeConfig("<prodCode>PHSP</prodCode><isInAppInstaller>true</isInAppInstaller>");
  zzapp::ContextServices s = bed.services();
  zzapp::testing::Journal j = bed.journal;
  s.productInstallManager = [j](ApplicationContext& c) {
    return std::unique_ptr<zzapp::ProductInstallManager>(
        new InstallTeardownProbe<zzapp::testing::FakeProductInstallManager>(j, c,
                                                                            "ProductInstall"));
  };
  s.asyncProductInstallManager = [j](ApplicationContext& c) {
    return std::unique_ptr<zzapp::AsyncProductInstallManager>(
        new InstallTeardownProbe<zzapp::testing::FakeAsyncProductInstallManager>(j, c, "Async"));
  };
  ApplicationContext::setServices(s);
  ApplicationContext* context = ApplicationContext::getInstance();
  ASSERT_TRUE(preInitialize(context, {}));
  std::vector<const char*> argv = argvOf({});
  ASSERT_TRUE(context->initialize(1, const_cast<char**>(argv.data())));
  ApplicationContext::shutdown();
  std::vector<std::string> gone;
  for (const std::string& call : bed.journal->list())
    if (call.find(".gone(") != std::string::npos) gone.push_back(call);
  // The asynchronous install's messages ask the product install manager.
  EXPECT_EQ(gone, (std::vector<std::string>{"Async.gone(view,zor,productInstall)",
                                            "ProductInstall.gone(view,zor,-)"}));
}

TEST(ApplicationContextTest, TempExtractionFolderMadeOnceAndRemovedAtShutdown) {
  ContextTestBed bed;
  ApplicationContext* context = bed.makeContext();
  // Only this account enters the folder, whatever the umask.
  const mode_t umaskBefore = ::umask(0);
  // With a umask of 0 no permission bit is filtered out, so the 0700 checked below can only come
  // from the way the folder is made. The old umask is put back at once.
  const std::string first = context->getTempExtractionFolder();
  ::umask(umaskBefore);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.rfind(bed.root / "tmp/", 0), 0u);
  // The name below tmp has the length of a GUID's text, 36 characters.
  EXPECT_EQ(first.size(), (bed.root / "tmp/").size() + 36);
  EXPECT_TRUE(std::filesystem::is_directory(first));
  struct stat st {};
  // lstat describes the entry itself and not what a link points to. The mask 07777 also covers the
  // set-id and sticky bits, so these must be clear as well.
  ASSERT_EQ(::lstat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(context->getTempExtractionFolder(), first);
  // A file inside the folder makes a plain rmdir fail; the shutdown has to remove the whole tree.
  bed.root.write("tmp/" + first.substr(first.rfind('/') + 1) + "/file", "x");
  ApplicationContext::shutdown();
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(ApplicationContext::hasInstance());
  ApplicationContext::shutdown();  // a second shutdown does nothing
}

// A run stopped by a signal never reaches the shutdown: the signal's cleanup
// (what the handler runs) takes the folder away with what it holds by then
// (the elevated child's downloads, stopped halfway through).
TEST(ApplicationContextTest, TempExtractionFolderGoesWithARunStoppedBySignal) {
  ContextTestBed bed;
  ApplicationContext* context = bed.makeContext();
  const std::string folder = context->getTempExtractionFolder();
  ASSERT_FALSE(folder.empty());
  // Nested folders and files at two levels, so the cleanup has to go down the tree.
  std::filesystem::create_directories(folder + "/RADOD/Bootstrap");
  std::ofstream(folder + "/applications.xml") << "<applications/>";
  std::ofstream(folder + "/RADOD/Bootstrap/RADOD.qpkx") << "part of a package";
  // Called directly and not through a signal, so the test process lives on to check the result.
  zevozo::RemoveRunLeftovers();
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The folder is already gone by now; the shutdown must cope with that and not make it again.
  ApplicationContext::shutdown();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A stop by SIGTERM halfway through the folder's removal at shutdown leaves
// nothing of it: the context forgets the folder only once it is gone, so the
// signal's cleanup takes the rest.
TEST(ApplicationContextTest, AStopHalfwayThroughTheTempExtractionFoldersRemovalLeavesNothing) {
  // fork copies the calling thread only, so a lock held by another thread would stay locked in the
  // child. Where the helper answers false, the body does not run here.
  if (!zztestbed::ForkIsSoundOrRunFresh()) return;
  ContextTestBed bed;
  // The folder's name is made up in the child, which is killed before it could report it at its
  // end. The pipe brings the name to the parent beforehand.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // Installed in the child only, so the test process keeps its own signal handling.
    zevozo::InstallRunLeftoverSignalHandlers();
    const std::string folder = bed.makeContext()->getTempExtractionFolder();
    // _exit leaves without the exit handlers and buffers inherited from the test process. Code 3
    // stands for a failed preparation, code 4 below for a removal that was never interrupted.
    if (folder.empty()) _exit(3);
    std::filesystem::create_directories(folder + "/RADOD/Bootstrap");
    std::ofstream(folder + "/applications.xml") << "<applications/>";
    std::ofstream(folder + "/RADOD/Bootstrap/RADOD.qpkx") << "part of a package";
    const std::string line = folder + "\n";
    if (::write(ready[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
    // Arms the stop before the shutdown starts, so the signal arrives when part of the tree is
    // already gone and part still there.
    zztestbed::StopBySigtermOnceRemovalTakesFrom(folder);
    ApplicationContext::shutdown();
    _exit(4);  // the removal never took anything
  }
  ::close(ready[1]);
  std::string folder;
  // Reads up to the line's end. If the child dies before writing, the read returns 0 and ends the
  // loop, because the parent has closed its own writing end.
  char c = 0;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') folder.push_back(c);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(folder.empty()) << "no folder was made: " << status;
  // The child must end by the signal itself. An ordinary exit with 3 or 4 fails here, and the
  // printed status tells which it was.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // symlink_status does not follow links, so even a dangling link left in the folder's place would
  // count as a leftover.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
}

// An empty answer must not be remembered: without "tmp" the call fails and logs, and once the
// parent folder exists the same context makes its folder.
TEST(ApplicationContextTest, TempExtractionFolderFailureIsRetried) {
  ContextTestBed bed;
  std::filesystem::remove(bed.root / "tmp");
  ApplicationContext* context = bed.makeContext();
  zevozo::testing::LogCapture capture;
  EXPECT_EQ(context->getTempExtractionFolder(), "");
  EXPECT_TRUE(capture.contains("Failed to created directory in temp."));
  bed.root.mkdirs("tmp");
  const std::string made = context->getTempExtractionFolder();
  EXPECT_FALSE(made.empty());
  EXPECT_TRUE(std::filesystem::is_directory(made));
}

TEST(ApplicationContextTest, RootRunTouchesCapsMarkerWithoutFollowingLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own the shared folder";
  ContextTestBed bed;
  // The real account, checked above, decides whether the files can be made; this faked one decides
  // what the context takes itself for. Both have to be root.
  bed.fakes->euid = 0;
  const std::string caps = bed.root / "Library/Application Support/Zaruz/caps/caps.db";
  {
    ApplicationContext* context = bed.makeContext();
    ASSERT_TRUE(preInitialize(context, {}));
    EXPECT_TRUE(std::filesystem::is_regular_file(caps));
    EXPECT_EQ(std::filesystem::file_size(caps), 0u);
    EXPECT_TRUE(context->isRoot());
    // Ends the first run, so that the second part starts with a new context and touches the marker
    // again.
    ApplicationContext::shutdown();
  }
  // A link in its place: the link's own times change, never its target's.
  const std::string target = bed.root.write("elsewhere", "keep");
  // Sets the target's times to 1000 seconds after the epoch. Touching it through the link would
  // replace them with the present time, which the check of st_mtim would notice.
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), old, 0), 0);
  // The marker of the first run has to go, since a link cannot be created where a file already is.
  std::filesystem::remove(caps);
  std::filesystem::create_symlink(target, caps);
  ApplicationContext* context = bed.makeContext();
  ASSERT_TRUE(preInitialize(context, {}));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
  EXPECT_TRUE(std::filesystem::is_symlink(caps));
  EXPECT_NE(bed.rozLog().find(" | Admin | VURO | ApplicationContext | "), std::string::npos);
}

// Lines of the application and of the framework end up in one file, told apart by their label
// columns: VURO and ApplicationContext for the one, ZevozoUtils for the other.
TEST(ApplicationContextTest, LogsToTheSharedFileUntilTheEnd) {
  ContextTestBed bed;
  ApplicationContext* context = bed.makeContext();
  ASSERT_TRUE(preInitialize(context, {}));
  ZevozoLog(zevozo::kLogInfo, "FileUtils", "a framework line");
  ApplicationContext::shutdown();
  const std::string log = bed.rozLog();
  EXPECT_NE(log.find("| [INFO] |  | Setup | VURO | ApplicationContext |  | VURO |"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Application pre initialized successfully."), std::string::npos);
  EXPECT_NE(log.find(" | ZevozoUtils | FileUtils |  | ZevozoUtils | "), std::string::npos);
  // Written by the shutdown, so the log is read only after it. The version is joined to the
  // literal at compile time.
  EXPECT_NE(log.find("Workflow end. Version: " ZZ_INSTALLER_VERSION), std::string::npos);
  // After the context, nothing reaches the (destroyed) logger.
  AppLog(zevozo::kLogInfo, "Main", "after the end");
  // Reads the file again, because `log` was copied before the late line was sent.
  EXPECT_EQ(bed.rozLog().find("after the end"), std::string::npos);
}

TEST(ApplicationContextTest, ShutdownStopsTheWorkflowBeforeTheTeardown) {
  ContextTestBed bed;
  // The journal of the analytics facade is the bed's own, so one journal
  // shows the order.
  bed.zozov = bed.journal;
  // Every fake made by this factory writes into the bed's journal; with two separate journals the
  // order between workflow and analytics could not be compared.
  zzapp::ZozovWrapper::setFactory([j = bed.journal] {
    auto fake = std::make_unique<zzapp::testing::FakeZozovWrapper>();
    fake->calls = j;
    return std::unique_ptr<zzapp::ZozovWrapper>(std::move(fake));
  });
  ApplicationContext* context = bed.makeContext();
  // Uses the facade once before the end, so that there is an instance from the new factory for the
  // shutdown to flush.
  context->zozovWrapper()->sendQuitClickedEvent();
  ApplicationContext::shutdown();
  const std::vector<std::string> calls = bed.journal->list();
  // Position of the first equal call, or -1 when it never came. The two assertions on >= 0 are
  // needed: a missing stopWorkflow would give -1, which is less than any position and would let
  // the order check pass.
  auto at = [&](const std::string& call) {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == call) return static_cast<int>(i);
    }
    return -1;
  };
  ASSERT_GE(at("Workflow.stopWorkflow"), 0);
  ASSERT_GE(at("flushAndShutdown"), 0);
  EXPECT_LT(at("Workflow.stopWorkflow"), at("flushAndShutdown"));
}

// Members made on first request must be the same object on the second, and values set by one part
// must be read back unchanged by another.
TEST(ApplicationContextTest, SharedValuesAndLazyMembers) {
  ContextTestBed bed;
  bed.fakes->accessToken = "t";
  bed.writeConfig("<environment>stage</environment>");
  ApplicationContext* context = bed.makeContext();
  ASSERT_TRUE(preInitialize(context, {"--locale=ja_JP"}));
  zzapp::OtherInstallerHandler* other = context->getOtherInstallerHandler();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(context->getOtherInstallerHandler(), other);
  zzapp::LctWorkflowHandler* lct = context->getLctWorkflowHandler();
  ASSERT_NE(lct, nullptr);
  EXPECT_EQ(context->getLctWorkflowHandler(), lct);
  Json::Value info = context->getClientInfo();
  EXPECT_EQ(info["accessToken"].asString(), "Bearer t");
  EXPECT_EQ(info["env"].asString(), "stage");
  // The client information is put together once; a token that changes later must not show in it.
  bed.fakes->accessToken = "other";
  EXPECT_EQ(context->getClientInfo()["accessToken"].asString(), "Bearer t");  // kept

  context->setProxyCredentials({"user", "secret", true});
  EXPECT_EQ(context->getProxyCredentials().password, "secret");
  EXPECT_TRUE(context->getProxyCredentials().remember);
  context->setRuvVersion("5.1");
  EXPECT_EQ(context->ruvVersion(), "5.1");
  // Set after pre-initialisation, as the child learns this mode late. The run is not silent, so
  // the combined flag must follow from the stub mode alone.
  context->setStubMode(true);
  EXPECT_TRUE(context->isSilentOrStubMode());
  EXPECT_FALSE(context->isStopRequested());
  EXPECT_FALSE(context->isSurveyTestMode());
  std::string userFolder;
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kUserMaker, userFolder));
  // The temporary stream is closed at the end of the statement, so the file exists before the next
  // check. The same context answered false a moment ago, so the marker has to be looked up on each
  // call and not remembered.
  std::ofstream(userFolder + "/survey.test").put('\n');
  EXPECT_TRUE(context->isSurveyTestMode());
}

}  // namespace
