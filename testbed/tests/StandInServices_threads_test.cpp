// Every stand-in service at once (StandInServices) and its launcher
// (zz-standins): each service answers what the installer sends it and logs it
// in its own request log, the settings file names them all and is a valid
// helper-daemon configuration, and stopping ends every server.

#include "testbed/StandInServices.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/ConfigXml.h"
#include "core/tests/support/HelperProcess.h"
#include "platform/HelperDaemon.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"

namespace {

using zztestbed::StandInServices;

struct StandInServicesReply {
  long status = 0;
  std::string body;
  std::string headers;
};

// Called by libcurl for each piece of body or header, whichever string was registered. A piece is
// not null-terminated, so it is appended by length. Returning any number other than the one
// received would make libcurl abort the transfer.
size_t StandInServicesCollect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

// Each call uses its own handle, so no connection or credential carries over from one request to
// the next. Redirects are not followed, which is libcurl's default, so callers see the 302 itself
// and its Location header. An empty caFile leaves libcurl's default trust store in use.
StandInServicesReply StandInServicesSend(const std::string& method, const std::string& url,
                                         const std::vector<std::string>& headers,
                                         const std::string& body, const std::string& caFile = "",
                                         const std::string& proxy = "",
                                         const std::string& proxyUser = "",
                                         const std::string& proxyPassword = "") {
  StandInServicesReply reply;
  CURL* c = curl_easy_init();
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  // Appending returns the head of the list, hence the reassignment. libcurl does not copy the
  // list, so it is freed only after the transfer.
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, StandInServicesCollect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, StandInServicesCollect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  // Set even when empty: an empty string tells libcurl to use no proxy at all, whatever the proxy
  // variables in the environment say.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  // Name and password go in separately, because a combined "name:password" would be ambiguous for
  // a password with a colon, such as "p@ss:w0rd".
  if (!proxyUser.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
  }
  // A method other than HEAD and POST goes out as libcurl's default, GET, and its body argument is
  // ignored.
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    // libcurl keeps this pointer without copying. That is fine here, since body outlives the
    // transfer. The explicit size keeps libcurl from measuring the text up to its first null byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  // A connection that is refused or cut short leaves the status at 0, and several tests rely on
  // that to tell "no answer" from an error answer.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return reply;
}

// Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
// has waited for still exists in this sense, so true also means it was reaped. A refusal for lack
// of rights does not count as gone.
bool StandInServicesProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Starting is left to each test, because options have to be set first. The services are declared
// after the folder and so are destroyed before it.
class StandInServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    options.folder = folder.at("standins");
  }

  zztestbed::TempFolder folder;
  zztestbed::StandInServicesOptions options;
  StandInServices services;
};

// Each fault makes its service misbehave as named; anything else is refused.
TEST_F(StandInServicesTest, FaultsMakeOneServiceMisbehave) {
  // One example for each kind of mistake: no value, a status that is not offered, an empty number,
  // text for a number, an unknown identity fault and an unknown service. The message must quote
  // the rejected text.
  for (const char* bad : {"package", "package=503", "package=drop-after=", "package=slow=x", "identity=maybe",
                          "cdn=500"}) {
    std::string error;
    zztestbed::StandInServicesOptions ignored;
    EXPECT_FALSE(zztestbed::ParseStandInFault(bad, &ignored, &error)) << bad;
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
  {
    // The refusal names every form of the one list.
    std::string error;
    zztestbed::StandInServicesOptions ignored;
    EXPECT_FALSE(zztestbed::ParseStandInFault("cdn=500", &ignored, &error));
    EXPECT_EQ(error, "unknown fault \"cdn=500\": package=500|404|drop-after=N|slow=BYTES_PER_S or "
                     "identity=deny|invalid-grant or workflow=down");
  }
  using Package = zztestbed::StandInFaults::Package;
  using Identity = zztestbed::StandInFaults::Identity;
  // The number means bytes for drop-after and bytes per second for slow. "007" must give 7, so
  // leading zeros are read as decimal.
  const struct {
    const char* fault;
    Package package;
    uint64_t packageNumber;
    Identity identity;
  } parsed[] = {
      {"package=500", Package::kStatus500, 0, Identity::kNone},
      {"package=404", Package::kStatus404, 0, Identity::kNone},
      {"package=drop-after=65536", Package::kDropAfter, 65536, Identity::kNone},
      {"package=slow=007", Package::kSlow, 7, Identity::kNone},
      {"identity=deny", Package::kNone, 0, Identity::kDeny},
      {"identity=invalid-grant", Package::kNone, 0, Identity::kInvalidGrant},
  };
  for (const auto& p : parsed) {
    // A new record for each row, so fields left at their defaults show that a fault touches
    // nothing but its own service.
    zztestbed::StandInServicesOptions record;
    std::string error;
    ASSERT_TRUE(zztestbed::ParseStandInFault(p.fault, &record, &error)) << error;
    EXPECT_EQ(record.faults.package, p.package) << p.fault;
    EXPECT_EQ(record.faults.packageNumber, p.packageNumber) << p.fault;
    EXPECT_EQ(record.faults.identity, p.identity) << p.fault;
  }
  // Each row also checks the services it does not name: with only package=500, sign-in still
  // redirects to "/signin?" and the workflow service still answers 200. The limit of 100 bytes
  // leaves room for a short error text but not for the package.
  const struct {
    std::vector<const char*> faults;
    long packageStatus;
    size_t packageBytesAtMost;
    const char* authorizeTo;
    long workflowStatus;  // 0: nothing answers
  } cases[] = {
      {{"package=500"}, 500, 100, "/signin?", 200},
      {{"package=404", "identity=deny"}, 404, 100, "/?error=access_denied", 200},
      {{"package=drop-after=1000", "workflow=down"}, 0, 1000, "/signin?", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults[0]);
    // Faults are added to a copy of the options. Two faults of one row therefore add up, while
    // nothing reaches the next row.
    zztestbed::StandInServicesOptions faulty = options;
    for (const char* fault : c.faults) {
      std::string error;
      ASSERT_TRUE(zztestbed::ParseStandInFault(fault, &faulty, &error)) << error;
    }
    ASSERT_TRUE(services.start(faulty)) << services.error();
    // The list of applications has to answer even with a package fault, since the fault is meant
    // for the download that follows.
    const StandInServicesReply applications =
        StandInServicesSend("GET", services.baseUrl(StandInServices::kPackage) + "/core/v1/applications", {}, "");
    const size_t at = applications.body.find("/RADOD/");
    ASSERT_NE(at, std::string::npos) << applications.body;
    // Cuts the manifest path out of the XML, from "/RADOD/" up to the next tag. Replacing its last
    // part gives the package beside it: "/RADOD/a/m.xml" becomes "/RADOD/a/RADOD.zip".
    const std::string manifest = applications.body.substr(at, applications.body.find('<', at) - at);
    const std::string zip = manifest.substr(0, manifest.rfind('/')) + "/RADOD.zip";
    const StandInServicesReply reply =
        StandInServicesSend("GET", services.baseUrl(StandInServices::kPackage) + zip, {}, "");
    // A 0 in the table means that the status is not compared. For the dropped connection the byte
    // limit below is the check: at most 1000 bytes may arrive.
    if (c.packageStatus != 0) {
      EXPECT_EQ(reply.status, c.packageStatus);
    }
    EXPECT_LE(reply.body.size(), c.packageBytesAtMost);
    const StandInServicesReply authorize = StandInServicesSend(
        "GET", services.baseUrl(StandInServices::kIdentity) + "/dov/authorize/v1?client_id=c", {}, "");
    // The target is looked for in the headers, because the redirect is not followed and carries
    // its answer in Location.
    EXPECT_NE(authorize.headers.find(c.authorizeTo), std::string::npos) << authorize.headers;
    const StandInServicesReply workflow =
        StandInServicesSend("POST", services.baseUrl(StandInServices::kWorkflow) + "/v1/workflow/auth/alternate_user",
                            {"Content-Type: application/json"},
                            R"({"appDetails": {}, "deviceDetails": {}, "authDetails": {}})");
    EXPECT_EQ(workflow.status, c.workflowStatus);
    // The same object is started again for the next row in the same folder, so the servers of this
    // row have to end first.
    services.stop();
  }
}

TEST_F(StandInServicesTest, EachServiceAnswersTheInstallersRequestAndLogsIt) {
  ASSERT_TRUE(services.start(options)) << services.error();
  const std::string workflowBody =
      R"({"appDetails": {}, "deviceDetails": {}, "authDetails": {}})";
  const std::string zozovBody =
      "<eventList><ZozovEventRecord><eventGuid>0f8fad5b-d9cb-469f-a165-70867728950e</eventGuid>"
      "</ZozovEventRecord></eventList>";
  // One row for each request, with at least one row for every service. Services asked more than
  // once, such as the package service, also show that their log grows in order.
  const struct {
    StandInServices::Service service;
    const char* method;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
    long status;
    const char* answerHolds;  // in the body, or in the headers of a redirect
  } cases[] = {
      {StandInServices::kPackage, "GET", "/core/v1/applications?name=ZIZU", {}, "", 200,
       "<name>RADOD</name>"},
      {StandInServices::kPackage, "HEAD", StandInServices::kHealthCheckPath, {}, "", 200, ""},
      {StandInServices::kPackage, "GET", "/core/v5/products/all?channel=duv", {}, "", 200,
       "<channels>"},
      {StandInServices::kFeatures, "GET", StandInServices::kFeaturesPath, {}, "", 200,
       "<feature-response>"},
      {StandInServices::kIdentity, "GET", "/dov/authorize/v1?client_id=c&response_type=device", {}, "",
       302, "/signin?origin=https%3A%2F%2Fsignin.zaruz.example&token=eyJ"},
      {StandInServices::kWorkflow, "POST", "/v1/workflow/auth/alternate_user",
       {"Content-Type: application/json", "Accept: application/json", "X-Api-Key: k",
        "X-Request-Id: Req-Id-0f8fad5b-d9cb-469f-a165-70867728950e", "X-Session-Id: s",
        "User-Agent: test"},
       workflowBody, 200, "\"id\":"},
      {StandInServices::kZozov, "POST", "/zozov/events/v1", {"Content-Type: text/xml"}, zozovBody, 200,
       "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {StandInServices::kIngest, "POST", "/ingest/?api_key=k",
       {"Content-Type: application/json", "x-api-key: k"}, "{\"events\": []}\n", 200, "{}"},
      {StandInServices::kLibraryIngest, "POST", "/library/ingest",
       {"Content-Type: application/json", "Connection: close", "User-Agent: test",
        "X-Api-Key: ruvodilib-mac-service"},
       "{\n\t\"events\" : []\n}", 200, "{}"},
      {StandInServices::kContent, "GET",
       "/tvk/v3/users/me/surfaces/bfdi/contents/onboarding/context/ZIZU?locale=en_US&productVersion=1"
       "&osVersion=10.15&platform=osx10",
       {"x-api-key: ZqcosfpxibCzbukejaq_z7_9"}, "", 200, "cards"},
      {StandInServices::kLogCollection, "POST", StandInServices::kLogUploadPath,
       {"Content-Type: text/plain; charset=utf-8", "X-Api-Key: k", "Authorization: Bearer t"}, "log",
       200, ""},
  };
  // Counts the requests by service. The log must have exactly this many entries: after the third
  // package request 3, and none from another service.
  std::map<StandInServices::Service, size_t> sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(StandInServices::Name(c.service)) + " " + c.target);
    const StandInServicesReply reply =
        StandInServicesSend(c.method, services.baseUrl(c.service) + c.target, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // An empty answerHolds matches any text, which suits the HEAD request and other answers whose
    // body is not of interest.
    EXPECT_NE((reply.status == 302 ? reply.headers : reply.body).find(c.answerHolds), std::string::npos)
        << reply.headers << reply.body;
    ++sent[c.service];
    // Each service's own log, in the folder given, holds what it received.
    const std::vector<Json::Value> log = services.requests(c.service);
    ASSERT_EQ(log.size(), sent[c.service]);
    // The last entry must be the request just sent, with its query string unchanged.
    EXPECT_EQ(log.back()["target"].asString(), c.target);
    EXPECT_EQ(log.back()["status"].asInt(), c.status);
    EXPECT_EQ(services.requestLogPath(c.service),
              options.folder + "/requests/" + StandInServices::Name(c.service) + ".log");
  }
  // Guards the table itself: a service added to the enumeration without a row here fails the test.
  EXPECT_EQ(sent.size(), static_cast<size_t>(StandInServices::kServiceCount)) << "every service asked";

  // The applications answer names the bootstrap package, served with ranges.
  const StandInServicesReply applications =
      StandInServicesSend("GET", services.baseUrl(StandInServices::kPackage) + "/core/v1/applications", {}, "");
  // 13 is the length of "<manifestUrl>", so from points at the first character of the address.
  const size_t from = applications.body.find("<manifestUrl>") + 13;
  const std::string manifest =
      applications.body.substr(from, applications.body.find("</manifestUrl>") - from);
  EXPECT_EQ(StandInServicesSend("GET", services.baseUrl(StandInServices::kPackage) + manifest, {}, "").status,
            200);
  // The package lies beside its manifest, so the last part of the path is replaced. Asking for ten
  // bytes must give 206, a partial answer, and not 200 with the whole file.
  const std::string zip = manifest.substr(0, manifest.rfind('/')) + "/RADOD.zip";
  EXPECT_EQ(StandInServicesSend("GET", services.baseUrl(StandInServices::kPackage) + zip, {"Range: bytes=0-9"},
                                "")
                .status,
            206);
}

TEST_F(StandInServicesTest, TheSignInPageShowsTheDemoAccountAndSubmitsItselfWhenAsked) {
  // Both options have to be set before start(). They show up in the redirect as "&auto=1" and as
  // the percent-encoded origin.
  options.autoSignIn = true;
  options.interceptOrigin = "https://intercept.example.test";
  ASSERT_TRUE(services.start(options)) << services.error();
  const std::string identity = services.baseUrl(StandInServices::kIdentity);
  const StandInServicesReply redirect = StandInServicesSend("GET", identity + "/dov/authorize/v1", {}, "");
  ASSERT_EQ(redirect.status, 302);
  const size_t at = redirect.headers.find("Location: ");
  ASSERT_NE(at, std::string::npos);
  // Takes the text from after "Location: " (10 characters) up to the carriage return that ends the
  // header line.
  const std::string location =
      redirect.headers.substr(at + 10, redirect.headers.find('\r', at) - at - 10);
  // rfind with position 0 compares only the start of the string, so this asks whether the address
  // begins with this text. The order of origin and token is thereby fixed; the parameters checked
  // below may stand anywhere.
  EXPECT_EQ(location.rfind(identity + "/signin?origin=https%3A%2F%2Fintercept.example.test&token=" +
                               StandInServices::DemoDeviceToken(),
                           0),
            0u)
      << location;
  EXPECT_NE(location.find("&email=ada%40example.com"), std::string::npos);
  EXPECT_NE(location.find("&auto=1"), std::string::npos);
  // The address is requested exactly as received, which shows that the redirect leads to a page
  // the same service serves.
  const StandInServicesReply page = StandInServicesSend("GET", location, {}, "");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Demo account"), std::string::npos);
}

TEST_F(StandInServicesTest, TheSettingsFileIsTheEnvironmentAndTheDaemonsConfiguration) {
  ASSERT_TRUE(services.start(options)) << services.error();
  std::vector<std::string> environment;
  std::string error;
  ASSERT_EQ(zztestbed::ReadStandInSettings(services.settingsPath(), &environment, &error), 0) << error;
  // Compares the lists as a whole, so the file must keep the order of settings() as well as its
  // content.
  EXPECT_EQ(environment, services.settings());
  std::map<std::string, std::string> values;
  for (const std::string& entry : environment) {
    // Splits at the first "=", so a value that contains the sign itself stays whole.
    values[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  // The table shows which setting leads to which service. Identity and delegation share one, and
  // the library's ingest setting includes the path while the others with an address hold just the
  // base.
  const struct {
    const char* name;
    std::string value;
  } expected[] = {
      {"ZADARIZIZO_CONTENT_DELIVERY_URL_PROD", services.baseUrl(StandInServices::kPackage)},
      {"ZADARIZIZO_CONTENT_DIRECT_URL_PROD", services.baseUrl(StandInServices::kFeatures)},
      {"ZADARIZIZO_IDENTITY_URL_PROD", services.baseUrl(StandInServices::kIdentity)},
      {"ZADARIZIZO_DELEGATION_URL_PROD", services.baseUrl(StandInServices::kIdentity)},
      {"ZADARIZIZO_RUVODI_WORKFLOW_URL_PROD", services.baseUrl(StandInServices::kWorkflow)},
      {"ZADARIZIZO_RUVODI_LOG_COLLECTION_URL_PROD", services.baseUrl(StandInServices::kLogCollection)},
      {"ZADARIZIZO_RUVODI_INGEST_URL_PROD", services.baseUrl(StandInServices::kLibraryIngest) + "/library/ingest"},
      {"ZADARIZIZO_ZOZOV_URL_PROD", services.baseUrl(StandInServices::kZozov)},
      {"ZADARIZIZO_INGEST_URL_PROD", services.baseUrl(StandInServices::kIngest)},
      {"ZADARIZIZO_ENGAGEMENT_URL_PROD", services.baseUrl(StandInServices::kContent)},
      {"ZADARIZIZO_TLS_CA_FILE", options.folder + "/root-ca.pem"},
      {"ZADARIZIZO_CODESIGN_ANCHORS", options.folder + "/root-ca.pem"},
      {"ZADARIZIZO_CODESIGN_MAKER_NAMES", "Testbed Signing Co"},
  };
  // Looking up a name that is not there yields an empty string, so a missing setting fails as a
  // mismatch under its name.
  for (const auto& e : expected) EXPECT_EQ(values[e.name], e.value) << e.name;
  EXPECT_EQ(zztestbed::readFile(options.folder + "/root-ca.pem"),
            zztestbed::readFile(StandInServices::TestCAFile()));
  // The product reads them as its deployment settings.
  {
    // Puts the address from the file into the environment and asks the product for its base
    // address, which ties the name in the file to the name the product reads.
    zztestbed::ScopedEnv delivery("ZADARIZIZO_CONTENT_DELIVERY_URL_PROD",
                                  values["ZADARIZIZO_CONTENT_DELIVERY_URL_PROD"].c_str());
    EXPECT_EQ(zzapp::ConfigXml::ServiceBaseUrlSetting(true, zzapp::ConfigXml::kProduction),
              services.baseUrl(StandInServices::kPackage));
  }

  // The same file, with the daemon's own lines added, configures the helper
  // daemon: the elevated child's environment is exactly the settings.
  if (::geteuid() != 0) GTEST_SKIP() << "the daemon's configuration must belong to root";
  const std::string config = folder.at("daemon.conf");
  ASSERT_TRUE(folder.write("daemon.conf",
                           zztestbed::readFile(services.settingsPath()) +
                               "socket=" + folder.at("helper.sock") + "\nauthorizer=allow-all\nallowUser=root\n",
                           0644));
  // The lines for the socket, the authorizer and the allowed user are settings of the daemon
  // itself and must not turn up in the child's environment.
  zzplatform::HelperDaemonSettings daemon;
  ASSERT_EQ(zzplatform::LoadHelperDaemonSettings(config, &daemon, &error), 0) << error;
  EXPECT_TRUE(daemon.allowAll);
  std::vector<std::string> withPath = environment;
  // The daemon adds this fixed search path after the settings. The comparison is by order too, so
  // PATH has to come last.
  withPath.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  EXPECT_EQ(daemon.environment, withPath);
}

TEST_F(StandInServicesTest, OverTlsTheSettingsCAFileIsTheTrustTheyNeed) {
  options.tls = true;
  ASSERT_TRUE(services.start(options)) << services.error();
  const std::string base = services.baseUrl(StandInServices::kPackage);
  ASSERT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << base;
  std::vector<std::string> environment;
  std::string error;
  ASSERT_EQ(zztestbed::ReadStandInSettings(services.settingsPath(), &environment, &error), 0) << error;
  std::string caFile;
  for (const std::string& entry : environment) {
    // 23 is the length of "ZADARIZIZO_TLS_CA_FILE=", so what remains is the path. If the line were
    // missing, caFile would stay empty and the first request below would fail for lack of trust.
    if (entry.rfind("ZADARIZIZO_TLS_CA_FILE=", 0) == 0) caFile = entry.substr(23);
  }
  EXPECT_EQ(StandInServicesSend("HEAD", base + StandInServices::kHealthCheckPath, {}, "", caFile).status, 200);
  // With the system's store alone the peer is not trusted: no answer at all.
  EXPECT_EQ(StandInServicesSend("HEAD", base + StandInServices::kHealthCheckPath, {}, "").status, 0);
}

TEST_F(StandInServicesTest, StopEndsEveryServerAndAFailedStartLeavesNoneRunning) {
  ASSERT_TRUE(services.start(options)) << services.error();
  std::vector<pid_t> pids;
  // The pids are collected while the servers run, to be checked after stop().
  for (int i = 0; i < StandInServices::kServiceCount; ++i) {
    pids.push_back(services.pid(static_cast<StandInServices::Service>(i)));
    EXPECT_GT(pids.back(), 0);
  }
  services.stop();
  EXPECT_FALSE(services.running());
  // Checked without waiting, so stop() may return only when the servers have ended and been
  // reaped.
  for (pid_t pid : pids) EXPECT_TRUE(StandInServicesProcessGone(pid)) << pid;
  // After stop() there is no address left to hand out; the empty string keeps a caller from
  // reaching a port that is no longer served.
  EXPECT_EQ(services.baseUrl(StandInServices::kIdentity), "");
  // The logs stay for whoever ran them.
  EXPECT_TRUE(zztestbed::pathExists(services.requestLogPath(StandInServices::kPackage)) ||
              services.requests(StandInServices::kPackage).empty());

  // A library that is not there: nothing starts.
  options.library = folder.at("missing/ZaruzREZ.dylib");
  EXPECT_FALSE(services.start(options));
  EXPECT_NE(services.error().find("missing/ZaruzREZ.dylib"), std::string::npos) << services.error();
  EXPECT_FALSE(services.running());
}

TEST_F(StandInServicesTest, TheLauncherRunsThemUntilItIsToldToStop) {
  zevozo::testing::HelperProcess launcher;
  ASSERT_TRUE(launcher.start(zztestbed::BinaryDir() + "/testbed/zz-standins", {options.folder}));
  std::vector<pid_t> pids;
  std::string settings;
  // Reads up to "ready", by which time pids and settings have been printed. An empty line is taken
  // as the end of the output, and the assertion then leaves the loop instead of waiting for a
  // "ready" that cannot come.
  for (std::string line = launcher.readLine(); line != "ready"; line = launcher.readLine()) {
    ASSERT_FALSE(line.empty()) << "the launcher ended before it was ready";
    const size_t at = line.find(" pid ");
    // " pid " is five characters long. stoi stops at the first character that is not a digit, so
    // further words after the number do no harm.
    if (at != std::string::npos) pids.push_back(std::stoi(line.substr(at + 5)));
    // The ten characters of "settings: " are cut off, which leaves the path of the file.
    if (line.rfind("settings: ", 0) == 0) settings = line.substr(10);
  }
  EXPECT_EQ(pids.size(), static_cast<size_t>(StandInServices::kServiceCount));
  EXPECT_EQ(settings, options.folder + "/standins.conf");
  std::vector<std::string> environment;
  std::string error;
  ASSERT_EQ(zztestbed::ReadStandInSettings(settings, &environment, &error), 0) << error;
  EXPECT_FALSE(environment.empty());

  launcher.kill(SIGTERM);
  // The launcher handles SIGTERM (15) itself: it reports the signal and then exits with 0, so
  // WIFEXITED holds and it does not count as killed.
  EXPECT_EQ(launcher.readLine(), "stopped (signal 15)");
  const int status = launcher.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The servers are children of the launcher, not of this test, so it has to end and reap them
  // before it exits itself.
  for (pid_t pid : pids) EXPECT_TRUE(StandInServicesProcessGone(pid)) << pid;
}

// The proxies the demo asks for beside the services: each on loopback, asking
// for the pair of its file and carrying a client that has it to a service;
// each request or connection in its log, never the pair; both gone at the
// stop signal.
TEST_F(StandInServicesTest, TheLauncherStartsProxiesThatAskForThePairOfTheirFile) {
  const std::string pairFile = folder.at("pair");
  // The temporary stream closes at the end of this statement, so the pair is on disk before the
  // launcher reads it. The first colon separates the two: the user is "demo-user", the password
  // "p@ss:w0rd".
  std::ofstream(pairFile) << "demo-user:p@ss:w0rd\n";
  zevozo::testing::HelperProcess launcher;
  ASSERT_TRUE(launcher.start(zztestbed::BinaryDir() + "/testbed/zz-standins",
                             {"--http-proxy", "--http-proxy-pair", pairFile, "--socks-proxy",
                              "--socks-proxy-pair", pairFile, options.folder}));
  std::map<std::string, std::vector<std::string>> lines;  // name -> its words
  for (std::string line = launcher.readLine(); line != "ready"; line = launcher.readLine()) {
    ASSERT_FALSE(line.empty()) << "the launcher ended before it was ready";
    std::istringstream words(line);
    std::vector<std::string> parts;
    for (std::string word; words >> word;) parts.push_back(word);
    // Lines for servers have six words: the name is word 0, the address word 1, the pid word 3 and
    // the log path word 5. Lines of another length are skipped. A space in the folder's path would
    // change the count.
    if (parts.size() == 6) lines[parts[0]] = parts;
  }
  ASSERT_EQ(lines.count("http-proxy"), 1u);
  ASSERT_EQ(lines.count("socks-proxy"), 1u);
  ASSERT_EQ(lines.count("package"), 1u);
  const std::string http = lines["http-proxy"][1], socks = lines["socks-proxy"][1];
  EXPECT_EQ(http.rfind("http://127.0.0.1:", 0), 0u) << http;
  // With the socks5h scheme the client leaves resolving host names to the proxy.
  EXPECT_EQ(socks.rfind("socks5h://127.0.0.1:", 0), 0u) << socks;
  const std::string health = lines["package"][1] + StandInServices::kHealthCheckPath;

  for (const std::string& proxy : {http, socks}) {
    SCOPED_TRACE(proxy);
    // The HTTP proxy can say no in HTTP and answers 407. The SOCKS proxy refuses before any HTTP
    // is exchanged, so the client gets no response and the status stays 0.
    const StandInServicesReply without = StandInServicesSend("HEAD", health, {}, "", "", proxy);
    EXPECT_EQ(without.status, proxy == http ? 407 : 0);
    // "p@ss" is the right password up to its colon, so a proxy that cut the pair at each colon
    // would wrongly let this client in.
    const StandInServicesReply wrong =
        StandInServicesSend("HEAD", health, {}, "", "", proxy, "demo-user", "p@ss");
    EXPECT_EQ(wrong.status, proxy == http ? 407 : 0);
    EXPECT_EQ(StandInServicesSend("HEAD", health, {}, "", "", proxy, "demo-user", "p@ss:w0rd")
                  .status,
              200);
  }
  // One line a request (http) or a connection (SOCKS), with neither the
  // password nor the Basic value that carries it.
  std::string httpLog, socksLog;
  // Three, because the loop above sends three requests through each proxy. libcurl offers Basic
  // credentials with the first request, so no extra round is needed.
  auto threeLines = [](const std::string& path, std::string* text) {
    *text = zztestbed::readFile(path);
    return std::count(text->begin(), text->end(), '\n') == 3;
  };
  // The proxies are other processes and may write their line after the client has its answer, so
  // the log is read again until it is complete.
  EXPECT_TRUE(zztestbed::eventually([&] { return threeLines(lines["http-proxy"][5], &httpLog); }))
      << httpLog;
  EXPECT_TRUE(zztestbed::eventually([&] { return threeLines(lines["socks-proxy"][5], &socksLog); }))
      << socksLog;
  for (const std::string& log : {httpLog, socksLog}) {
    EXPECT_EQ(log.find("p@ss"), std::string::npos) << log;
    // The nine bytes of "demo-user" fill three Base64 groups, twelve characters without padding.
    // They look the same whatever follows, so the search finds any Basic value for this user.
    EXPECT_EQ(log.find("ZGVtby11c2Vy"), std::string::npos) << log;  // "demo-user" in Base64
  }
  // Both outcomes must appear: a refusal, and the grant for the client that gave the right pair.
  EXPECT_NE(socksLog.find(R"("method":"SOCKS5","status":"refused")"), std::string::npos) << socksLog;
  EXPECT_NE(socksLog.find(R"("method":"SOCKS5 user/password","status":"granted")"),
            std::string::npos)
      << socksLog;

  const pid_t httpPid = std::stoi(lines["http-proxy"][3]);
  launcher.kill(SIGTERM);
  EXPECT_EQ(launcher.readLine(), "stopped (signal 15)");
  const int status = launcher.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(StandInServicesProcessGone(httpPid));
}

// Only the text after "env=" is taken over, and it must hold a name, then "=", then a value that
// may be empty or contain further "=" signs. "env=B=two=2" thus gives "B=two=2". Comments, blank
// lines and other keys are passed over, while an entry without "=" or without a name makes the
// whole file invalid.
TEST(StandInServicesSettingsTest, OnlyEnvLinesBecomeTheEnvironment) {
  zztestbed::TempFolder folder;
  const struct {
    const char* text;
    int status;
    std::vector<std::string> environment;
  } cases[] = {
      {"# comment\nenv=A=1\nsocket=/x\n\nenv=B=two=2\n", 0, {"A=1", "B=two=2"}},
      {"env=A=\n", 0, {"A="}},
      {"env=NOVALUE\n", EINVAL, {}},
      {"env==1\n", EINVAL, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(folder.write("settings.conf", c.text));
    std::vector<std::string> environment;
    std::string error;
    EXPECT_EQ(zztestbed::ReadStandInSettings(folder.at("settings.conf"), &environment, &error), c.status);
    // On an error just the code is compared; what the list then holds is left open.
    if (c.status == 0) {
      EXPECT_EQ(environment, c.environment);
    }
  }
  std::vector<std::string> environment;
  std::string error;
  // A file that cannot be found has its own code, apart from EINVAL for bad content, and the
  // message has to name it.
  EXPECT_EQ(zztestbed::ReadStandInSettings(folder.at("none.conf"), &environment, &error), ENOENT);
  EXPECT_NE(error.find("none.conf"), std::string::npos);
}

}  // namespace
