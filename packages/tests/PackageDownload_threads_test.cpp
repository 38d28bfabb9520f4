// Packages end to end: the package download manager downloads packages laid out
// by the package stand-in's packager from the scripted server on 127.0.0.1,
// through the real download engine, in operation modes 0, 1 and 2: ZIP and
// binary assets, a single file, an asset already on disk, a corrupted segment,
// a connection cut mid-asset, a missing manifest and an unsigned file.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/CurlTransportPolicy.h"
#include "core/RunLeftovers.h"
#include "download/EngineLog.h"
#include "packages/FileDownloader.h"
#include "packages/PDMHandle.h"
#include "packages/tests/support/ZipBuilder.h"
#include "platform/DiskImageWriter.h"
#include "testbed/Eventually.h"
#include "testbed/FreshProcessRun.h"
#include "testbed/RemovalStop.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TempFolder.h"
#include "testbed/package/PackageBuilder.h"

namespace {

using namespace zzpackages;
using zzpackages_test::readFile;
using zzpackages_test::writeFile;
namespace fs = std::filesystem;

// The fixed seed makes the same bytes on every run, so a failure can be repeated. Each 32-bit
// number gives its low eight bits. Such bytes hardly compress, which keeps an archive of them
// about as large as its input.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Collects the progress of the status events in the order they arrive. The lock lets one thread
// deliver events while the test reads the values from another.
class ProgressRecorder : public IPdmIntercept {
 public:
  int32_t onEvent(const int32_t* type, const void* record, uint64_t size) override {
    // The type and the size are both checked before the cast, so a record of another kind is never
    // read as a status. Other events are passed over and get the same answer of 0.
    if (*type == PDM_EVENT_STATUS && size == sizeof(PDMStatus)) {
      std::lock_guard<std::mutex> lock(lock_);
      values_.push_back(static_cast<const PDMStatus*>(record)->progress);
    }
    return 0;
  }
  // Returns a copy made under the lock, so the caller can walk it while further events are still
  // being recorded.
  std::vector<int32_t> values() {
    std::lock_guard<std::mutex> lock(lock_);
    return values_;
  }

 private:
  std::mutex lock_;
  std::vector<int32_t> values_;
};

// Each test gets its own folder, with root/ for the program's files and www/ as the served tree,
// and a default ZIP package in www/base. The server is not started here: a test first adds its
// packages and routes, then calls serve(), runs a handle and polls it with runToEnd().
class PackageDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directories(dir_.at("root"));
    fs::create_directories(dir_.at("www/base"));
    // Both variables are set before a test makes its first handle. They sit in optionals so that
    // TearDown can end them at a chosen point, before the members are destroyed.
    root_.emplace("ZADARIZIZO_ROOT", dir_.at("root").c_str());
    user_.emplace("ZADARIZIZO_CONSOLE_USER", "-");
    // An archive of two files, one of them large enough for several segments.
    payload_ = randomBytes(300000, 7);
    // 0100644 is a full Unix mode in octal: 0100000 marks a regular file and 0644 gives its
    // permissions.
    ASSERT_TRUE(zzpackages_test::ZipBuilder()
                    .file("app/payload.bin", payload_, 0100644, true)
                    .file("app/readme.txt", "hello")
                    .write(dir_.at("a.zip")));
    spec_.assetFile = dir_.at("a.zip");
    spec_.assetName = "a.zip";
    spec_.assetType = "ZIP";
    spec_.extractAction = true;
    // Taken as bytes this is 65536, so the archive around the 300000-byte payload needs five
    // segments: four cover 262144 bytes and the fifth takes the rest.
    spec_.segmentSize = 0x10000;
    std::string error;
    ASSERT_TRUE(zztestbed::buildPackage(spec_, dir_.at("www/base"), error)) << error;
  }
  void TearDown() override {
    server_.stop();
    // The engine log stays open on this test's root after the last handle
    // (a late message of the engine opens it again): closed as a program's
    // end closes it, its set goes with this process, the file's last user.
    // Left open, the folder's clean-up keeps the set of a user still counted,
    // and the program's end leaves it.
    zzpackages::FileDownloader::closeLibraryAtProcessEnd();
    // The environment goes after the library is closed, so that the close still runs with this
    // test's root in place.
    user_.reset();
    root_.reset();
  }

  // Serves www/ with ranges and a strong validator; extra routes go first.
  bool serve(const std::string& extraRoutes = "") {
    zztestbed::ScriptedHttpServer::Options options;
    options.root = dir_.at("www");
    // The extra routes are pasted in directly before the catch-all object, so a non-empty text
    // must end with a comma, as in "{...},". The catch-all matches every path, which is why it has
    // to come last.
    const std::string script =
        "{\"routes\": [" + extraRoutes +
        "{\"path_prefix\": \"/\", \"responses\": [{\"body_from_path\": true, \"ranges\": true, "
        "\"etag\": \"\\\"v1\\\"\"}]}]}";
    return server_.start(script, options);
  }

  // Polls the status until one of the five end states shows. When the time runs out it returns the
  // last status seen and reports nothing itself, so each caller has to check the state it gets
  // back.
  static PDMStatus runToEnd(PDMHandle& handle,
                            std::chrono::milliseconds within = std::chrono::seconds(90)) {
    PDMStatus status;
    zztestbed::eventually(
        [&] {
          handle.getStatus(status);
          // The states are tested as bits of one mask here, while the tests compare the returned
          // state for equality, so an end state combined with a further bit would end the wait and
          // still fail the test.
          return (status.state & (PDM_STATE_RETRYABLE_ERROR | PDM_STATE_FATAL_ERROR |
                                  PDM_STATE_FINISHED | PDM_STATE_FINISHED_EXTRACTION_DONE |
                                  PDM_STATE_FINISHED_EXTRACTION_FAILED)) != 0;
        },
        within);
    return status;
  }

  // The target is compared as a whole, so a request with a query string would not count. The
  // copies keep the order of the server's list.
  std::vector<Json::Value> requestsFor(const std::string& path) const {
    std::vector<Json::Value> out;
    for (const Json::Value& r : server_.requests()) {
      if (r["target"].asString() == path) out.push_back(r);
    }
    return out;
  }

  // Header names are compared without regard to case, as HTTP defines them. The first match wins,
  // and a header that is absent gives an empty string, just like one that is present without a
  // value.
  static std::string header(const Json::Value& request, const std::string& name) {
    for (const Json::Value& h : request["headers"]) {
      if (strcasecmp(h[0].asCString(), name.c_str()) == 0) return h[1].asString();
    }
    return std::string();
  }

  // Declared first and therefore destroyed last: the folder outlives the server that reads from it
  // and the variables that point into it.
  zztestbed::TempFolder dir_;
  std::optional<zztestbed::ScopedEnv> root_, user_;
  zztestbed::ScriptedHttpServer server_;
  zztestbed::PackageSpec spec_;
  std::string payload_;
};

// Any message of the engine opens its log, also after the library closed: the
// end of the Install program closes it whatever opened it, so that the set
// keyed on ZAV.log goes with the last process that wrote the file.
TEST_F(PackageDownloadTest, TheProgramsEndClosesAnEngineLogALateMessageOpened) {
  // Closing first gives a known start whatever ran before, so the log found open further down can
  // only have been opened by the message in between.
  zzpackages::FileDownloader::closeLibraryAtProcessEnd();
  ASSERT_FALSE(zevado::isEngineLogOpen());
  zevado::engineLogger().info("a message after the library closed");
  ASSERT_TRUE(zevado::isEngineLogOpen());
  std::string log;
  // The log's place under the root is searched for and not assumed, so the test does not depend on
  // the folder layout.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.at("root")))
    if (entry.path().filename() == "ZAV.log") log = entry.path().string();
  ASSERT_FALSE(log.empty());
  // The key is derived from the file's identity and the number 11, and must match the one the log
  // uses. It is taken while the file surely exists, since ftok fails without one, and kept for the
  // check after the close.
  const key_t key = ::ftok(log.c_str(), 11);
  // With a count of 0 and no flags semget only looks a set up and never creates one, so -1 means
  // that no set answers to this key.
  ASSERT_NE(::semget(key, 0, 0), -1);
  zzpackages::FileDownloader::closeLibraryAtProcessEnd();
  EXPECT_FALSE(zevado::isEngineLogOpen());
  EXPECT_EQ(::semget(key, 0, 0), -1);
}

TEST_F(PackageDownloadTest, ZipPackageFromItsManifestUrl) {
  ASSERT_TRUE(serve()) << server_.error();
  ProgressRecorder recorder;
  // Kept outside the block because the path is needed after the handle is gone, when the instance
  // can no longer be asked.
  std::string workingFolder;
  {
    PDMHandle handle;
    PDMInitData data;
    data.mode = PDM_MODE_PACKAGE_FROM_URL;
    data.initiatorUrl = server_.url("/base/manifest.xml");
    data.operationUrl = dir_.at("out");
    data.sendUserAgent = true;
    data.intercept = &recorder;
    ASSERT_EQ(handle.init(data), 0);
    ASSERT_EQ(handle.start(), 0);
    // A second start on a running handle is answered with 30 and must not disturb the run, which
    // is still followed to its end below.
    EXPECT_EQ(handle.start(), 30);
    const PDMStatus status = runToEnd(handle);
    PDMErrorInfo error;
    handle.getError(error);
    ASSERT_EQ(status.state, PDM_STATE_FINISHED) << error.errorChain << " " << error.detail;
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(status.progress, 100);
    EXPECT_EQ(status.assetSize, fs::file_size(dir_.at("a.zip")));
    // Asked for while the handle lives; the archive must still be in the folder at this point,
    // though it has already been unpacked.
    workingFolder = handle.instance().workingFolder();
    EXPECT_TRUE(fs::exists(workingFolder + "/a.zip"));
  }
  EXPECT_FALSE(workingFolder.empty());
  EXPECT_FALSE(fs::exists(workingFolder));  // the mode-0 working folder goes with the handle
  EXPECT_EQ(readFile(dir_.at("out/app/payload.bin")), payload_);
  EXPECT_EQ(readFile(dir_.at("out/app/readme.txt")), "hello");

  const std::vector<int32_t> progress = recorder.values();
  ASSERT_FALSE(progress.empty());
  // Strictly rising: a repeated value fails as well as a falling one, so 5, 10, 10 would not pass.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  EXPECT_LE(progress.front(), 5);
  EXPECT_NE(std::find(progress.begin(), progress.end(), 10), progress.end());
  EXPECT_EQ(progress.back(), 100);

  // The relative paths resolved against the manifest's folder; only the
  // validation data request carries the manager's User-Agent.
  ASSERT_FALSE(requestsFor("/base/validation.xml").empty());
  // rfind with position 0 can match only at the very start, which makes this a prefix test;
  // whatever follows "Mac-" is left open.
  EXPECT_EQ(header(requestsFor("/base/validation.xml")[0], "User-Agent").rfind("Zadarizizo/5.4.0.534/Mac-", 0), 0u);
  ASSERT_FALSE(requestsFor("/base/a.zip").empty());
  // The loop covers each request for the asset, because one check of the first request would miss
  // a header sent only with later ranges.
  for (const Json::Value& r : requestsFor("/base/a.zip")) {
    EXPECT_EQ(header(r, "User-Agent").find("Zadarizizo/5.4.0.534"), std::string::npos);
  }
}

// A stop by signal while a package is downloaded and unpacked (the elevated
// child's) takes its working folder away with what it holds by then.
TEST_F(PackageDownloadTest, TheWorkingFolderGoesWithARunStoppedBySignal) {
  ASSERT_TRUE(serve()) << server_.error();
  PDMHandle handle;
  PDMInitData data;
  data.mode = PDM_MODE_PACKAGE_FROM_URL;
  data.initiatorUrl = server_.url("/base/manifest.xml");
  data.operationUrl = dir_.at("out");
  ASSERT_EQ(handle.init(data), 0);
  ASSERT_EQ(handle.start(), 0);
  ASSERT_EQ(runToEnd(handle).state, PDM_STATE_FINISHED);
  const std::string folder = handle.instance().workingFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(fs::exists(folder + "/a.zip"));
  // The cleanup is called directly, without a signal, while the handle is still alive. The
  // folder's disappearance is thus the work of this call and not of the handle's destructor.
  zevozo::RemoveRunLeftovers();
  EXPECT_FALSE(fs::exists(folder));
}

// A stop by SIGTERM halfway through the working folder's removal at the
// instance's close leaves nothing of it: the instance forgets the folder only
// once it is gone, so the signal's cleanup takes the rest.
TEST_F(PackageDownloadTest, AStopHalfwayThroughTheWorkingFoldersRemovalLeavesNothing) {
  // A forked child has only the calling thread, and a lock held by another thread at that moment
  // stays locked in it for good. Hence this question before the fork.
  if (!zztestbed::ForkIsSoundOrRunFresh()) return;
  // The working folder is made in the child, so its path has to travel to the parent through this
  // pipe.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // Installed after the fork, so the handlers apply to the child and the test process keeps its
    // own.
    zevozo::InstallRunLeftoverSignalHandlers();
    // Allocated by hand so that the delete below starts the removal at a chosen moment, after the
    // signal has been prepared.
    auto* handle = new PDMHandle();
    PDMInitData data;
    data.mode = PDM_MODE_PACKAGE_FROM_URL;
    // Nobody listens there: the run ends at its manifest, the folder made.
    data.initiatorUrl = "http://127.0.0.1:9/base/manifest.xml";
    data.operationUrl = dir_.at("out");
    // The child leaves by _exit, which skips the exit handlers and buffered output it inherited
    // from the test program. Code 3 means that the preparation failed, and the parent sees it as a
    // normal exit, not a death by signal.
    if (handle->init(data) != 0 || handle->start() != 0) _exit(3);
    runToEnd(*handle);
    const fs::path folder = handle->instance().workingFolder();
    if (folder.empty() || !fs::is_directory(folder)) _exit(3);
    std::error_code ec;
    fs::create_directories(folder / "more" / "within", ec);
    // Files at three depths give the removal several steps, so it can be interrupted with some
    // entries gone and others left.
    for (const fs::path& file : {folder / "one", folder / "more" / "two", folder / "more" / "within" / "three"})
      std::ofstream(file) << "part of the package";
    // The newline marks the end of the path for the parent, which reads one byte at a time up to
    // it.
    const std::string line = folder.string() + "\n";
    // Sent before the removal begins, because the child is expected to die in it and could not
    // report the path afterwards.
    if (::write(ready[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
    // Has to be in place before the delete: the signal is meant to arrive when the removal has
    // already taken something from the folder.
    zztestbed::StopBySigtermOnceRemovalTakesFrom(folder.string());
    delete handle;
    _exit(4);  // the removal never took anything
  }
  ::close(ready[1]);
  // The parent has closed its own writing end, so the read returns 0 once the child is gone. A
  // child that fails early leaves this string empty and does not hang the test.
  std::string folder;
  char c = 0;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') folder.push_back(c);
  ::close(ready[0]);
  int status = 0;
  // The child is waited for before the folder is looked at, so its cleanup has finished by then.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(folder.empty()) << "the run made no working folder: " << status;
  // Only a death by SIGTERM passes. The exits with 3 and 4 are normal ends and fail here, with the
  // raw status printed.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // symlink_status does not follow links, so even a dangling link left under that name would count
  // as something remaining.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
}

// The manifest is handed over as text and a good copy of the archive already lies in the operation
// folder. The run must recognise the copy, request nothing for it and still unpack it.
TEST_F(PackageDownloadTest, ManifestTextWithTheAssetAlreadyValid) {
  ASSERT_TRUE(serve()) << server_.error();
  fs::create_directories(dir_.at("op"));
  fs::copy_file(dir_.at("a.zip"), dir_.at("op/a.zip"));
  ProgressRecorder recorder;
  PDMHandle handle;
  PDMInitData data;
  data.mode = PDM_MODE_PACKAGE_FROM_XML;
  data.initiatorData = readFile(dir_.at("www/base/manifest.xml"));
  data.initiatorUrl = server_.url("/base/manifest.xml");  // the base of the relative paths
  data.operationUrl = dir_.at("op");
  data.intercept = &recorder;
  ASSERT_EQ(handle.init(data), 0);
  ASSERT_EQ(handle.start(), 0);
  ASSERT_EQ(runToEnd(handle).state, PDM_STATE_FINISHED);
  EXPECT_TRUE(requestsFor("/base/a.zip").empty());
  std::vector<int32_t> progress = recorder.values();
  // Leading zeros are dropped, since their number is not part of what is tested: 0, 0, 5, 100
  // becomes 5, 100.
  progress.erase(progress.begin(), std::find_if(progress.begin(), progress.end(),
                                                [](int32_t p) { return p != 0; }));
  // With nothing to download, progress goes from 5 straight to 100, with no value in between.
  EXPECT_EQ(progress, (std::vector<int32_t>{5, 100}));
  EXPECT_EQ(readFile(dir_.at("op/app/readme.txt")), "hello");
}

TEST_F(PackageDownloadTest, CorruptedSegmentIsFetchedAgainAndCutConnectionResumes) {
  std::string corrupt = readFile(dir_.at("a.zip"));
  // With segments of 65536 bytes, offset 100000 lies in the second one, which covers 65536 to
  // 131071. XOR with a non-zero value is sure to change the byte, and the length stays the same.
  corrupt[100000] ^= 0x5a;
  ASSERT_TRUE(writeFile(dir_.at("corrupt.zip"), corrupt));
  const std::string good = dir_.at("www/base/a.zip");
  // The size probe and the first ranges get damaged bytes; the next answer is cut
  // short; every later one is right.
  const std::string route =
      "{\"path\": \"/base/a.zip\", \"responses\": ["
      "{\"body_file\": \"" + dir_.at("corrupt.zip") + "\", \"ranges\": true, \"etag\": \"\\\"v1\\\"\"},"
      "{\"body_file\": \"" + dir_.at("corrupt.zip") + "\", \"ranges\": true, \"etag\": \"\\\"v1\\\"\"},"
      "{\"body_file\": \"" + dir_.at("corrupt.zip") + "\", \"ranges\": true, \"etag\": \"\\\"v1\\\"\"},"
      "{\"body_file\": \"" + good + "\", \"ranges\": true, \"etag\": \"\\\"v1\\\"\", \"close_after\": 1000},"
      "{\"body_file\": \"" + good + "\", \"ranges\": true, \"etag\": \"\\\"v1\\\"\"}]},";
  ASSERT_TRUE(serve(route)) << server_.error();
  fs::create_directories(dir_.at("op"));
  PDMHandle handle;
  PDMInitData data;
  data.mode = PDM_MODE_PACKAGE_FROM_XML;
  data.initiatorData = readFile(dir_.at("www/base/manifest.xml"));
  data.initiatorUrl = server_.url("/base/manifest.xml");
  data.operationUrl = dir_.at("op");
  // With two threads, the timing decides which segment meets which scripted answer. The checks
  // therefore look at the final bytes and the number of requests, not at the fate of a particular
  // segment.
  data.preference.threadCount = 2;
  ASSERT_EQ(handle.init(data), 0);
  ASSERT_EQ(handle.start(), 0);
  const PDMStatus status = runToEnd(handle);
  PDMErrorInfo error;
  handle.getError(error);
  ASSERT_EQ(status.state, PDM_STATE_FINISHED) << error.errorChain;
  EXPECT_EQ(readFile(dir_.at("op/a.zip")), readFile(good));
  EXPECT_EQ(readFile(dir_.at("op/app/payload.bin")), payload_);
  // The script holds five answers, so at least five requests mean that the damaged ones and the
  // cut one were all used up before the run finished.
  EXPECT_GE(requestsFor("/base/a.zip").size(), 5u);
}

TEST_F(PackageDownloadTest, DiskImagePackageIsCopiedOutAndDetached) {
  zzplatform::DiskImageWriter image;
  image.addDirectory("Tool.app");
  // 04755 carries the set-user-ID bit, 04000, on purpose: the copy taken out of the image must
  // lose it, as checked at the end.
  image.addFile("Tool.app/run", payload_, 04755);
  image.addSymlink("Tool.app/current", "run");
  image.setPropertyList("<plist version=\"1.0\"><dict/></plist>");
  ASSERT_TRUE(image.writeTo(dir_.at("tool.dmg")));
  // A copy of the default spec keeps its segment size and extract action; only the asset changes.
  zztestbed::PackageSpec spec = spec_;
  spec.assetFile = dir_.at("tool.dmg");
  spec.assetName = "tool.dmg";
  spec.assetType = "DMG";
  std::string error;
  ASSERT_TRUE(zztestbed::buildPackage(spec, dir_.at("www/dmg"), error)) << error;
  ASSERT_TRUE(serve()) << server_.error();
  {
    // The image's tree is copied to a destination that does not exist yet.
    PDMHandle handle;
    PDMInitData data;
    data.mode = PDM_MODE_PACKAGE_FROM_URL;
    data.initiatorUrl = server_.url("/dmg/manifest.xml");
    data.operationUrl = dir_.at("op");
    ASSERT_EQ(handle.init(data), 0);
    ASSERT_EQ(handle.start(), 0);
    const PDMStatus status = runToEnd(handle);
    PDMErrorInfo info;
    handle.getError(info);
    ASSERT_EQ(status.state, PDM_STATE_FINISHED) << info.errorChain;
  }
  EXPECT_EQ(readFile(dir_.at("op/Tool.app/run")), payload_);
  EXPECT_EQ(fs::status(dir_.at("op/Tool.app/run")).permissions() & fs::perms::set_uid, fs::perms::none);
  // The link's text must come through as written. A target rewritten to an absolute path would
  // fail here.
  EXPECT_EQ(fs::read_symlink(dir_.at("op/Tool.app/current")), "run");
  // Detached with the asset, and the working folder gone with the handle.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.at("root"))) {
    EXPECT_EQ(entry.path().string().find("Tool.app"), std::string::npos) << entry.path();
  }
}

TEST_F(PackageDownloadTest, OverlappedExtractionWhileDownloading) {
  // The overlapped extraction unpacks the asset: the package has no action of its own.
  zztestbed::PackageSpec spec = spec_;
  spec.extractAction = false;
  std::string error;
  ASSERT_TRUE(zztestbed::buildPackage(spec, dir_.at("www/m3"), error)) << error;
  ASSERT_TRUE(serve()) << server_.error();
  // The first pass has to download the archive, the second finds it in the operation folder. Both
  // must end in the same state with the same files, each in folders of its own so that one pass
  // cannot lend results to the other.
  for (bool alreadyThere : {false, true}) {
    const std::string op = dir_.at(alreadyThere ? "op-valid" : "op");
    const std::string extracted = dir_.at(alreadyThere ? "x-valid" : "x");
    fs::create_directories(op);
    if (alreadyThere) fs::copy_file(dir_.at("a.zip"), op + "/a.zip");
    PDMHandle handle;
    PDMInitData data;
    data.mode = PDM_MODE_PACKAGE_OVERLAPPED;
    data.initiatorData = readFile(dir_.at("www/m3/manifest.xml"));
    data.initiatorUrl = server_.url("/m3/manifest.xml");
    data.operationUrl = op;
    data.extractionFolder = extracted;
    // A ZIP archive keeps its central directory at the end, so fetching the tail first lets the
    // extraction learn the entries before the rest has arrived.
    data.preference.tailSegmentsFirst = true;
    ASSERT_EQ(handle.init(data), 0);
    ASSERT_EQ(handle.start(), 0);
    const PDMStatus status = runToEnd(handle);
    PDMErrorInfo info;
    handle.getError(info);
    ASSERT_EQ(status.state, PDM_STATE_FINISHED_EXTRACTION_DONE) << alreadyThere << " " << info.errorChain;
    EXPECT_EQ(readFile(extracted + "/app/payload.bin"), payload_) << alreadyThere;
    EXPECT_EQ(readFile(extracted + "/app/readme.txt"), "hello") << alreadyThere;
    // The last status counts every byte the extraction wrote.
    EXPECT_EQ(status.extractedBytes, payload_.size() + 5) << alreadyThere;
  }
  EXPECT_EQ(requestsFor("/m3/a.zip").size() > 0, true);
}

TEST_F(PackageDownloadTest, BinaryPackageOverTls) {
  const std::string bytes = randomBytes(250000, 11);
  ASSERT_TRUE(writeFile(dir_.at("tool.bin"), bytes));
  // Built from scratch and not copied from spec_, so the ZIP settings, the segment size among
  // them, do not carry over.
  zztestbed::PackageSpec spec;
  spec.assetFile = dir_.at("tool.bin");
  spec.assetName = "tool.bin";
  spec.assetType = "BINARY";
  spec.algorithm = "TYPE1";
  std::string error;
  ASSERT_TRUE(zztestbed::buildPackage(spec, dir_.at("www/bin"), error)) << error;
  // The server is started here directly because serve() offers no way to switch TLS on; the
  // catch-all route is the same.
  zztestbed::ScriptedHttpServer::Options options;
  options.root = dir_.at("www");
  options.tls = true;
  ASSERT_TRUE(server_.start("{\"routes\": [{\"path_prefix\": \"/\", \"responses\": [{\"body_from_path\": "
                            "true, \"ranges\": true, \"etag\": \"\\\"v1\\\"\"}]}]}",
                            options))
      << server_.error();
  ASSERT_EQ(server_.url("/").rfind("https://", 0), 0u);
  // The test server's certificates come from a test root, so that root has to be known before the
  // handle makes its first connection.
  zevozo::CurlTransportPolicy::setProcessCAFile(zztestbed::ScriptedHttpServer::caDir() + "/root-ca.pem");
  {
    PDMHandle handle;
    PDMInitData data;
    data.mode = PDM_MODE_PACKAGE_FROM_URL;
    data.initiatorUrl = server_.url("/bin/manifest.xml");
    data.operationUrl = dir_.at("out");
    ASSERT_EQ(handle.init(data), 0);
    ASSERT_EQ(handle.start(), 0);
    const PDMStatus status = runToEnd(handle);
    PDMErrorInfo info;
    handle.getError(info);
    EXPECT_EQ(status.state, PDM_STATE_FINISHED) << info.errorChain;
    // Nothing is unpacked for this asset, so its bytes are read from the working folder, and that
    // must happen before the handle goes and takes the folder along.
    EXPECT_EQ(readFile(handle.instance().workingFolder() + "/tool.bin"), bytes);
  }
  zevozo::CurlTransportPolicy::setProcessCAFile("");
  EXPECT_GE(requestsFor("/bin/tool.bin").size(), 2u);  // the size probe and the ranges
}

TEST_F(PackageDownloadTest, SingleFileAndItsSignature) {
  fs::create_directories(dir_.at("www/files"));
  const std::string bytes = randomBytes(200000, 3);
  ASSERT_TRUE(writeFile(dir_.at("www/files/tool.bin"), bytes));
  ASSERT_TRUE(serve()) << server_.error();
  // The same random bytes are fetched twice. They carry no signature, so the outcome must depend
  // on verifySignature alone.
  for (bool verify : {false, true}) {
    const std::string folder = dir_.at(verify ? "signed" : "plain");
    {
      PDMHandle handle;
      PDMInitData data;
      data.mode = PDM_MODE_SINGLE_FILE;
      data.initiatorUrl = server_.url("/files/tool.bin");
      data.operationUrl = folder;  // made by the start
      data.verifySignature = verify;
      ASSERT_EQ(handle.init(data), 0);
      ASSERT_EQ(handle.start(), 0);
      const PDMStatus status = runToEnd(handle);
      PDMErrorInfo error;
      handle.getError(error);
      if (verify) {
        EXPECT_EQ(status.state, PDM_STATE_FATAL_ERROR);
        EXPECT_EQ(error.code, PDM_ERROR_SIGNATURE);
        // The chain has a single link because the download itself succeeded; compare the engine's
        // failure in the next test, which adds PS and G parts.
        EXPECT_EQ(error.errorChain, "P:-220");
      } else {
        EXPECT_EQ(status.state, PDM_STATE_FINISHED) << error.errorChain;
        EXPECT_EQ(status.progress, 100);
      }
    }
    EXPECT_EQ(readFile(folder + "/tool.bin"), bytes);  // a mode-1 file stays
  }
}

TEST_F(PackageDownloadTest, EngineErrorsAndOtherModes) {
  ASSERT_TRUE(serve("{\"path\": \"/gone/manifest.xml\", \"responses\": [{\"status\": 404}]},"))
      << server_.error();
  PDMHandle handle;
  PDMInitData data;
  data.mode = PDM_MODE_PACKAGE_FROM_URL;
  data.initiatorUrl = server_.url("/gone/manifest.xml");
  data.operationUrl = dir_.at("out");
  ASSERT_EQ(handle.init(data), 0);
  ASSERT_EQ(handle.start(), 0);
  const PDMStatus status = runToEnd(handle);
  PDMErrorInfo error;
  handle.getError(error);
  EXPECT_EQ(status.state, PDM_STATE_FATAL_ERROR);
  EXPECT_EQ(error.code, -4);  // the engine's invalid-URL error passes through
  // The answer 404 appears as the PS part, between the manager's code and the engine's, which are
  // both -4 here.
  EXPECT_EQ(error.errorChain, "P:-4,PS:404,G:-4");
  EXPECT_EQ(error.detail, data.initiatorUrl);

  // A mode without a table starts and finishes at once.
  PDMHandle other;
  // Only the mode changes; the data still names the missing manifest. Finishing without an error
  // therefore shows that this mode never asks for it.
  data.mode = 7;
  ASSERT_EQ(other.init(data), 0);
  ASSERT_EQ(other.start(), 0);
  EXPECT_EQ(runToEnd(other).state, PDM_STATE_FINISHED);
  // The record still holds the first handle's -4, so reading 0 proves that getError overwrites it.
  other.getError(error);
  EXPECT_EQ(error.code, 0);
}

// A damaged archive gets one verdict whichever mode unpacks it: mode 0 in
// its extract action once the asset is whole, mode 3 while it downloads.
// Neither may wait for ever for bytes that no segment will bring.
struct ArchiveRow {
  // Also serves as the last part of the test's name, so it must be unique among the rows and made
  // of letters and digits.
  const char* what;
  // A function and not the bytes themselves, so each archive is built when its test runs and not
  // when the tests are registered. Lambdas without captures convert to this type.
  std::string (*archive)();
  bool unpacks;
};
// GoogleTest finds this overload by the argument's type and prints the row's name in messages
// where it would otherwise dump raw bytes.
void PrintTo(const ArchiveRow& row, std::ostream* out) { *out << row.what; }

// The second entry is empty, so its local header is the last thing before the central directory.
// The folder goes on return, after the bytes have been read into memory.
std::string cleanTwoEntries() {
  zztestbed::TempFolder dir;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(zzpackages_test::ZipBuilder().file("a.txt", "first entry\n").file("b.txt", "").write(dir.at("a.zip")));
  return readFile(dir.at("a.zip"));
}

class TwoModesOneVerdictTest : public PackageDownloadTest,
                               public ::testing::WithParamInterface<ArchiveRow> {};

TEST_P(TwoModesOneVerdictTest, BothModesRefuseOrBothUnpack) {
  // Both packages are built from the damaged file itself, so the bytes served are the ones packed,
  // and a refusal has to come from the unpacking and not from the download.
  ASSERT_TRUE(writeFile(dir_.at("damaged.zip"), GetParam().archive()));
  zztestbed::PackageSpec spec = spec_;
  spec.assetFile = dir_.at("damaged.zip");
  std::string error;
  spec.extractAction = true;
  ASSERT_TRUE(zztestbed::buildPackage(spec, dir_.at("www/m0"), error)) << error;
  spec.extractAction = false;  // mode 3 unpacks it itself
  ASSERT_TRUE(zztestbed::buildPackage(spec, dir_.at("www/m3"), error)) << error;
  ASSERT_TRUE(serve()) << server_.error();

  PDMStatus whole;
  {
    PDMHandle handle;
    PDMInitData data;
    data.mode = PDM_MODE_PACKAGE_FROM_URL;
    data.initiatorUrl = server_.url("/m0/manifest.xml");
    data.operationUrl = dir_.at("out0");
    ASSERT_EQ(handle.init(data), 0);
    ASSERT_EQ(handle.start(), 0);
    // The shorter limit turns an endless wait into a failure: runToEnd then returns a state that
    // is no end state, and the comparison below rejects it.
    whole = runToEnd(handle, std::chrono::seconds(30));
  }
  PDMStatus overlapped;
  {
    fs::create_directories(dir_.at("op3"));
    PDMHandle handle;
    PDMInitData data;
    data.mode = PDM_MODE_PACKAGE_OVERLAPPED;
    data.initiatorData = readFile(dir_.at("www/m3/manifest.xml"));
    data.initiatorUrl = server_.url("/m3/manifest.xml");
    data.operationUrl = dir_.at("op3");
    data.extractionFolder = dir_.at("out3");
    data.preference.tailSegmentsFirst = true;
    ASSERT_EQ(handle.init(data), 0);
    ASSERT_EQ(handle.start(), 0);
    overlapped = runToEnd(handle, std::chrono::seconds(30));
  }
  if (GetParam().unpacks) {
    EXPECT_EQ(whole.state, PDM_STATE_FINISHED);
    EXPECT_EQ(overlapped.state, PDM_STATE_FINISHED_EXTRACTION_DONE);
    EXPECT_EQ(readFile(dir_.at("out0/a.txt")), "first entry\n");
    EXPECT_EQ(readFile(dir_.at("out3/a.txt")), "first entry\n");
  } else {
    // The refusal shows differently in each mode: mode 0 fails as a whole, while mode 3 reports a
    // finished download whose extraction failed.
    EXPECT_EQ(whole.state, PDM_STATE_FATAL_ERROR);
    EXPECT_EQ(overlapped.state, PDM_STATE_FINISHED_EXTRACTION_FAILED);
  }
}

// The numbers 10, 0 and -5 place the last local header relative to the file's end. A ZIP local
// header has 30 fixed bytes, so one that starts 10 bytes before the end lacks 20 of them, and the
// other two have none at all.
INSTANTIATE_TEST_SUITE_P(
    DamagedArchives, TwoModesOneVerdictTest,
    ::testing::Values(
        ArchiveRow{"Clean", cleanTwoEntries, true},
        ArchiveRow{"LocalHeaderStraddlesTheEnd",
                   [] { return zzpackages_test::archiveWithLastHeaderNearTheEnd(10); }, false},
        ArchiveRow{"LocalHeaderStartsAtTheEnd",
                   [] { return zzpackages_test::archiveWithLastHeaderNearTheEnd(0); }, false},
        ArchiveRow{"LocalHeaderStartsPastTheEnd",
                   [] { return zzpackages_test::archiveWithLastHeaderNearTheEnd(-5); }, false},
        ArchiveRow{"LocalHeaderWithoutItsSignature",
                   [] {
                     std::string bytes = cleanTwoEntries();
                     // The search starts at offset 1 to pass over the first entry's header at 0
                     // and hit the second one. The archive keeps its length and its directory;
                     // just the signature is wrong.
                     bytes[bytes.find(std::string("PK\x03\x04", 4), 1)] = 'Q';
                     return bytes;
                   },
                   false}),
    [](const ::testing::TestParamInfo<ArchiveRow>& info) { return std::string(info.param.what); });

}  // namespace
