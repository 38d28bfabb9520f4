// The asset downloader with scripted package downloads: the package service
// query, the mapping of the manager's errors and the one retry, what each
// download hands the manager, the old applications XML deleted first, and
// the cancel.

#include "install/AssetDownloader.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/support/RecordingErrorSink.h"
#include "core/tests/support/LogCapture.h"
#include "testbed/TempFolder.h"

namespace zzinstall {
namespace {

using zzpackages::PDMErrorInfo;
using zzpackages::PDMInitData;
using zzpackages::PDMStatus;
using Strings = std::vector<std::string>;

// How one scripted download goes.
struct Script {
  // Zero lets the attempt go on to start(). Any value set here comes back from init() unchanged,
  // and the set-up test expects internal error 1 for it, not a mapped code.
  int32_t initResult = 0;
  int32_t startResult = 0;
  int runningPolls = 1;  // polls that read "running" before the end
  // With the other defaults this makes Script() a success: one running poll, then finished with
  // error code 0.
  int32_t endState = zzpackages::PDM_STATE_FINISHED;
  int32_t errorCode = 0;
  // Handed back by getError(). In the rows that report an error, the last field of the recorded
  // call, as in "error:207:true", equals this flag of the final attempt.
  bool userRetryable = true;
};

// Plays one Script as a package download. The record of inits and the cancel count belong to the
// fixture and are only borrowed here, so they can still be read after the downloader has dropped
// the handle.
class ScriptedDownload : public PackageDownload {
 public:
  ScriptedDownload(Script script, std::vector<PDMInitData>* inits, int* cancels)
      : script_(script), inits_(inits), cancels_(cancels) {}
  // The data is recorded before the result is returned, so a refused init counts in inits too.
  // That lets the tests use inits.size() as the number of handles tried.
  int32_t init(const PDMInitData& data) override {
    inits_->push_back(data);
    data_ = data;
    return script_.initResult;
  }
  int32_t start() override { return script_.startResult; }
  void getStatus(PDMStatus& out) override {
    // The post-increment makes the first runningPolls calls read running. With runningPolls 1, the
    // first poll compares 0 < 1 and runs, the second compares 1 < 1 and gives endState.
    out.state = polls_++ < script_.runningPolls ? zzpackages::PDM_STATE_RUNNING : script_.endState;
    // Only a finished download reaches 100; one that ends in an error state stays at 40.
    out.progress = out.state == zzpackages::PDM_STATE_FINISHED ? 100 : 40;
    // The event goes out inside the poll itself, before getStatus() returns, so progress output
    // needs no second thread and comes in a fixed order.
    if (data_.intercept) {
      const int32_t type = zzpackages::PDM_EVENT_STATUS;
      data_.intercept->onEvent(&type, &out, sizeof(out));
    }
  }
  void getError(PDMErrorInfo& out) override {
    // polls_ has already been incremented by the poll, hence the strict comparison: with
    // runningPolls 1, it is 1 after the running poll and 2 after the final one. The error code
    // therefore stays 0 until an end state has been reported.
    const bool ended = polls_ > script_.runningPolls;
    out.code = ended ? script_.errorCode : 0;
    out.userRetryable = script_.userRetryable;
  }
  // Counts the call and leaves the state alone, so an endless script still reads running after a
  // cancel. The downloader has to leave its polling by its own means.
  void cancel() override { ++*cancels_; }

 private:
  Script script_;
  std::vector<PDMInitData>* inits_;
  int* cancels_;
  PDMInitData data_;
  int polls_ = 0;
};

class AssetDownloaderTest : public ::testing::Test {
 protected:
  // Built on first use and then kept, so several calls in one test share one downloader and
  // whatever it remembers, such as a cancel.
  AssetDownloader& downloader() {
    if (!downloader_) {
      AssetDownloader::Options options;
      options.makeDownload = [this]() -> std::unique_ptr<PackageDownload> {
        // Handles take the scripts from the front, one each. Once the queue is empty a further
        // handle gets the default success, so an unwanted extra attempt shows in inits.size() and
        // not as a failure.
        Script script = scripts.empty() ? Script() : scripts.front();
        if (!scripts.empty()) scripts.pop_front();
        return std::make_unique<ScriptedDownload>(script, &inits, &cancels);
      };
      // No real time passes. The sleep is counted, its length checked, and the cancel can be
      // issued from here, which places it between two polls at a known pass.
      options.sleep = [this](std::chrono::milliseconds d) {
        ++sleeps;
        EXPECT_EQ(d, std::chrono::milliseconds(100));
        if (cancelAfterSleeps > 0 && sleeps == cancelAfterSleeps) downloader_->cancel();
      };
      options.writeStdout = [this](const std::string& text) { out += text; };
      // The inputs come through a callable, so a test may change them after the downloader exists
      // and the next download sees the change.
      downloader_ = std::make_unique<AssetDownloader>([this] { return inputs; }, options);
    }
    return *downloader_;
  }

  AssetDownloaderInputs inputs = [] {
    AssetDownloaderInputs in;
    in.packageServiceUrl = "https://packages.test/core/v1/applications";
    in.platformCode = "osx10";
    in.osVersion = "14.2.1";
    return in;
  }();
  std::deque<Script> scripts;
  std::vector<PDMInitData> inits;
  int cancels = 0;
  int sleeps = 0;
  // Zero means no cancel; otherwise the number of the sleep during which cancel() is called.
  int cancelAfterSleeps = 0;
  std::string out;
  zzapp::testing::RecordingErrorSink errors;
  zevozo::testing::LogCapture log;

  // Compares the whole message, so a longer line that merely contains the text is not counted.
  int logCount(const std::string& message) const {
    int n = 0;
    for (const auto& line : log.lines()) n += line.message == message ? 1 : 0;
    return n;
  }

 private:
  // Declared last and so destroyed first, while the members its callbacks refer to still exist.
  std::unique_ptr<AssetDownloader> downloader_;
};

TEST(AssetDownloaderQueryTest, QueryTable) {
  struct Case {
    const char* name;
    std::string base;
    bool lct;
    // When empty, the version parameter is left out entirely, not sent without a value.
    std::string version;
    std::string platform;
    std::string url;
  };
  const std::string base = "https://packages.test/core/v1/applications";
  const Case cases[] = {
      {"lct off", base, false, "4.9.0", "osx10",
       base + "?name=Zadarizizo&name=RADOD&osVersion=14.2.1&platform=osx10&version=4.9.0"},
      {"lct on: a third name, last", base, true, "4.9.0", "osx10",
       base + "?name=Zadarizizo&name=RADOD&name=BFLCT&osVersion=14.2.1&platform=osx10&version=4.9.0"},
      {"no version: the platform ends it", base, false, "", "macarm64",
       base + "?name=Zadarizizo&name=RADOD&osVersion=14.2.1&platform=macarm64"},
      {"a base holding a query still gets ?", base + "?env=stage", false, "", "osx10",
       base + "?env=stage?name=Zadarizizo&name=RADOD&osVersion=14.2.1&platform=osx10"},
      {"values are percent-encoded", base, false, "4.9&name=EVIL x", "osx10",
       base + "?name=Zadarizizo&name=RADOD&osVersion=14.2.1&platform=osx10&version=4.9%26name%3DEVIL%20x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssetDownloaderInputs in;
    in.packageServiceUrl = c.base;
    in.lctEnabled = c.lct;
    in.ruvVersion = c.version;
    in.platformCode = c.platform;
    in.osVersion = "14.2.1";
    EXPECT_EQ(AssetDownloader::buildPackageServiceUrl(in), c.url);
  }
}

// Codes without an entry of their own fall back to 201, here -210, -201, -1 and the positive 7.
// Retrying is decided on the mapped code: -45 becomes 207 and may be retried, -50 becomes 206 and
// may not.
TEST(AssetDownloaderQueryTest, ErrorMapping) {
  const std::vector<std::pair<int32_t, int>> table = {
      {0, 0},     {-230, 46},  {-220, 203}, {-190, 204}, {-60, 205}, {-50, 206},
      {-45, 207}, {-30, 208},  {-20, 209},  {-15, 210},  {-10, 211}, {-8, 212},
      {-4, 213},  {-3, 214},   {-210, 201}, {-201, 201}, {7, 201},   {-1, 201},
  };
  for (const auto& [pdm, code] : table) EXPECT_EQ(AssetDownloader::mapDownloadError(pdm), code) << pdm;
  for (int code : {201, 204, 205, 207, 214}) EXPECT_TRUE(AssetDownloader::isRetryableCode(code));
  for (int code : {0, 46, 203, 206, 208, 209, 210, 211, 212, 213}) {
    EXPECT_FALSE(AssetDownloader::isRetryableCode(code)) << code;
  }
}

TEST_F(AssetDownloaderTest, RetryTable) {
  using zzpackages::PDM_STATE_FATAL_ERROR;
  using zzpackages::PDM_STATE_RETRYABLE_ERROR;
  struct Case {
    const char* name;
    std::vector<Script> attempts;
    bool result;
    Strings reported;
  };
  Script fatal;
  fatal.endState = PDM_STATE_FATAL_ERROR;
  fatal.userRetryable = false;
  // Takes the script by value, so the fatal and paused templates stay unchanged for the other
  // rows.
  auto failing = [](Script s, int32_t code) {
    s.errorCode = code;
    return s;
  };
  Script paused;
  paused.endState = PDM_STATE_RETRYABLE_ERROR;
  const Case cases[] = {
      {"-50: not retried", {failing(fatal, -50)}, false, {"error:206:false"}},
      {"-45: retried once, then succeeds", {failing(paused, -45), Script()}, true, {}},
      {"-210: retried", {failing(fatal, -210), Script()}, true, {}},
      {"a second failure is reported once", {failing(fatal, -3), failing(paused, -45)}, false,
       {"error:207:true"}},
      {"-220: signature, not retried", {failing(fatal, -220)}, false, {"error:203:false"}},
      {"finished with code 0", {Script()}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one downloader, so scripts, inits and errors are set afresh for each. The log
    // is not cleared, which is why the counts after the loop are totals over the table.
    scripts.assign(c.attempts.begin(), c.attempts.end());
    inits.clear();
    errors.calls.clear();
    EXPECT_EQ(downloader().downloadAsset("https://cdn/RADOD/manifest.xml", "/tmp/RADOD", errors),
              c.result);
    EXPECT_EQ(errors.calls, c.reported);
    ASSERT_EQ(inits.size(), c.attempts.size()) << "one handle per attempt";
    for (size_t i = 0; i < inits.size(); ++i) {
      const PDMInitData& d = inits[i];
      EXPECT_EQ(d.mode, zzpackages::PDM_MODE_PACKAGE_FROM_URL);
      EXPECT_EQ(d.initiatorUrl, "https://cdn/RADOD/manifest.xml");
      EXPECT_EQ(d.operationUrl, "/tmp/RADOD");
      EXPECT_FALSE(d.verifySignature);
      // Fast read and one stream on the first attempt, both off on the retry.
      EXPECT_EQ(d.preference.SkyrushDownload, i == 0);
      EXPECT_EQ(d.preference.singleStream, i == 0);
    }
  }
  // Three attempts finish with code 0: the retries of the -45 and -210 rows, and the single
  // attempt of the last row.
  EXPECT_EQ(logCount("PDM completed with error in downloading REZ with error 0"), 3);
  // Each code comes from a first attempt that was followed by a retry. The fourth row also ends in
  // 207 on its second attempt, yet the count for 207 stays 1, so a final failure does not log this
  // line.
  for (int code : {207, 201, 214}) {
    EXPECT_EQ(logCount("Failed to download asset with error " + std::to_string(code)), 1);
  }
  // Once from the first attempt of the -45 row and once from the second attempt of the fourth row.
  EXPECT_EQ(logCount("PDM paused with error in downloading REZ with error -45"), 2);
}

TEST_F(AssetDownloaderTest, PackageThatCannotBeSetUpOrStartedIsInternalError1) {
  Script init;
  init.initResult = -10;
  Script start;
  start.startResult = -1;
  // The first call must use up init alone. If it retried, it would take the start script and the
  // recorded errors below would change. The start result -1 would map to the retryable 201, but
  // failures before polling bypass that mapping.
  scripts = {init, start};
  EXPECT_FALSE(downloader().downloadAsset("", "/tmp/RADOD", errors));
  EXPECT_FALSE(downloader().downloadAsset("https://cdn/m.xml", "/tmp/RADOD", errors));
  EXPECT_EQ(errors.calls, (Strings{"details:RADODDownloadInitFailure", "error:1:false",
                                   "details:RADODDownloadFailure", "error:1:false"}));
  EXPECT_EQ(sleeps, 0);
}

TEST_F(AssetDownloaderTest, ProxyCredentialsReachTheEngineOnlyWithAUserName) {
  // Without a user name the password must be dropped, which inits[0] shows below.
  inputs.proxyCredentials = {"", "orphan password", false};
  ASSERT_TRUE(downloader().downloadAsset("https://cdn/m.xml", "/tmp/RADOD", errors));
  inputs.proxyCredentials = {"proxy user", "s3cret", false};
  ASSERT_TRUE(downloader().downloadAsset("https://cdn/m.xml", "/tmp/RADOD", errors));
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[0].preference.proxyPassword, "");
  EXPECT_EQ(inits[1].preference.proxyUserName, "proxy user");
  EXPECT_EQ(inits[1].preference.proxyPassword, "s3cret");
  // The password may reach the engine's preferences but no log line.
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("s3cret"), std::string::npos);
}

TEST_F(AssetDownloaderTest, ApplicationsXmlReplacesAnOldCopyInTheExtractionFolder) {
  zztestbed::TempFolder t;
  ASSERT_TRUE(t.write("applications.xml", "<old/>"));
  inputs.tempExtractionFolder = t.path();
  inputs.lctEnabled = true;
  std::string path;
  scripts = {Script()};
  // The scripted download writes nothing: a file left there would be the old one.
  EXPECT_TRUE(downloader().downloadApplicationsXml(path, errors));
  // The call succeeded although no file exists now: the result rests on the download's status, not
  // on a look at the folder.
  EXPECT_FALSE(std::filesystem::exists(t.at("applications.xml")));
  EXPECT_EQ(path, t.at("applications.xml"));
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].mode, zzpackages::PDM_MODE_SINGLE_FILE);
  EXPECT_EQ(inits[0].initiatorUrl,
            "https://packages.test/core/v1/applications?name=Zadarizizo&name=RADOD&name=BFLCT"
            "&osVersion=14.2.1&platform=osx10");
  EXPECT_EQ(inits[0].operationUrl, t.path());
  EXPECT_EQ(inits[0].targetFileName, "applications.xml");
  // The reverse pairing to an asset's retry and first attempt: one stream is kept here while the
  // fast read is off.
  EXPECT_TRUE(inits[0].preference.singleStream);
  EXPECT_FALSE(inits[0].preference.SkyrushDownload);
  EXPECT_FALSE(inits[0].verifySignature);
  EXPECT_TRUE(errors.calls.empty());
  // Every pass sleeps, the last one too.
  EXPECT_EQ(sleeps, 2);
  EXPECT_EQ(out, "Progress of PDM is 40\nProgress of PDM is 100\n");
}

TEST_F(AssetDownloaderTest, ApplicationsXmlErrors) {
  Script notFound;
  notFound.endState = zzpackages::PDM_STATE_FATAL_ERROR;
  notFound.errorCode = -4;
  notFound.userRetryable = false;
  Script refused;
  refused.initResult = -10;
  // One script for each call. A retry of the first call would consume the refused script and
  // change the errors expected below.
  scripts = {notFound, refused};
  std::string path;
  EXPECT_FALSE(downloader().downloadApplicationsXml(path, errors));
  // No extraction folder: the manager refuses, and nothing is deleted anywhere.
  EXPECT_FALSE(downloader().downloadApplicationsXml(path, errors));
  EXPECT_EQ(path, "");
  // -4 maps to 213. The refused init gives error 1 with no "details:" entry before it, unlike
  // downloadAsset().
  EXPECT_EQ(errors.calls, (Strings{"error:213:false", "error:1:false"}));
  // Never retried.
  EXPECT_EQ(inits.size(), 2u);
}

TEST_F(AssetDownloaderTest, CancelEndsTheRunningAndEveryLaterDownloadWithoutAnError) {
  Script endless;
  endless.runningPolls = 1000000;
  scripts = {endless};
  // The cancel arrives during the third sleep, and the count of exactly 3 below shows that no
  // further pass follows it.
  cancelAfterSleeps = 3;
  EXPECT_FALSE(downloader().downloadAsset("https://cdn/m.xml", "/tmp/RADOD", errors));
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(sleeps, 3);
  // The cancel is lasting: both kinds of download now return false before any handle is
  // initialised, and neither reports an error.
  std::string path;
  EXPECT_FALSE(downloader().downloadApplicationsXml(path, errors));
  EXPECT_FALSE(downloader().downloadAsset("https://cdn/m.xml", "/tmp/RADOD", errors));
  EXPECT_TRUE(errors.calls.empty());
  EXPECT_EQ(inits.size(), 1u) << "nothing started after the cancel";
}

}  // namespace
}  // namespace zzinstall
