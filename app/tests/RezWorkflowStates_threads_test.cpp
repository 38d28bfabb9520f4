// The product-install library states with the build's signed stand-in library,
// copied into a private test root: which library is chosen, that only a
// checked private copy is ever loaded, and how the install workflow's result
// and reports lead the run on.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/workflow/RezInstallThread.h"
#include "app/RezLibrary.h"
#include "core/RunLeftovers.h"
#include "app/workflow/RezWorkflowStates.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "core/CryptUtils.h"
#include "core/FileUtils.h"
#include "core/XMLParser.h"
#include "testbed/CodeSigner.h"
#include "testbed/Eventually.h"
#include "testbed/OfflineLayout.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"
#include "testbed/TestFiles.h"

namespace zzapp::testing {
namespace {

namespace fs = std::filesystem;

// Relative on purpose: the tests join it to their private root, so the machine's real folder is
// not touched.
const char* const kCoreFolder = "Library/Application Support/Zaruz/Dizov Ovovova Vazeda/Core";

using zztestbed::readFile;

// The stand-in's version as the installer reads it, as dotted text.
std::string standInVersion(int64_t bumpFirst = 0) {
  zevozo::VersionParts v;
  EXPECT_TRUE(FileUtils::getDynamicLibraryVersion(zztestbed::OfflineLayout::StandInLibraryPath(),
                                                  v, nullptr));
  return std::to_string(v.part1 + bumpFirst) + "." + std::to_string(v.part2) + "." +
         std::to_string(v.part3) + "." + std::to_string(v.part4);
}

// A parameter of the stand-in's status text.
std::string statusParam(const std::string& xml, const std::string& name) {
  // Unreadable text and an absent parameter both give "<missing>", which then shows up in the
  // failed comparison. The name goes into the query between single quotes as it is, so it must not
  // contain one.
  zevozo::XMLParser parser;
  std::string value;
  if (!parser.initWithXMLString(xml) ||
      !parser.stringValueForXQuery("/install_result/zozov_params/param[@name='" + name + "']",
                                   value))
    return "<missing>";
  return value;
}

class RezWorkflowStatesTest : public WorkflowManagerFixture {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t.path().empty());
    root = t.at("root");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    // The installer's special folders, the temporary one included, are looked up under this root.
    // It is an environment variable of the whole process, so TearDown takes it away again.
    setenv("ZADARIZIZO_ROOT", root.c_str(), 1);
    zevozo::CryptUtilsSettings s;
    // The trust settings are process-wide as well: the testbed's root certificate and one accepted
    // maker name. A library signed by another company is refused on the strength of these.
    s.anchorsFile = zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem";
    s.makerNames = {"Testbed Signing Co"};
    zevozo::CryptUtils::setSettings(s);
    marker = root + "/tmp/zz-rez-loaded.marker";
    context.root = true;
    context.mode = kInstallModeEsd;
    context.layoutFolder = t.at("layout");
    context.tempFolder = t.at("extract");
    // Only the parent is made here. The download code makes its own RADOD folder inside it, and
    // the package test checks that this one is made anew.
    fs::create_directories(context.tempFolder);
  }
  void TearDown() override {
    // Threads and the library go before the root they use.
    destroyManager();
    // Comes after destroyManager(), since threads of the manager could still be checking a
    // signature under these settings.
    zevozo::CryptUtils::resetSettings();
    unsetenv("ZADARIZIZO_ROOT");
  }

  // Puts a copy of `source` (default: the stand-in) with its signature at
  // folder/ZaruzREZ.dylib; `signer` re-signs it, `dropSignature` removes it.
  void placeLibrary(const std::string& folder, const zztestbed::SigningIdentity* signer = nullptr,
                    bool dropSignature = false, std::string source = "") {
    if (source.empty()) source = zztestbed::OfflineLayout::StandInLibraryPath();
    fs::create_directories(folder);
    const std::string to = folder + "/ZaruzREZ.dylib";
    fs::copy_file(source, to, fs::copy_options::overwrite_existing);
    // Removes a signature left by an earlier call. The copy on the next line has no overwrite
    // option and would throw if the target existed, and an unsigned source must not inherit an old
    // signature.
    fs::remove(to + ".sig");
    if (fs::exists(source + ".sig") && !signer) fs::copy_file(source + ".sig", to + ".sig");
    if (signer) {
      std::string error;
      // A failed assertion leaves this helper only; the calling test carries on with a library
      // that has no new signature.
      ASSERT_TRUE(zztestbed::SignCode(to, *signer, &error)) << error;
    }
    // Last, so that it wins over both the copied and the freshly made signature.
    if (dropSignature) fs::remove(to + ".sig");
  }
  void placeLayoutLibrary() { placeLibrary(context.layoutFolder + "/resources"); }

  // The library copies loaded into this process so far.
  std::vector<std::string> loadedCopies() const {
    // A marker line holds the path after its first space. A line without a space is kept whole,
    // because npos + 1 wraps to 0. The marker grows through a test, so the newest load is at the
    // back.
    std::vector<std::string> out;
    for (const std::string& line : zztestbed::wholeLines(fs::exists(marker) ? readFile(marker) : ""))
      out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  // The stand-in reads its scenario beside the file it was loaded from.
  void scenarioBesideLoadedCopy(const std::string& json) {
    // Needs a library that is already loaded, since the private folder's name is not known before.
    // A second call replaces the scenario for the next install run.
    const std::vector<std::string> copies = loadedCopies();
    ASSERT_FALSE(copies.empty());
    std::ofstream(fs::path(copies.back()).parent_path() / "ZaruzREZ.scenario.json") << json;
  }

  // Calls the loading step directly on the test's thread, without the state machine, so the result
  // and the error code can be checked as soon as it returns.
  bool load() { return RezWorkflowStates::loadREZLibrary(manager(), *library); }
  // Runs the install on the calling thread and returns its result. The entry points are taken from
  // the library now, so load() has to come first. When this returns, no install thread is left to
  // wait for.
  int32_t runInstall() {
    RezInstallThread install(manager(), library->entryPoints());
    return install.run();
  }
  // Runs one step, then waits while the threads it started keep the state at
  // `waiting` (a guard against a hang, not a time limit of the test).
  void stepAndWaitWhile(int32_t waiting) {
    // The result of the wait is dropped, so a timeout is not reported here. Callers check the
    // state they expect afterwards.
    manager().runStep();
    zztestbed::eventually([&] { return manager().state() != waiting; }, std::chrono::minutes(2));
  }
  // The status texts the install thread handed to the analytics.
  std::vector<std::string> statusTexts() const {
    // The fake records a call as name(arguments), so the text lies between the prefix and the
    // closing bracket. For "addREZStatusData(<a/>)" that is 22 - 17 - 1 = 4 characters, "<a/>".
    std::vector<std::string> out;
    const std::string prefix = "addREZStatusData(";
    for (const std::string& call : context.ingestFake.calls->list()) {
      if (call.rfind(prefix, 0) == 0) out.push_back(call.substr(prefix.size(), call.size() - prefix.size() - 1));
    }
    return out;
  }

  // Declared before the library, so it is destroyed after it: the library can still remove its
  // private folder while the temporary folder exists.
  zztestbed::TempFolder t;
  std::string root;
  std::string marker;
  std::unique_ptr<RezLibrary> library = std::make_unique<RezLibrary>();
};

// The child stopped by a signal while the library runs: the signal's cleanup
// takes the private copy's folder away whole (the library stays mapped).
TEST_F(RezWorkflowStatesTest, TheCopysFolderGoesWithARunStoppedBySignal) {
  placeLayoutLibrary();
  ASSERT_TRUE(load());
  const std::string folder = library->copyFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(fs::exists(library->loadedPath()));
  // Called directly in place of a real signal, so that the process lives on to look at the folder.
  // The library object still exists at this point; its destructor cannot be what removed the
  // files.
  zevozo::RemoveRunLeftovers();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RezWorkflowStatesTest, OfflineRunLoadsACheckedPrivateCopyOfTheLayoutLibrary) {
  placeLayoutLibrary();
  ASSERT_TRUE(load());
  const std::string layoutFile = context.layoutFolder + "/resources/ZaruzREZ.dylib";
  // One entry, equal to loadedPath(), shows two things: the library was loaded once, and from the
  // copy, not from the layout.
  ASSERT_EQ(loadedCopies(), std::vector<std::string>{library->loadedPath()});
  EXPECT_NE(library->loadedPath(), layoutFile);
  EXPECT_EQ(readFile(library->loadedPath()), readFile(layoutFile)) << "the same bytes";

  // Every folder between the temporary folder and the copy is this process's
  // own (root's in the elevated child) and closed to everybody else.
  std::string tmp;
  ASSERT_TRUE(FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, tmp));
  // Climbs from the copy's folder and stops before the temporary folder itself, which may have
  // other rights. The loop relies on the copy lying below that folder.
  for (fs::path folder = fs::path(library->loadedPath()).parent_path(); folder != fs::path(tmp);
       folder = folder.parent_path()) {
    struct stat st;
    // lstat does not follow links, so a symbolic link in the chain fails the directory check below
    // even if its target is a proper folder.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, ::geteuid()) << folder;
    // The mask keeps the set-id and sticky bits as well, so the mode has to be exactly 0700 and
    // not merely closed to group and others.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  EXPECT_EQ(logCount("REZ validation successful"), 1);
  EXPECT_TRUE(library->entryPoints().startWorkflow != nullptr);

  // Loaded once, it stays: a second pass loads nothing more.
  ASSERT_TRUE(load());
  EXPECT_EQ(loadedCopies().size(), 1u);

  // The download thread's body moves on to the install.
  RezWorkflowStates::handleDownloadREZState(manager(), *library);
  EXPECT_EQ(manager().state(), INSTALL_RUV);
  // The same 5 that the status callback shows for 0 percent from the library, so the progress does
  // not jump when the install begins.
  EXPECT_EQ(manager().status().progress, 5.0f);

  // The copy goes with the library object.
  const std::string copyFolder = library->copyFolder();
  library.reset();
  EXPECT_FALSE(fs::exists(copyFolder));
}

// Goes through the download thread's body, so both the refusal and its way into the run's error
// are covered. A missing library and one without a signature end with 42, one with another
// company's signature with 72.
TEST_F(RezWorkflowStatesTest, RejectedLibraryIsNeverLoaded) {
  // Lives outside the table because a row keeps its address.
  const zztestbed::SigningIdentity other = zztestbed::OtherCompanySigningIdentity();
  struct Case {
    const char* name;
    bool place;
    const zztestbed::SigningIdentity* signer;
    bool dropSignature;
    int code;
  };
  const Case cases[] = {
      {"unsigned", true, nullptr, true, 42},
      {"signed by another company", true, &other, false, 72},
      {"missing", false, nullptr, false, 42},
  };
  // A silent run ends at once with the raised error and prints it; a windowed one would stop at a
  // dialog.
  context.silent = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    destroyManager();
    // Clears what the row before placed. Without this the "missing" row would still find the
    // library signed by the other company.
    fs::remove_all(context.layoutFolder);
    if (c.place) placeLibrary(context.layoutFolder + "/resources", c.signer, c.dropSignature);
    manager().setState(DOWNLOADING_REZ);
    RezWorkflowStates::handleDownloadREZState(manager(), *library);
    EXPECT_EQ(manager().errorCode(), c.code);
    EXPECT_EQ(manager().state(), TERMINATE_ZOV);
    EXPECT_FALSE(library->isLoaded());
    // The marker is not deleted between rows, so a load in one row would also fail the ones after
    // it.
    EXPECT_FALSE(fs::exists(marker)) << "the library's constructor ran";
  }
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: 42\n"
                              "Installation failed with error code: 72\n"
                              "Installation failed with error code: 42\n");
  EXPECT_EQ(logCount("Inside handleDownloadREZState, Failed in download or load REZ "), 3);
}

// The required version is the first field of the application info. An equal or newer machine copy
// is used without a download; in the other cases the package has to be fetched.
TEST_F(RezWorkflowStatesTest, MachineCopyIsUsedWhenItIsAsNewAsTheBootstrapPackage) {
  struct Case {
    const char* name;
    bool place;
    bool garbage;
    std::string required;
    bool used;
  };
  const Case cases[] = {
      {"same version", true, false, standInVersion(), true},
      {"newer on the machine", true, false, "1.0", true},
      {"older on the machine", true, false, standInVersion(1), false},
      {"missing", false, false, "1.0", false},
      {"version unreadable", true, true, "1.0", false},
  };
  context.mode = kInstallModeNormal;
  context.silent = true;
  // The package download fails with a network error (the downloader reports it).
  context.assets.downloadResult = false;
  context.assets.failureCode = 206;
  const std::string core = root + "/" + kCoreFolder;
  const std::string manifest = "https://cdn.example/RADOD/manifest.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    destroyManager();
    context.assets.calls.clear();
    // A library that is loaded stays loaded and a further load() does nothing, so without a new
    // object the rows after the first would succeed without choosing anything.
    library = std::make_unique<RezLibrary>();
    fs::remove_all(core);
    if (c.place) placeLibrary(core);
    // Overwrites the library just placed, while its signature file stays. The version can then not
    // be read, and the file counts as not new enough even for 1.0.
    if (c.garbage) std::ofstream(core + "/ZaruzREZ.dylib", std::ios::trunc) << "not a library";
    manager().setApplicationInfo(RuvApplicationInfo{c.required, manifest, "", "", "", 0});
    EXPECT_EQ(load(), c.used);
    if (c.used) {
      // Rows share one marker, so the last entry belongs to this row. The path must be that of a
      // private copy here too, not the machine's own file.
      EXPECT_EQ(loadedCopies().back(), library->loadedPath());
      EXPECT_NE(library->loadedPath(), core + "/ZaruzREZ.dylib");
      EXPECT_EQ(manager().errorCode(), 0);
      EXPECT_TRUE(context.assets.calls.list().empty()) << "nothing downloaded";
    } else {
      // The bootstrap package is downloaded into the work folder.
      EXPECT_FALSE(library->isLoaded());
      EXPECT_EQ(context.assets.calls.list(),
                std::vector<std::string>{"downloadAsset(" + manifest + "," +
                                         context.tempFolder + "/RADOD)"});
      EXPECT_EQ(manager().errorCode(), 206);
    }
  }
  // The log runs through the whole table: two rows used the machine copy, three went to the
  // download.
  EXPECT_EQ(logCount("REZ dll is latest on machine"), 2);
  EXPECT_EQ(logCount("Failed in download REZ "), 3);
}

// Exactly one qpkx file anywhere in the unpacked package decides the folder; with none or with
// several the work folder itself is used. In the last row the library lies in the work folder, but
// the single qpkx points to Bootstrap, so it is not found and the result is 42.
TEST_F(RezWorkflowStatesTest, DownloadedPackageGivesTheLibraryBesideItsOneQpkxFile) {
  // What the package unpacks into the work folder, and where the library is
  // then looked for.
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the work folder; "*" the library
    const char* libraryFolder;       // "" none is loaded
    int code;
  };
  const Case cases[] = {
      {"one qpkx", {"Bootstrap/*", "Bootstrap/RADOD.qpkx", "other/readme.txt"}, "Bootstrap", 0},
      {"two qpkx: the work folder", {"*", "a/one.qpkx", "b/two.qpkx"}, ".", 0},
      {"no qpkx: the work folder", {"*"}, ".", 0},
      {"library not beside the qpkx", {"*", "Bootstrap/RADOD.qpkx"}, "", 42},
  };
  context.mode = kInstallModeNormal;
  context.silent = true;
  const std::string work = context.tempFolder + "/RADOD";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    destroyManager();
    // Most rows load a library, and a loaded one would let the next row pass without any search.
    library = std::make_unique<RezLibrary>();
    // A stale file of an earlier attempt must not count.
    fs::create_directories(work + "/stale");
    std::ofstream(work + "/stale/old.qpkx") << "old";
    // Stands in for download and unpacking, and runs inside load(). It is replaced in each row
    // because it refers to that row's file list.
    context.assets.onDownloadAsset = [this, &c](const std::string& folder) {
      EXPECT_FALSE(fs::exists(folder + "/stale")) << "the work folder is made anew";
      for (const std::string& file : c.files) {
        const fs::path p = fs::path(folder) / file;
        if (p.filename() == "*") {
          placeLibrary(p.parent_path().string());
        } else {
          fs::create_directories(p.parent_path());
          std::ofstream(p) << "descriptor";
        }
      }
    };
    manager().setApplicationInfo(RuvApplicationInfo{"99.0", "https://cdn/m.xml", "", "", "", 0});
    // The marker holds the loads of earlier rows too, so the failing row compares counts and
    // cannot expect an empty list.
    const size_t loadedBefore = loadedCopies().size();
    EXPECT_EQ(load(), c.code == 0);
    EXPECT_EQ(manager().errorCode(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(readFile(library->loadedPath()),
                readFile((fs::path(work) / c.libraryFolder / "ZaruzREZ.dylib").string()));
    } else {
      EXPECT_EQ(loadedCopies().size(), loadedBefore) << "nothing loaded";
    }
  }
}

TEST_F(RezWorkflowStatesTest, NoWorkFolderStopsBeforeAnyDownload) {
  context.mode = kInstallModeNormal;
  context.silent = true;
  // An empty temporary folder leaves no place to unpack into. The run has to stop with 44 before
  // the downloader is called, as the empty call list shows.
  context.tempFolder = "";
  manager().setApplicationInfo(RuvApplicationInfo{"99.0", "https://cdn/m.xml", "", "", "", 0});
  EXPECT_FALSE(load());
  EXPECT_EQ(manager().errorCode(), 44);
  EXPECT_STREQ(manager().status().errorDetails, "RADODFolderFailure");
  EXPECT_TRUE(context.assets.calls.list().empty());
}

// Holds a fake download open, stops the workflow in the middle of it and checks that the stop is
// neither stuck nor reported as an error.
TEST_F(RezWorkflowStatesTest, StoppingTheWorkflowCancelsTheBootstrapDownload) {
  context.mode = kInstallModeNormal;
  // Set on the download's thread and read on the test's thread, hence atomic.
  std::atomic<bool> downloading{false};
  // The download ends only once it is cancelled.
  context.assets.onDownloadAsset = [&](const std::string&) {
    downloading = true;
    zztestbed::eventually([&] { return context.assets.cancels.load() != 0; });
  };
  manager().setApplicationInfo(RuvApplicationInfo{"99.0", "https://cdn/m.xml", "", "", "", 0});
  RezWorkflowStates::registerHandlers(manager());
  manager().setState(DOWNLOAD_AND_LOAD_REZ);
  manager().runStep();
  // Without this wait the stop could come before the download began, and the test would no longer
  // show that a running one is cancelled.
  EXPECT_TRUE(zztestbed::eventually([&] { return downloading.load(); }));
  // The counts below are read without waiting, so they also depend on the download thread having
  // finished when this returns.
  manager().stopWorkflow();
  EXPECT_EQ(context.assets.cancels.load(), 1);
  EXPECT_EQ(logCount("Failed in download REZ "), 1);
  EXPECT_EQ(manager().errorCode(), 0) << "a cancelled download reports nothing";
  EXPECT_FALSE(fs::exists(marker));
}

struct ResultCase {
  const char* name;
  const char* scenario;
  bool quitRequested;
  int32_t state;
  int32_t errorCode;
  int zorUpdateAvailable;
  std::vector<std::string> ingestEvents;  // sendEvent/sendErrorEvent calls after the install start
  int installEndEvents;                   // ZozovWrapper::sendInstallEndEvent
  int fatalErrorEvents;                   // ZozovWrapper::sendInstallFatalErrorEvent
};

// Lets the test framework print the row's name in its messages; for a struct without a printer it
// would dump the bytes.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class RezInstallResultTest : public RezWorkflowStatesTest,
                             public ::testing::WithParamInterface<ResultCase> {};

// Runs the install on the test's own thread, so status and events are final when they are checked.
TEST_P(RezInstallResultTest, LibraryResultLeadsTheRunOn) {
  const ResultCase& c = GetParam();
  placeLayoutLibrary();
  ASSERT_TRUE(load());
  scenarioBesideLoadedCopy(c.scenario);
  // Stored before the run starts, so that even a result of 0 must end as a cancel and not go on to
  // the post-install state.
  if (c.quitRequested) manager().updateStatus([](WorkflowStatusRecord& r) { r.quitRequested = 1; });
  manager().setState(INSTALLING_RUV);

  runInstall();
  const WorkflowStatusRecord r = manager().status();
  EXPECT_EQ(r.state, c.state);
  EXPECT_EQ(r.errorCode, c.errorCode);
  EXPECT_EQ(r.zorUpdateAvailable, c.zorUpdateAvailable);
  std::vector<std::string> events;
  bool started = false;
  // Skips everything up to the install start, then keeps the send calls and leaves out others such
  // as addREZStatusData. Cutting at ",{" drops the parameter list; a call without one is kept
  // whole, since find gives npos.
  for (const std::string& call : context.ingestFake.calls->list()) {
    if (call.rfind("sendEvent(VIVO_BOOTSTRAP_INSTALL_START", 0) == 0) started = true;
    else if (started && call.rfind("send", 0) == 0) events.push_back(call.substr(0, call.find(",{")));
  }
  EXPECT_EQ(events, c.ingestEvents);
  EXPECT_EQ(context.zozovFake.calls->count("sendInstallEndEvent"), c.installEndEvents);
  EXPECT_EQ(context.zozovFake.calls->count("sendInstallFatalErrorEvent"), c.fatalErrorEvents);
}

// Two results count as success: 0 sends an end event, while 6 sends none and clears
// zorUpdateAvailable. The row names become part of the test names, so they must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Results, RezInstallResultTest,
    ::testing::Values(
        ResultCase{"installed", R"({"result": 0})", false, POST_RUV_INSTALL_ADMIN, 0, 1,
                   {"sendEvent(VIVO_BOOTSTRAP_INSTALL_END,DUD Install,install,end,0"}, 1, 0},
        ResultCase{"upToDate", R"({"result": 6})", false, POST_RUV_INSTALL_ADMIN, 0, 0, {}, 0, 0},
        ResultCase{"cancelled", R"({"result": 215})", false, TERMINATE_ZOV, 215, 1,
                   {"sendErrorEvent(,DUD Install,cancel,215,install,215,0"}, 0, 0},
        ResultCase{"quitWhileInstalling", R"({"result": 0})", true, TERMINATE_ZOV, 0, 1,
                   {"sendErrorEvent(,DUD Install,cancel,0,install,0,0"}, 0, 0},
        // A windowed run shows the dialog (the record's code is then 0 until the user acts).
        ResultCase{"failed", R"({"result": 48})", false, FATAL_ERROR_STATE, 0, 1,
                   // The description is what the status text made of the code name
                   // (the fake facade makes it empty).
                   {"sendErrorEvent(VIVO_BOOTSTRAP_INSTALL_FATAL_ERROR,DUD Install,error,48,"
                    "install,,0"},
                   0, 1}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

// A failing library still has a status text to give, and both facades must get it. The install
// returns the library's own code, 48, while the run waits in the error dialog.
TEST_F(RezWorkflowStatesTest, FailedInstallHandsTheStatusTextOnAndShowsTheError) {
  placeLayoutLibrary();
  ASSERT_TRUE(load());
  scenarioBesideLoadedCopy(R"({"result": 48})");
  manager().setState(INSTALLING_RUV);
  EXPECT_EQ(runInstall(), 48);
  const std::vector<std::string> texts = statusTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(statusParam(texts[0], "result"), "48");
  // The opening angle bracket in the searched text makes sure that markup was handed over and not
  // a bare number.
  EXPECT_EQ(context.zozovFake.calls->count("setInstallResult(<"), 1);
  EXPECT_EQ(manager().status().uiAction, kUIActionWaitForUser);
  EXPECT_NE(std::string(manager().status().errorCodeText).find("48"), std::string::npos);
}

TEST_F(RezWorkflowStatesTest, LibraryWithoutTheWorkflowEntryPointFailsTheInstall) {
  // Signed as the accepted maker, so the file passes the check and loads. The failure then comes
  // from the missing entry point and not from the signature.
  const zztestbed::SigningIdentity maker = zztestbed::MakerSigningIdentity();
  placeLibrary(context.layoutFolder + "/resources", &maker, false,
               zztestbed::BinaryDir() + "/app/tests/libs/installed_rez_full.so");
  ASSERT_TRUE(load());
  context.silent = true;
  manager().setState(INSTALLING_RUV);
  // Without a library result to pass on, the install returns 1 itself, the same code that is
  // raised as the run's error.
  EXPECT_EQ(runInstall(), 1);
  EXPECT_STREQ(manager().status().errorDetails, "InvalidREZ");
  EXPECT_EQ(manager().errorCode(), 1);
  EXPECT_EQ(manager().state(), TERMINATE_ZOV) << "the silent run ends with the raised error";
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: 1\n");
  EXPECT_TRUE(statusTexts().empty()) << "the library has no status text to give";
  EXPECT_EQ(context.zozovFake.calls->count("sendInstallFatalErrorEvent(1)"), 1);
}

// The scenario lies both in the source folder and beside the loaded copy. Which of the two the
// library reports having read tells whether the source path reached it.
TEST_F(RezWorkflowStatesTest, SourcePathReachesTheLibraryOnlyInTheOfflineMode) {
  // A folder name that must be escaped in the data text.
  const std::string source = t.at("media & <1>");
  fs::create_directories(source + "/resources");
  const std::string scenario = source + "/resources/ZaruzREZ.scenario.json";
  // Same content as the one beside the copy, so both modes return 0 and the reported path is the
  // difference to look for.
  std::ofstream(scenario) << R"({"result": 0, "steps": 1})";
  context.sourcePath = source;
  placeLayoutLibrary();
  ASSERT_TRUE(load());
  // Without the data text the library finds the scenario beside itself.
  scenarioBesideLoadedCopy(R"({"result": 0, "steps": 1})");
  const std::string besideCopy =
      (fs::path(library->loadedPath()).parent_path() / "ZaruzREZ.scenario.json").string();
  struct Case {
    int mode;
    std::string scenarioSeen;
    int dataLogs;  // so far
  };
  // The expected log count stays 1 in the second row because the log is not cleared between rows:
  // the second mode must not add another line.
  const Case cases[] = {{kInstallModeEsd, scenario, 1}, {kInstallModeOemEsd, besideCopy, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Renews the manager but keeps the library, so both modes run through the same loaded copy and
    // its entry points.
    destroyManager();
    // Drops the first row's status text, so that exactly one is found after each run.
    context.ingestFake.calls->clear();
    context.mode = c.mode;
    manager().setState(INSTALLING_RUV);
    EXPECT_EQ(runInstall(), 0);
    const std::vector<std::string> texts = statusTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(statusParam(texts[0], "scenario"), c.scenarioSeen);
    EXPECT_EQ(statusParam(texts[0], "installMode"), std::to_string(c.mode));
    EXPECT_EQ(logCount("Passing sourcePath information to REZ"), c.dataLogs);
  }
}

TEST_F(RezWorkflowStatesTest, ASourcePathXmlCannotHoldStopsTheInstallWithAClearError) {
  // The byte 0xff does not occur in UTF-8 and 0x01 is a control character XML 1.0 excludes, so no
  // data text can be built for this path. The folder itself does exist, which rules out a missing
  // source as the cause.
  const std::string source = t.at(std::string("media\xff\x01"));
  fs::create_directories(source);
  context.sourcePath = source;
  placeLayoutLibrary();
  ASSERT_TRUE(load());
  context.silent = true;
  context.mode = kInstallModeEsd;
  manager().setState(INSTALLING_RUV);
  // The install ends with 1 before the library's workflow is started. An install that went ahead
  // would run without the source the user named.
  EXPECT_EQ(runInstall(), 1);
  EXPECT_STREQ(manager().status().errorDetails, "InvalidSourcePath");
  EXPECT_EQ(manager().errorCode(), 1);
  EXPECT_TRUE(statusTexts().empty()) << "the library is never called";
}

// Drives the whole exchange between the two threads: the library reports 212, the callback pauses
// it, the user's input becomes a retry, and the retry's record carries the credentials.
TEST_F(RezWorkflowStatesTest, ProxyCredentialsEnteredAfterError212ReachTheLibraryOnRetry) {
  // A windowed run: the library stops at 212 until it gets the right
  // credentials; the installer starts with none.
  placeLayoutLibrary();
  RezWorkflowStates::registerHandlers(manager());
  manager().setState(DOWNLOAD_AND_LOAD_REZ);
  stepAndWaitWhile(DOWNLOADING_REZ);
  ASSERT_EQ(manager().state(), INSTALL_RUV);
  scenarioBesideLoadedCopy(R"({"steps": 2, "failAt": 2, "errorCode": 212, "retryable": true,
                               "proxyUser": "proxy user", "proxyPassword": "s3cret"})");
  manager().runStep();  // INSTALL_RUV: the install thread starts

  // Each prompt leaves the library paused and the workflow waiting for the
  // user. Guards against a hang only.
  auto waitForPrompts = [this](int prompts) {
    zztestbed::eventually(
        [&] {
          // Leaving INSTALLING_RUV ends the wait too, so a finished install is not held up for a
          // prompt that never comes. The log line alone is not enough: the test goes on to set the
          // UI action itself, so the waiting action must already be in place.
          return manager().state() != INSTALLING_RUV ||
                 (logCount("Prompting for proxy credentials") >= prompts &&
                  manager().currentUIAction() == kUIActionWaitForUser);
        },
        std::chrono::minutes(2));
  };
  waitForPrompts(1);
  ASSERT_EQ(logCount("Prompting for proxy credentials"), 1);
  ASSERT_EQ(manager().currentUIAction(), kUIActionWaitForUser);
  EXPECT_EQ(manager().installCommand(), kInstallCommandPause);

  // The user types the credentials into the proxy dialog.
  context.setProxyCredentials({"proxy user", "s3cret", false});
  manager().setCurrentUIAction(kUIActionProxyCredentialsEntered);
  manager().runStep();
  // Asks for a second prompt that should not appear. In the good case the wait ends because the
  // install leaves its state.
  waitForPrompts(2);
  // Read before the stop and checked after it, so the install thread is joined before the results
  // are looked at, whether or not the library asked again.
  const int prompts = logCount("Prompting for proxy credentials");
  manager().stopWorkflow();  // cancels a library still paused, joins the thread

  EXPECT_EQ(prompts, 1) << "the library asked again: the credentials did not reach it";
  EXPECT_EQ(manager().state(), POST_RUV_INSTALL_ADMIN);
  const std::vector<std::string> texts = statusTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(statusParam(texts[0], "result"), "0");
  EXPECT_EQ(statusParam(texts[0], "proxyCredentialsReceived"), "true");
  // One retry and received credentials in the library's own report show that the hand-over worked
  // the first time.
  EXPECT_EQ(statusParam(texts[0], "retries"), "1");
  // The password must not turn up in the log on any of these paths, neither at the prompt nor at
  // the hand-over.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.message.find("s3cret"), std::string::npos) << line.message;
  }
}

// In a silent run the callback answers an error with a cancel, so the library may return 215 in
// place of its own error. The run must still end with the 207 that was reported first.
TEST_F(RezWorkflowStatesTest, SilentRunEndsWithTheCodeTheLibraryReported) {
  // Through the registered handlers and the manager's own threads. An error in
  // the install phase; a windowed run would pause the library at the
  // retryable one.
  struct Case {
    const char* scenario;
    const char* libraryResult;  // what the library made of the callback's cancel
  };
  const Case cases[] = {
      {R"({"failAt": 6, "errorCode": 207, "retryable": true})", "215"},
      {R"({"failAt": 6, "errorCode": 207, "retryable": false})", "207"},
  };
  context.silent = true;
  placeLayoutLibrary();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    destroyManager();
    context.ingestFake.calls->clear();
    // The captured output grows from row to row, so just the part after this point is compared.
    const size_t stdoutBefore = env.stdoutText().size();
    RezWorkflowStates::registerHandlers(manager());
    manager().setState(DOWNLOAD_AND_LOAD_REZ);
    stepAndWaitWhile(DOWNLOADING_REZ);
    ASSERT_EQ(manager().state(), INSTALL_RUV) << env.stdoutText();
    // Has to be in place before the next step, which starts the install thread. The second row
    // reuses the loaded copy and overwrites the first row's scenario.
    scenarioBesideLoadedCopy(c.scenario);
    // The error ends the silent run without any user action, so leaving INSTALLING_RUV is the sign
    // that the install thread has dealt with it.
    stepAndWaitWhile(INSTALLING_RUV);
    manager().stopWorkflow();  // joins the install thread

    EXPECT_EQ(env.stdoutText().substr(stdoutBefore),
              "Installation failed with error code: 207\n")
        << "one failure line";
    EXPECT_EQ(manager().errorCode(), 207);
    EXPECT_EQ(manager().state(), TERMINATE_ZOV);
    // The analytics must show an error with 207 and no cancel, even in the row where the library
    // itself returned 215.
    EXPECT_EQ(context.ingestFake.calls->count("sendErrorEvent(VIVO_BOOTSTRAP_INSTALL_FATAL_ERROR,"
                                              "DUD Install,error,207,install,"),
              1);
    EXPECT_EQ(context.ingestFake.calls->count("sendErrorEvent(,DUD Install,cancel"), 0);
    const std::vector<std::string> texts = statusTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(statusParam(texts[0], "result"), c.libraryResult);
    EXPECT_EQ(statusParam(texts[0], "errorCode"), "207");
  }
}

TEST_F(RezWorkflowStatesTest, ASecondInstallStartNamesTheRunningThread) {
  std::atomic<bool> release{false};
  // Occupies the manager's install thread with a loop that ends when the flag is set, so the
  // second start below is certain to meet a running thread.
  ASSERT_TRUE(manager().startInstallThread([&release] {
    while (!release.load()) std::this_thread::yield();
  }));
  // Taken while the thread runs, to compare it with the handle named in the log message.
  const unsigned long handle = manager().installThreadHandle();
  ASSERT_NE(handle, 0ul);
  RezWorkflowStates::registerHandlers(manager());
  manager().setState(INSTALL_RUV);
  manager().runStep();
  // Must come before stopWorkflow(), which waits for this thread and would otherwise not return.
  // The flag is a local that the thread refers to, so the join also has to happen before the test
  // ends.
  release = true;
  // The refused start leaves the run in the installing state, with the reason in the error
  // details.
  EXPECT_EQ(manager().state(), INSTALLING_RUV);
  EXPECT_STREQ(manager().status().errorDetails, "InstallThreadRunning");
  EXPECT_EQ(logCount("StartInstallWorkflow: thread (" + std::to_string(handle) +
                     ") is already running"),
            1);
  manager().stopWorkflow();
}

}  // namespace
}  // namespace zzapp::testing
