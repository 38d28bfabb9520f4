// The road from the applications XML to the end of the desktop application's
// install, as the elevated child runs it, with the real asset downloader and
// library loader against the testbed's package service stand-in (scripted
// server, packager) and the build's signed stand-in library, in a private
// root: the desktop application is installed; a connection cut mid-download
// is recovered; a tampered package is refused and nothing is loaded; a second
// run uses the machine's copy and downloads no package.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/workflow/ApplicationXmlState.h"
#include "app/workflow/RezWorkflowStates.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "core/CryptUtils.h"
#include "core/FileUtils.h"
#include "install/AssetDownloader.h"
#include "packages/FileDownloader.h"
#include "testbed/Eventually.h"
#include "testbed/OfflineLayout.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"
#include "testbed/package/PackageService.h"

namespace zzinstall {
namespace {

namespace fs = std::filesystem;
using zzapp::testing::WorkflowManagerFixture;

constexpr const char* kQueryPath = "/core/v1/applications";
constexpr const char* kDesktopApp = "Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app";
constexpr const char* kMachineLibrary =
    "Library/Application Support/Zaruz/Dizov Ovovova Vazeda/Core/ZaruzREZ.dylib";

std::string standInVersion() {
  zevozo::VersionParts v;
  EXPECT_TRUE(FileUtils::getDynamicLibraryVersion(
      zztestbed::OfflineLayout::StandInLibraryPath(), v, nullptr));
  return std::to_string(v.part1) + "." + std::to_string(v.part2) + "." + std::to_string(v.part3) +
         "." + std::to_string(v.part4);
}

class BootstrapRoadTest : public WorkflowManagerFixture {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t.path().empty());
    root = t.at("root");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    setenv("ZADARIZIZO_ROOT", root.c_str(), 1);
    zevozo::CryptUtilsSettings s;
    s.anchorsFile = zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem";
    s.makerNames = {"Testbed Signing Co"};
    zevozo::CryptUtils::setSettings(s);
    version = standInVersion();
    context.root = true;
    context.child = true;
    context.silent = true;  // errors end the run instead of waiting for a user
    context.asyncInstall.supported = false;
    context.tempFolder = t.at("extract");
    fs::create_directories(context.tempFolder);
  }
  void TearDown() override {
    destroyManager();  // threads and the library go before the root they use
    context.realAssets = nullptr;
    downloader.reset();
    // The engine log's set goes with this process, the last user of the
    // root's ZAV.log, before the folder's clean-up (which keeps a set whose
    // user is still counted) and the program's end.
    zzpackages::FileDownloader::closeLibraryAtProcessEnd();
    server.stop();
    zevozo::CryptUtils::resetSettings();
    unsetenv("ZADARIZIZO_ROOT");
  }

  // Publishes RADOD and the applications answer, and starts the service.
  void serve(bool tamper = false, const std::string& extraRoutes = "") {
    zztestbed::BootstrapPackageSpec spec;
    spec.libraryFile = zztestbed::OfflineLayout::StandInLibraryPath();
    spec.version = version;
    spec.tamperLibrary = tamper;
    std::string error;
    ASSERT_TRUE(zztestbed::buildBootstrapPackage(spec, t.at("www/RADOD/" + version), error)) << error;
    const std::string answer = t.at("applications-answer.xml");
    std::ofstream(answer) << "<applications/>";
    zztestbed::ScriptedHttpServer::Options options;
    options.root = t.at("www");
    ASSERT_TRUE(server.start(zztestbed::packageServiceScript(kQueryPath, answer, extraRoutes), options))
        << server.error();
    zztestbed::ApplicationsDocument doc;
    doc.secureBase = server.url("");
    doc.bootstrapVersion = version;
    doc.bootstrapManifestUrl = "/RADOD/" + version + "/manifest.xml";
    doc.bootstrapSize = fs::file_size(t.at("www/RADOD/" + version + "/RADOD.zip"));
    doc.applicationVersion = zztestbed::OfflineLayout::StandInDesktopAppVersion();
    doc.applicationSize = 300000000;
    std::ofstream(answer, std::ios::trunc) << zztestbed::applicationsXml(doc);
  }

  AssetDownloaderInputs inputs() {
    AssetDownloaderInputs in;
    in.packageServiceUrl = server.url(kQueryPath);
    in.platformCode = "osx10";
    in.osVersion = "14.2.1";
    in.ruvVersion = "";
    in.tempExtractionFolder = context.tempFolder;
    in.applicationsXml = {"", "osx10", &context.features, &context.gateway};
    return in;
  }

  // One run of the child from DOWNLOAD_RUV_APPLICATION_XML until the install
  // thread has ended (or an error ended the run). Guards against a hang only.
  void runRoad() {
    destroyManager();
    // Each run has its own (the context's lives as long as the run; the
    // stopped workflow cancelled the last one).
    downloader = std::make_unique<AssetDownloader>([this] { return inputs(); });
    context.realAssets = downloader.get();
    zzapp::ApplicationXmlState::registerHandler(manager());
    zzapp::RezWorkflowStates::registerHandlers(manager());
    manager().setState(zzapp::DOWNLOAD_RUV_APPLICATION_XML);
    for (int i = 0; i < 600000; ++i) {
      const int32_t state = manager().state();
      if (state == zzapp::POST_RUV_INSTALL_ADMIN || state == zzapp::TERMINATE_ZOV ||
          state == zzapp::FATAL_ERROR_STATE) {
        break;
      }
      if (state == zzapp::DOWNLOADING_REZ || state == zzapp::INSTALLING_RUV) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        manager().runStep();
      }
    }
    manager().stopWorkflow();  // joins the download and install threads
  }

  std::vector<std::string> targets(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const Json::Value& r : server.requests()) {
      const std::string target = r["target"].asString();
      if (target.rfind(prefix, 0) == 0) out.push_back(target);
    }
    return out;
  }
  std::string loadMarker() const {
    std::ifstream in(root + "/tmp/zz-rez-loaded.marker");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  zztestbed::TempFolder t;
  std::string root;
  std::string version;
  zztestbed::ScriptedHttpServer server;
  std::unique_ptr<AssetDownloader> downloader;
};

TEST_F(BootstrapRoadTest, DesktopApplicationIsInstalledAndASecondRunUsesTheMachineCopy) {
  serve();
  runRoad();
  ASSERT_EQ(manager().state(), zzapp::POST_RUV_INSTALL_ADMIN) << env.stdoutText();
  EXPECT_EQ(manager().errorCode(), 0);
  EXPECT_TRUE(fs::exists(root + "/" + kDesktopApp + "/Contents/MacOS/Zadarizizo"));
  EXPECT_TRUE(fs::exists(root + "/" + kMachineLibrary));
  EXPECT_EQ(manager().status().zorUpdateAvailable, 1);

  // The query the package service got, and what the run made of its answer.
  EXPECT_EQ(targets(kQueryPath),
            std::vector<std::string>{std::string(kQueryPath) +
                                     "?name=Zadarizizo&name=RADOD&osVersion=14.2.1&platform=osx10"});
  const zzapp::RuvApplicationInfo info = manager().applicationInfo();
  EXPECT_EQ(info.bootstrapPackageVersion, version);
  EXPECT_EQ(info.bootstrapPackageManifestUrl, server.url("/RADOD/" + version + "/manifest.xml"));
  EXPECT_EQ(context.gateway.calls.count("setRuvVersion(" +
                                        zztestbed::OfflineLayout::StandInDesktopAppVersion() + ")"),
            1);
  EXPECT_FALSE(lastCommandData("updateInstallWeightage").isNull());
  EXPECT_FALSE(targets("/RADOD/" + version + "/RADOD.zip").empty());
  // The library loaded was a checked private copy of the downloaded one.
  EXPECT_NE(loadMarker().find("ZaruzREZ.dylib"), std::string::npos);
  EXPECT_EQ(loadMarker().find(context.tempFolder), std::string::npos);

  // Second run: the machine's copy is as new as RADOD; no package is fetched
  // and the library finds the desktop application current.
  const size_t packageRequests = targets("/RADOD/").size();
  context.gateway.calls.clear();
  runRoad();
  ASSERT_EQ(manager().state(), zzapp::POST_RUV_INSTALL_ADMIN) << env.stdoutText();
  EXPECT_EQ(targets(kQueryPath).size(), 2u);
  EXPECT_EQ(targets("/RADOD/").size(), packageRequests) << "no package downloaded";
  EXPECT_EQ(manager().status().zorUpdateAvailable, 0);
  EXPECT_EQ(logCount("REZ dll is latest on machine"), 1);
}

TEST_F(BootstrapRoadTest, ConnectionCutMidDownloadIsRecovered) {
  // The first answer for the asset stops after a few bytes.
  const std::string asset = "/RADOD/" + version + "/RADOD.zip";
  Json::Value route;
  route["path"] = asset;
  route["responses"][0]["body_from_path"] = true;
  route["responses"][0]["ranges"] = true;
  route["responses"][0]["etag"] = "\"v1\"";
  route["responses"][0]["close_after"] = 20000;
  route["responses"][1] = route["responses"][0];
  route["responses"][1].removeMember("close_after");
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  serve(false, Json::writeString(writer, route) + ",");
  runRoad();
  ASSERT_EQ(manager().state(), zzapp::POST_RUV_INSTALL_ADMIN) << env.stdoutText();
  EXPECT_EQ(manager().errorCode(), 0);
  EXPECT_TRUE(fs::exists(root + "/" + kDesktopApp));
  EXPECT_GE(targets(asset).size(), 2u);
}

TEST_F(BootstrapRoadTest, TamperedPackageIsRefusedAndNothingIsLoaded) {
  serve(true);
  runRoad();
  EXPECT_EQ(manager().errorCode(), 42);
  EXPECT_EQ(manager().state(), zzapp::TERMINATE_ZOV);
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: 42\n");
  EXPECT_FALSE(targets("/RADOD/").empty()) << "the package was downloaded";
  EXPECT_EQ(loadMarker(), "") << "the library's constructor ran";
  EXPECT_FALSE(fs::exists(root + "/" + kDesktopApp));
  EXPECT_FALSE(fs::exists(root + "/" + kMachineLibrary));
}

TEST_F(BootstrapRoadTest, SilentRunWithoutTheApplicationsXmlNeverAsksAnEmptyHost) {
  // A silent run goes from the proxy check straight to the library: no
  // manifest URL, no machine copy. The package download manager refuses the
  // empty URL before anything goes out.
  serve();
  downloader = std::make_unique<AssetDownloader>([this] { return inputs(); });
  context.realAssets = downloader.get();
  zzapp::RezWorkflowStates::registerHandlers(manager());
  manager().setState(zzapp::DOWNLOAD_AND_LOAD_REZ);
  manager().runStep();
  zztestbed::eventually([&] { return manager().state() != zzapp::DOWNLOADING_REZ; },
                        std::chrono::minutes(10));
  manager().stopWorkflow();
  EXPECT_EQ(manager().errorCode(), 1);
  EXPECT_STREQ(manager().status().errorDetails, "RADODDownloadInitFailure");
  EXPECT_EQ(manager().state(), zzapp::TERMINATE_ZOV);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zzinstall
