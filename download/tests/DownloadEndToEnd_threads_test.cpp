// The download state, jobs and worker threads over the real HTTP communicator
// and session, against the testbed's scripted server on 127.0.0.1.

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "download/CookieStore.h"
#include "download/DownloadGlobalData.h"
#include "download/DownloadHttpSession.h"
#include "download/HttpCommunicatorFactory.h"
#include "download/ScaledClock.h"
#include "download/WorkerThread.h"
#include "download/WorkerThreadPool.h"
#include "download/tests/support/DownloadFixture.h"
#include "download/tests/support/FakeProxyProvider.h"
#include "download/tests/support/HttpRig.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/Eventually.h"

namespace zevado {
namespace {

using testing::TempDir;

using zztestbed::eventually;

// Makes a script with one route and one response. The segmented test sends many requests to that
// single entry, so the server has to go on answering with it.
std::string routeScript(const std::string& path, const Json::Value& response) {
  Json::Value script;
  script["routes"][0]["path"] = path;
  script["routes"][0]["responses"][0] = response;
  return Json::FastWriter().write(script);
}

class EndToEndTest : public ::testing::Test {
 protected:
  // Call it before initialize(), since it also fills in the URL and target folder there. A failed
  // assertion in here leaves only this helper, not the calling test.
  void startServer(const Json::Value& response) {
    ASSERT_TRUE(server.start(routeScript("/files/big.bin", response))) << server.error();
    input.serverfullpath = server.url("/files/big.bin");
    input.targetFolder = dir.path() + "/out";
  }

  // Builds the download state over a real HTTP session. Proxies, cookies and timeouts are set
  // before the session is moved into the state, because `owned` is empty afterwards. The listener
  // is registered for the validate and written events, so tests can count segments that got that
  // far.
  DownloadGlobalData& make(Clock& clock = Clock::system()) {
    auto owned = std::make_unique<DownloadHttpSession>();
    HttpSession& session = owned->session();
    session.setProxyProvider(proxies);
    session.setCookieStore(cookies);
    HttpTransportOptions& options = session.transportOptions();
    options.readRoundMillis = 200;
    options.connectTimeoutSeconds = 10;
    options.lowSpeedTimeSeconds = 20;
    data = std::make_unique<DownloadGlobalData>(factory, std::move(owned), clock);
    data->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &listener);
    data->addDLEIntercept(DLE_EVENT_SEGMENT_WRITTEN, &listener);
    return *data;
  }

  // Runs the queued jobs on a serializer and `threads` downloaders until done() holds.
  void runThreads(int threads, const std::function<bool()>& done) {
    // The serializer starts before the downloaders, so what they receive has a consumer from the
    // beginning. Shutdown goes the other way round: the pool is destroyed first, and only then is
    // the serializer closed.
    WorkerThread serializer;
    ASSERT_TRUE(serializer.init(WORKER_FILE_SERIALIZER, data.get()));
    ASSERT_TRUE(serializer.start());
    serializer.resume();
    WorkerThreadPool pool(data.get());
    ASSERT_TRUE(pool.createThreads(threads));
    pool.activateAll();
    // EXPECT and not ASSERT: on a timeout the function must go on, or the threads would not be
    // stopped in order.
    EXPECT_TRUE(eventually(done));
    pool.destroyThreads();
    serializer.close();
  }

  std::vector<Json::Value> gets() {
    std::vector<Json::Value> out;
    for (auto& request : server.requests())
      if (request["method"].asString() == "GET") out.push_back(request);
    return out;
  }

  zztestbed::ScriptedHttpServer server;
  TempDir dir;
  testing::FakeProxyProvider proxies;
  CookieStore cookies;
  HttpCommunicatorFactory factory;
  testing::RecordingListener listener;
  // The engine's own waits on a clock ten times faster, for a test about what
  // the engine decides, not when; every wait still takes place, in order.
  ScaledClock fastClock{Clock::system(), 10};
  DLEInputStructure input;
  // Declared last and therefore destroyed first, while the factory, clock, listener, cookies and
  // proxies it was given still exist.
  std::unique_ptr<DownloadGlobalData> data;
};

TEST_F(EndToEndTest, ASegmentedDownloadArrivesWhole) {
  Json::Value response;
  response["body_size"] = 700000;
  response["ranges"] = true;
  response["if_range"] = true;
  response["etag"] = "\"e2e\"";
  startServer(response);
  // Segments of 65536 bytes: 700000 holds ten of them (655360) and a rest of 44640, which makes
  // the 11 expected below.
  input.preference.segmentSize = 0x10000;
  make();
  ASSERT_TRUE(data->initialize(input));
  ASSERT_TRUE(data->initializeFileDownload()) << data->currentError().message;
  EXPECT_FALSE(data->settings().isSingleStreamFileDownload);
  int64_t segments = testing::createSegmentsAndJobs(*data);
  ASSERT_EQ(segments, 11);

  runThreads(3, [&] { return data->segmentsRemaining() == 0; });
  // Closing comes before the rename, so the output file is no longer open when it gets its final
  // name.
  data->close();
  ASSERT_TRUE(data->renameToFinalName(""));
  EXPECT_EQ(testing::readAll(data->finalPath("")), testing::generatedBody(700000));
  EXPECT_EQ(listener.eventsOf(DLE_EVENT_SEGMENT_WRITTEN).size(), 11u);

  // Ranged requests only, each asking for the run's version.
  int ranged = 0;
  for (auto& request : gets()) {
    auto range = testing::requestField(request, "Range");
    ASSERT_TRUE(range.has_value());
    // These are the last two bytes of the 700000. The request belongs to no segment, so it must
    // not count towards the 11.
    if (*range == "bytes=699998-699999") continue;  // the probe
    ++ranged;
    EXPECT_EQ(testing::requestField(request, "If-Range").value_or(""), "\"e2e\"");
  }
  EXPECT_EQ(ranged, 11);
}

// The jobs are made for version v1 and the server moves to v2 before a worker runs. Each ranged
// request then carries an If-Range that no longer matches, so the server answers 200 with the
// whole new body instead of 206 with a part. That answer must be fatal and nothing of it may be
// written.
TEST_F(EndToEndTest, AFileThatChangesDuringTheRunIsNeverMixed) {
  Json::Value response;
  response["body_size"] = 300000;
  response["ranges"] = true;
  response["if_range"] = true;
  response["etag"] = "\"v1\"";
  startServer(response);
  input.preference.segmentSize = 0x10000;
  make(fastClock);
  ASSERT_TRUE(data->initialize(input));
  ASSERT_TRUE(data->initializeFileDownload());
  int64_t segments = testing::createSegmentsAndJobs(*data);

  // A new version, with other bytes, arrives after the size request.
  response["etag"] = "\"v2\"";
  response["body_size"] = 300001;
  ASSERT_TRUE(server.setScript(routeScript("/files/big.bin", response)));
  runThreads(2, [&] {
    // segmentsRemaining() never falls in this run, so the end is recognised by one queued error
    // for each segment (300000 / 65536 rounds up to 5) and an empty download queue.
    return data->queuedErrorCount() == static_cast<uint64_t>(segments) &&
           data->getQueueLength(DOWNLOAD_QUEUE) == 0;
  });
  EXPECT_EQ(data->segmentsRemaining(), segments) << "no segment was written";
  DLEErrorInfo decision;
  int32_t type = 0;
  EXPECT_EQ(data->takeNextErrorDecision(decision, type), ACTION_FATAL);
  EXPECT_EQ(type, ERROR_HTTP_FATAL);
  // The HTTP status that gave the change away: 200 where a partial response was asked for.
  EXPECT_EQ(decision.extendedErrorCode, 200);
  EXPECT_TRUE(listener.eventsOf(DLE_EVENT_VALIDATE_SEGMENT).empty());
  data->close();
  // The file already has the old version's full length but holds only zeros, so not one byte of v2
  // reached it.
  EXPECT_EQ(testing::readAll(data->outputPath()), std::string(300000, '\0'));
}

TEST_F(EndToEndTest, AGzipSingleStreamIsInflatedIntoTheTarget) {
  Json::Value response;
  response["body_size"] = 300000;
  response["gzip"] = true;
  startServer(response);
  input.preference.singleStream = true;
  input.preference.segmentSize = 0x10000;
  make();
  ASSERT_TRUE(data->initialize(input));
  ASSERT_TRUE(data->initializeFileDownload());
  testing::createSingleStreamSegment(*data);
  runThreads(1, [&] { return data->segmentsRemaining() == 0; });
  EXPECT_EQ(data->responseHeader("Content-Encoding"), "gzip");
  // A single stream needs no size probe: one GET, without a Range, fetches everything.
  ASSERT_EQ(gets().size(), 1u);
  EXPECT_EQ(testing::requestField(gets()[0], "Accept-Encoding").value_or(""), "gzip");
  EXPECT_FALSE(testing::requestField(gets()[0], "Range").has_value());

  data->close();
  // The output file holds the gzip data as it was received; inflating happens only here, after
  // close(), and the result goes to the final name.
  ASSERT_TRUE(data->gunzipToFinalName(""));
  EXPECT_EQ(testing::readAll(data->finalPath("")), testing::generatedBody(300000));
  // The compressed file must not stay behind once the inflated one exists.
  EXPECT_FALSE(std::filesystem::exists(data->outputPath()));
}

}  // namespace
}  // namespace zevado
