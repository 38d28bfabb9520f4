/*
 * Runs one scripted HTTP server per service the installer talks to and writes a settings file that
 * points the installer at them. start() builds the package files and scripts, starts the servers
 * side by side, and then replaces the identity and workflow scripts, which need addresses known
 * only once the ports are taken. The settings come last, as they hold each server's address.
 * servers_ is indexed by Service and is empty while nothing runs. The free functions at the end
 * turn fault texts into options and read the settings file back.
 */
#include "testbed/StandInServices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/DynamicLibraryVersion.h"
#include "core/StringUtils.h"
#include "core/VersionParts.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/LibraryIngestStandIn.h"
#include "testbed/OfflineLayout.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TestPaths.h"
#include "testbed/WorkflowServiceStandIn.h"
#include "testbed/package/PackageService.h"

namespace zztestbed {

namespace {

namespace fs = std::filesystem;

// Empty indentation keeps the JSON on one line, without the writer's usual line breaks.
std::string StandInServicesCompact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// Taken by value because urlEncode changes its argument in place.
std::string StandInServicesQueryValue(std::string text) {
  zevozo::StringUtils::urlEncode(text);
  return text;
}

// One GET route with a single answer whose body comes from a file. Headers are a list of name and
// value pairs, hence the [0][0] and [0][1] below.
Json::Value StandInServicesFileRoute(const std::string& path, const std::string& file,
                                     const std::string& contentType) {
  Json::Value route;
  route["path"] = path;
  route["method"] = "GET";
  Json::Value answer;
  answer["body_file"] = file;
  answer["headers"][0][0] = "Content-Type";
  answer["headers"][0][1] = contentType;
  route["responses"].append(answer);
  return route;
}

// The three-part version of the library's embedded property list.
bool StandInServicesLibraryVersion(const std::string& library, std::string* version) {
  zevozo::VersionParts v;
  if (!zevozo::DynamicLibraryVersion::getDynamicLibraryVersion(library, v, nullptr)) return false;
  *version = std::to_string(v.part1) + "." + std::to_string(v.part2) + "." +
             std::to_string(v.part3) + "." + std::to_string(v.part4);
  return true;
}

}  // namespace

// The names do more than label errors: they name the request log files and are what tlsServices
// and namedLocalhost are matched against. Changing one changes all of these.
const char* StandInServices::Name(Service service) {
  switch (service) {
    case kPackage: return "package";
    case kFeatures: return "features";
    case kIdentity: return "identity";
    case kWorkflow: return "workflow";
    case kZozov: return "zozov";
    case kIngest: return "ingest";
    case kLibraryIngest: return "library-ingest";
    case kContent: return "content";
    case kLogCollection: return "log-collection";
    case kServiceCount: break;
  }
  return "";
}

StandInServices::StandInServices() = default;
StandInServices::~StandInServices() { stop(); }

// The default token, the same one startAll() puts into the sign-in page's address, so a test can
// compare what the installer received.
std::string StandInServices::DemoDeviceToken() {
  return IdentityServiceAnswers().authorizedDeviceToken;
}

std::string StandInServices::TestCAFile() { return ScriptedHttpServer::caDir() + "/root-ca.pem"; }

// A second call replaces the running servers. On failure everything is stopped again and error_
// keeps the reason, since stop() doesn't touch it.
bool StandInServices::start(const StandInServicesOptions& options) {
  stop();
  // Must be empty before startAll(), which takes any text in error_ after the servers' start for a
  // failure.
  error_.clear();
  options_ = options;
  if (options_.folder.empty()) {
    error_ = "no folder given";
    return false;
  }
  std::error_code ec;
  fs::create_directories(fs::path(options_.folder) / "requests", ec);
  if (ec) {
    error_ = "cannot make " + options_.folder + ": " + ec.message();
    return false;
  }
  if (!startAll() || !writeSettings()) {
    stop();
    return false;
  }
  // Only after the settings are written, since they need the server's address. The stopped server
  // keeps its place in servers_, so running() still counts it.
  if (options_.faults.workflow == StandInFaults::Workflow::kDown) {
    // Its address is in the settings; nothing answers there any more.
    servers_[kWorkflow]->stop();
  }
  return true;
}

bool StandInServices::startAll() {
  const fs::path folder(options_.folder);
  const std::string source = SourceDir();
  const std::string library =
      options_.library.empty() ? OfflineLayout::StandInLibraryPath() : options_.library;
  const std::string products =
      options_.productsFile.empty() ? source + "/testbed/catalogue/products.xml" : options_.productsFile;
  const std::string features =
      options_.featuresFile.empty() ? source + "/testbed/catalogue/features.xml" : options_.featuresFile;

  // The package service's files: the bootstrap package and, once the port is
  // known, the applications answer naming it.
  std::string version;
  // Read from the library itself, so that the package, its folder and the applications document
  // all carry the same version.
  if (!StandInServicesLibraryVersion(library, &version)) {
    error_ = "no version in the library " + library;
    return false;
  }
  const std::string www = (folder / "www").string();
  // This relative path is used for the folder built below, the fault route, the manifest address
  // and the size lookup; they have to stay the same.
  const std::string radod = "RADOD/" + version;
  std::error_code ec;
  // Clears what an earlier start left, so a package of another version isn't served beside the new
  // one.
  fs::remove_all(folder / "www", ec);
  BootstrapPackageSpec spec;
  spec.libraryFile = library;
  spec.version = version;
  if (!buildBootstrapPackage(spec, www + "/" + radod, error_)) {
    error_ = "bootstrap package: " + error_;
    return false;
  }
  const std::string applications = (folder / "applications.xml").string();
  // A placeholder for the server to start with. The real document needs the server's address and
  // later takes over this same path, so the package script needn't change.
  std::ofstream(applications, std::ios::trunc) << "<applications/>\n";

  Json::Value health;
  health["path"] = kHealthCheckPath;
  health["responses"][0]["status"] = 200;
  health["responses"][0]["body"] = "OK";
  std::string faultRoutes;
  const StandInFaults::Package packageFault = options_.faults.package;
  // Only the zip's path gets a fault route, and without a fault the route text stays empty.
  if (packageFault != StandInFaults::Package::kNone) {
    // The package's own answer misbehaves; its manifest stays as it is.
    Json::Value fault;
    fault["path"] = "/" + radod + "/RADOD.zip";
    Json::Value& answer = fault["responses"][0];
    if (packageFault == StandInFaults::Package::kStatus500) {
      answer["status"] = 500;
      answer["body"] = "stand-in fault: internal server error";
    } else if (packageFault == StandInFaults::Package::kStatus404) {
      answer["status"] = 404;
      answer["body"] = "stand-in fault: not found";
    } else {
      answer["body_from_path"] = true;
      answer["ranges"] = true;
      answer["etag"] = "\"v1\"";
      const Json::UInt64 number = options_.faults.packageNumber;
      // One number with two meanings: a byte count for kDropAfter, and bytes per second for kSlow,
      // the one kind left here.
      answer[packageFault == StandInFaults::Package::kDropAfter ? "close_after" : "rate"] = number;
    }
    // The routes are joined as text below, so this one brings its own comma and can be left out
    // entirely.
    faultRoutes = StandInServicesCompact(fault) + ",";
  }
  const std::string packageRoutes =
      StandInServicesCompact(StandInServicesFileRoute(kProductsPath, products, "application/xml")) + "," +
      StandInServicesCompact(health) + "," + faultRoutes + options_.extraPackageRoutes;

  Json::Value featureScript;
  featureScript["routes"].append(StandInServicesFileRoute(kFeaturesPath, features, "application/xml"));

  Json::Value logUpload;
  logUpload["path"] = kLogUploadPath;
  logUpload["method"] = "POST";
  logUpload["responses"][0]["responder"] = "log_upload";
  logUpload["responses"][0]["status"] = 200;
  Json::Value logScript;
  logScript["routes"].append(logUpload);

  // The order has to follow the Service enum, because index i picks the script, the options and
  // the name of the same server.
  const std::string scripts[kServiceCount] = {
      packageServiceScript(kApplicationsPath, applications, packageRoutes),
      StandInServicesCompact(featureScript),
      "{}",  // the identity service's script needs its own address: set below
      WorkflowServiceScript(),
      AnalyticsServicesScript(),
      AnalyticsServicesScript(),
      LibraryIngestScript(),
      ContentServiceScript(),
      StandInServicesCompact(logScript),
  };
  // The interpreters start side by side: each server is its own object,
  // and every thread is joined before any is used.
  std::vector<std::unique_ptr<ScriptedHttpServer>> servers;
  // Sized before the threads start, so each thread touches only its own element and nothing is
  // moved meanwhile.
  std::vector<ScriptedHttpServer::Options> serverOptions(kServiceCount);
  // char and not bool: vector<bool> packs its elements into shared bytes, and threads writing
  // neighbouring flags would race.
  std::vector<char> started(kServiceCount, 0);
  std::vector<std::thread> starters;
  for (int i = 0; i < kServiceCount; ++i) {
    const auto service = static_cast<Service>(i);
    // TLS is on for every service with `tls`, or for just those named in tlsServices.
    serverOptions[i].tls = options_.tls || std::find(options_.tlsServices.begin(), options_.tlsServices.end(),
                                                     Name(service)) != options_.tlsServices.end();
    serverOptions[i].requestLog = requestLogPath(service);
    if (service == kPackage) serverOptions[i].root = www;
    // Starts each service with a fresh log, free of an earlier run's requests.
    fs::remove(serverOptions[i].requestLog, ec);
    servers.push_back(std::make_unique<ScriptedHttpServer>());
  }
  for (int i = 0; i < kServiceCount; ++i) {
    // `i` is captured by value because the loop goes on changing it; the vectors are captured by
    // reference and outlive the threads, which are joined below.
    starters.emplace_back([&, i] { started[i] = servers[i]->start(scripts[i], serverOptions[i]); });
  }
  for (std::thread& starter : starters) starter.join();
  for (int i = 0; i < kServiceCount; ++i) {
    // Only the first failure in enum order is kept.
    if (!started[i] && error_.empty()) {
      error_ = std::string(Name(static_cast<Service>(i))) + ": " + servers[i]->error();
    }
  }
  // Handed over before the check below, so that after a failure stop() in start() also ends the
  // servers that did come up.
  servers_ = std::move(servers);
  if (!error_.empty()) return false;

  ApplicationsDocument document;
  // baseUrl() gives an address from here on, since servers_ is now filled.
  document.secureBase = baseUrl(kPackage);
  document.bootstrapVersion = version;
  document.bootstrapManifestUrl = "/" + radod + "/manifest.xml";
  document.bootstrapSize = fs::file_size(www + "/" + radod + "/RADOD.zip", ec);
  document.applicationVersion = OfflineLayout::StandInDesktopAppVersion();
  // The desktop application comes inside the library; its size only feeds
  // the progress estimate.
  document.applicationSize = 30000000;
  {
    // Written beside the old file and renamed over it, so a request meets either the placeholder
    // or the full document, not half of one.
    const std::string fresh = applications + ".new";
    std::ofstream(fresh, std::ios::trunc) << applicationsXml(document);
    fs::rename(fresh, applications, ec);
    if (ec) {
      error_ = "cannot write " + applications;
      return false;
    }
  }

  // The identity service: its authorize address sends the browser to the
  // sign-in page, which sends it on to the intercept origin.
  const std::string identity = baseUrl(kIdentity);
  IdentityServiceAnswers answers;
  answers.redirectUri = options_.interceptOrigin + "/";
  // One 401 answer takes the place of the device grant, so sign-in goes through and the refusal
  // comes when the token is used.
  if (options_.faults.identity == StandInFaults::Identity::kInvalidGrant) {
    answers.deviceGrant = {ErrorAnswer("invalid_grant", 401)};
  }
  // The page takes all it needs from its query. The values are encoded because an origin's ':' and
  // '/' or a name's spaces would otherwise end up raw in the address.
  const std::string signInPage = std::string(kSignInPagePath) + "?origin=" +
                                 StandInServicesQueryValue(options_.interceptOrigin) +
                                 "&token=" + StandInServicesQueryValue(answers.authorizedDeviceToken) +
                                 "&email=" + StandInServicesQueryValue(kDemoAccountEmail) +
                                 "&name=" + StandInServicesQueryValue(kDemoAccountName) +
                                 (options_.autoSignIn ? "&auto=1" : "");
  Json::Value script;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(IdentityServiceScript(answers));
  // The script comes as text and is parsed back, so that its authorize route can be changed and
  // more routes added.
  if (!Json::parseFromStream(reader, in, &script, &errors)) {
    error_ = "identity script: " + errors;
    return false;
  }
  for (Json::Value& route : script["routes"]) {
    if (route["path"].asString() == kDovAuthorizePath) {
      // Replaces the value of the first header in the route's first answer, which therefore has to
      // be the redirect address. With kDeny the browser goes straight back to the intercept origin
      // and doesn't see the sign-in page.
      route["responses"][0]["headers"][0][1] = options_.faults.identity == StandInFaults::Identity::kDeny
                                                   ? options_.interceptOrigin + "/?error=access_denied"
                                                   : identity + signInPage;
    }
  }
  script["routes"].append(StandInServicesFileRoute(kSignInPagePath, source + "/testbed/signin/signin-page.html",
                                                   "text/html; charset=utf-8"));
  // The account belongs to a single organisation, answered as an array of one.
  Json::Value org;
  org["orgRef"]["ident"] = "DEMO-ORG-1@ZaruzOrg";
  org["orgName"] = "Demo organisation";
  Json::Value orgs(Json::arrayValue);
  orgs.append(org);
  Json::Value orgRoute;
  orgRoute["path"] = kOrganizationsPath;
  orgRoute["method"] = "GET";
  orgRoute["responses"].append(JsonAnswer(200, orgs));
  script["routes"].append(orgRoute);
  Json::Value urls;
  // Both addresses lead to the same sign-in page, so it doesn't matter which one the client opens.
  urls["internal_url"] = identity + signInPage;
  urls["external_url"] = identity + signInPage;
  Json::Value urlsRoute;
  urlsRoute["path"] = kDelegationUrlsPath;
  urlsRoute["method"] = "GET";
  urlsRoute["responses"].append(JsonAnswer(200, urls));
  script["routes"].append(urlsRoute);
  // The server is already running, with "{}" until now; its real script goes in here, before
  // start() returns.
  if (!servers_[kIdentity]->setScript(StandInServicesCompact(script))) {
    error_ = "identity: cannot set its script";
    return false;
  }

  // The workflow service hands the client library the sign-in workflow,
  // whose page is the identity service's authorize address. Its intercept
  // address lies under the installer's redirect address (the library stores
  // a device token only from there), whatever origin the page returns to.
  Json::Value signIn;
  signIn["id"] = "voriro_auth_workflow";
  signIn["type"] = "EMBEDDED_BROWSER_AUTH_WORKFLOW";
  signIn["instanceId"] = "standin-signin";
  signIn["version"] = "1";
  signIn["entryUrl"] = identity + kDovAuthorizePath + "?client_id=ZqcosfpxibCzbukejaq_z7_9";
  // Taken from a fresh object, as `answers` above had its redirectUri changed to the intercept
  // origin.
  signIn["interceptUrl"] = IdentityServiceAnswers().redirectUri;
  WorkflowServiceAnswers workflows;
  // Only this answer is changed; the rest of the workflow script keeps its defaults.
  workflows.alternateUser = {JsonAnswer(200, signIn)};
  if (!servers_[kWorkflow]->setScript(WorkflowServiceScript(workflows))) {
    error_ = "workflow: cannot set its script";
    return false;
  }
  return true;
}

bool StandInServices::writeSettings() {
  // The CA and the trust store beside the settings: whoever reads them (the
  // installer's user included) can, wherever the build tree lies.
  const fs::path folder(options_.folder);
  const std::string ca = (folder / "root-ca.pem").string();
  std::error_code ec;
  // Overwrites, so that a restart in the same folder doesn't fail on the copy from the last one.
  fs::copy_file(TestCAFile(), ca, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    error_ = "cannot copy the test CA: " + ec.message();
    return false;
  }
  ::chmod(ca.c_str(), 0644);

  const std::string package = baseUrl(kPackage);
  const std::string features = baseUrl(kFeatures);
  const std::string identity = baseUrl(kIdentity);
  // The list is built anew at each start, since the ports may differ from the last time.
  settings_.clear();
  auto set = [this](const std::string& name, const std::string& value) {
    settings_.push_back(name + "=" + value);
  };
  for (const char* env : {"PROD", "QE", "STAGE"}) {
    set(std::string("ZADARIZIZO_CONTENT_DELIVERY_URL_") + env, package);
    set(std::string("ZADARIZIZO_CONTENT_DIRECT_URL_") + env, features);
  }
  for (const char* env : {"PROD", "STAGE"}) {
    const std::string suffix = std::string("_") + env;
    set("ZADARIZIZO_IDENTITY_URL" + suffix, identity);
    set("ZADARIZIZO_DELEGATION_URL" + suffix, identity);
    set("ZADARIZIZO_RUVODI_WORKFLOW_URL" + suffix, baseUrl(kWorkflow));
    set("ZADARIZIZO_RUVODI_LOG_COLLECTION_URL" + suffix, baseUrl(kLogCollection));
    set("ZADARIZIZO_RUVODI_INGEST_URL" + suffix, baseUrl(kLibraryIngest) + kLibraryIngestPath);
    set("ZADARIZIZO_INGEST_URL" + suffix, baseUrl(kIngest));
    set("ZADARIZIZO_ENGAGEMENT_URL" + suffix, baseUrl(kContent));
  }
  for (const char* env : {"DEV", "QA", "STAGE", "PROD"}) {
    set(std::string("ZADARIZIZO_ZOZOV_URL_") + env, baseUrl(kZozov));
  }
  set("ZADARIZIZO_TLS_CA_FILE", ca);
  set("ZADARIZIZO_CODESIGN_ANCHORS", ca);
  set("ZADARIZIZO_CODESIGN_MAKER_NAMES", "Testbed Signing Co");

  std::string text =
      "# The stand-in services' deployment settings (testbed/StandInServices.h).\n"
      "# Each env= line is one NAME=value of the installer's environment.\n";
  // File and settings_ hold the same entries; the file puts "env=" in front, which
  // ReadStandInSettings takes off again.
  for (const std::string& entry : settings_) text += "env=" + entry + "\n";
  const std::string path = settingsPath();
  const std::string fresh = path + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      error_ = "cannot write " + fresh;
      return false;
    }
  }
  ::chmod(fresh.c_str(), 0644);
  // The mode is set before the rename, so the file is readable for others from the moment it has
  // its final name.
  fs::rename(fresh, path, ec);
  if (ec) {
    error_ = "cannot write " + path + ": " + ec.message();
    return false;
  }
  return true;
}

// Does nothing when no server is there, so start() and the destructor can call it at any time. The
// folder with its logs and settings file stays.
void StandInServices::stop() {
  for (auto& server : servers_) server->stop();
  servers_.clear();
}

bool StandInServices::running() const { return servers_.size() == kServiceCount; }

// Empty before a start and for an index out of range, so callers needn't check first.
std::string StandInServices::baseUrl(Service service) const {
  if (service < 0 || service >= static_cast<int>(servers_.size())) return "";
  std::string url = servers_[service]->url("");
  const auto& named = options_.namedLocalhost;
  const size_t host = url.find("://127.0.0.1:");
  if (host != std::string::npos && std::find(named.begin(), named.end(), Name(service)) != named.end())
    url.replace(host + 3, 9, "localhost");
  return url;
}

pid_t StandInServices::pid(Service service) const {
  if (service < 0 || service >= static_cast<int>(servers_.size())) return -1;
  return servers_[service]->pid();
}

// Built from the options alone, so it works before the servers exist; startAll() relies on that.
std::string StandInServices::requestLogPath(Service service) const {
  return (fs::path(options_.folder) / "requests" / (std::string(Name(service)) + ".log")).string();
}

std::vector<Json::Value> StandInServices::requests(Service service) const {
  if (service < 0 || service >= static_cast<int>(servers_.size())) return {};
  return servers_[service]->requests();
}

std::string StandInServices::settingsPath() const {
  return (fs::path(options_.folder) / "standins.conf").string();
}

const std::vector<StandInFaultForm>& StandInFaultForms() {
  using Package = StandInFaults::Package;
  using Identity = StandInFaults::Identity;
  // The rows of one service have to stay next to each other, as StandInFaultServices() compares
  // only with the last name it added. An '=' in a form means that a number follows.
  static const std::vector<StandInFaultForm> forms = {
      // The bootstrap package's answer is that status.
      {"package", "500", Package::kStatus500, Identity::kNone},
      {"package", "404", Package::kStatus404, Identity::kNone},
      // Every answer for the package breaks off after N bytes.
      {"package", "drop-after=N", Package::kDropAfter, Identity::kNone},
      // The package is served at that rate.
      {"package", "slow=BYTES_PER_S", Package::kSlow, Identity::kNone},
      // The identity service refuses the sign-in at once: its authorize
      // address sends the browser back with error=access_denied.
      {"identity", "deny", Package::kNone, Identity::kDeny},
      // The device token the sign-in page hands out is refused (401
      // invalid_grant).
      {"identity", "invalid-grant", Package::kNone, Identity::kInvalidGrant},
      // The web-workflow service is down: its address refuses connections.
      {"workflow", "down", Package::kNone, Identity::kNone, StandInFaults::Workflow::kDown},
  };
  return forms;
}

std::vector<std::string> StandInFaultServices() {
  std::vector<std::string> services;
  for (const StandInFaultForm& form : StandInFaultForms()) {
    if (services.empty() || services.back() != form.service) services.push_back(form.service);
  }
  return services;
}

// For "package" this gives "package=500|404|drop-after=N|slow=BYTES_PER_S"; a service without
// forms gives an empty text.
std::string StandInFaultGrammar(const std::string& service) {
  std::string grammar;
  for (const StandInFaultForm& form : StandInFaultForms()) {
    if (form.service != service) continue;
    grammar += grammar.empty() ? service + "=" : "|";
    grammar += form.what;
  }
  return grammar;
}

// Options change only on a match. Faults of different services add up over several calls, while a
// second one for the same service replaces the first.
bool ParseStandInFault(const std::string& spec, StandInServicesOptions* options, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // Split at the first '=' only: "package=drop-after=4096" gives "package" and "drop-after=4096".
  // Without any '=' the whole text is the service and `what` is empty.
  const size_t eq = spec.find('=');
  const std::string service = spec.substr(0, eq);
  const std::string what = eq == std::string::npos ? "" : spec.substr(eq + 1);
  // The order of the checks matters: stoull throws on text that is no number, and at most 12
  // digits can't overflow it. Zero is refused.
  auto number = [](const std::string& text) {
    return !text.empty() && text.size() <= 12 && text.find_first_not_of("0123456789") == std::string::npos &&
           std::stoull(text) > 0;
  };
  for (const StandInFaultForm& form : StandInFaultForms()) {
    if (form.service != service) continue;
    // "drop-after=N": the form's name up to its '=', then the number.
    const std::string formWhat = form.what;
    const size_t at = formWhat.find('=');
    uint64_t value = 0;
    if (at == std::string::npos) {
      if (what != formWhat) continue;
    } else {
      // For "drop-after=N" the '=' is at 10, so the first 11 characters must match and the number
      // starts at 11.
      if (what.compare(0, at + 1, formWhat, 0, at + 1) != 0 || !number(what.substr(at + 1))) continue;
      value = std::stoull(what.substr(at + 1));
    }
    // Each row sets one kind of fault and leaves the others at none, so whatever is neither
    // package nor identity is a workflow fault. A status fault stores the number 0.
    if (form.package != StandInFaults::Package::kNone) {
      options->faults.package = form.package;
      options->faults.packageNumber = value;
    } else if (form.identity != StandInFaults::Identity::kNone) {
      options->faults.identity = form.identity;
    } else {
      options->faults.workflow = form.workflow;
    }
    return true;
  }
  // The message lists every accepted form, service by service, from the same table the parser
  // uses.
  std::string grammar;
  for (const std::string& faulty : StandInFaultServices()) {
    grammar += (grammar.empty() ? "" : " or ") + StandInFaultGrammar(faulty);
  }
  *error = "unknown fault \"" + spec + "\": " + grammar;
  return false;
}

// Returns 0 or an errno code. `error` may be null; a null `environment` gives EINVAL.
int ReadStandInSettings(const std::string& path, std::vector<std::string>* environment,
                        std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!environment) return EINVAL;
  environment->clear();
  // With O_NOFOLLOW a symbolic link as the path's last part fails with ELOOP.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Saved first, since building the message may change errno.
    const int code = errno;
    *error = "cannot open " + path + ": " + std::strerror(code);
    return code;
  }
  std::string text;
  char buffer[4096];
  // Reads on until read() returns 0, the end of the file; an interrupted read is simply tried
  // again.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      *error = "cannot read " + path;
      return code;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Skipped lines count too, so that the error below names the line as an editor shows it.
    ++number;
    // Lines without "env=" at the very start are passed over without an error, an indented one
    // included.
    if (line.empty() || line[0] == '#' || line.compare(0, 4, "env=") != 0) continue;
    const std::string entry = line.substr(4);
    const size_t eq = entry.find('=');
    // The name must not be empty, but the value may be, and it may hold more '=': "env=A=b=c"
    // gives "A=b=c". Entries read before a bad line stay in `environment`.
    if (eq == std::string::npos || eq == 0) {
      *error = path + ":" + std::to_string(number) + ": env wants NAME=value";
      return EINVAL;
    }
    environment->push_back(entry);
  }
  return 0;
}

}  // namespace zztestbed
