#pragma once
// Every stand-in of the maker's web services at once, on loopback, each played
// by its own scripted server (http/scripted_server.py, ScriptedHttpServer) with
// its own request log, for the windowed online install, its test and the demo:
//
//   package         the delivery base: the applications query, the product
//                   catalogue, the CDN health check (HEAD) and the packages
//                   (the bootstrap package RADOD of the stand-in
//                   product-install library, served with ranges)
//   features        the direct base: the feature service
//   identity        the identity service (IdentityServiceStandIn.h), the
//                   organisations, the delegation URLs and the sign-in page
//   workflow        the client library's workflow service
//   zozov, ingest   the installer's two analytics services
//   library-ingest  the client library's ingest service
//   content         the onboarding and survey content service
//   log-collection  the client library's log upload
//
// The settings file (settingsPath()) holds their base URLs as the installer's
// deployment settings, the test CA file and the code-signing trust store. Its
// format is the helper daemon's configuration (platform/HelperDaemon.h,
// LoadHelperDaemonSettings): '#' comment lines and one "env=NAME=value" line
// per setting. The same file is therefore both
//   - the elevated child's whole environment, once a root-owned copy (0644 or
//     stricter) gets the daemon's own lines (socket=, authorizer=, ...)
//     appended, and
//   - the parent's environment: ReadStandInSettings turns its env= lines into
//     NAME=value entries (in shell: sed -n 's/^env=//p').
// Values never hold a line break; nothing is quoted.
//
// The identity stand-in's authorize address answers with a redirect to its
// sign-in page ("/signin"), which shows the demo account and redirects to
// the intercept origin with the device token the token route accepts; with
// autoSignIn the page submits itself.
//
// Threads: start() starts the servers side by side and joins its threads
// before it returns; otherwise one object is used by one thread. stop() (and
// the destructor) end every server by its pid.

#include <sys/types.h>

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zztestbed {

class ScriptedHttpServer;

// The misbehaving services of one run, at most one fault each
// (ParseStandInFault).
struct StandInFaults {
  // The bootstrap package's answer.
  enum class Package { kNone, kStatus500, kStatus404, kDropAfter, kSlow };
  // The identity service's sign-in.
  enum class Identity { kNone, kDeny, kInvalidGrant };
  // The web-workflow service.
  enum class Workflow { kNone, kDown };
  Package package = Package::kNone;
  // kDropAfter: the bytes after which every answer breaks off; kSlow: the
  // bytes per second it is served at.
  uint64_t packageNumber = 0;
  Identity identity = Identity::kNone;
  Workflow workflow = Workflow::kNone;
};

// One fault a person names: "<service>=<what>"; a `what` that ends in
// "=<NAME>" takes a positive whole number in its place.
struct StandInFaultForm {
  const char* service;
  const char* what;
  StandInFaults::Package package;    // kNone for another service's fault
  StandInFaults::Identity identity;  // kNone for another service's fault
  StandInFaults::Workflow workflow = StandInFaults::Workflow::kNone;
};

// Every fault the stand-ins play, grouped by service, in the order the
// usage lines name them (StandInServices.cpp says what each one does).
const std::vector<StandInFaultForm>& StandInFaultForms();
// The services with faults, in that order: "package", "identity", "workflow".
std::vector<std::string> StandInFaultServices();
// The forms of one service as a person writes them, e.g.
// "identity=deny|invalid-grant"; "" for a service without faults.
std::string StandInFaultGrammar(const std::string& service);

struct StandInServicesOptions {
  // Required: request logs (requests/<service>.log), the package service's
  // files (www/), the settings file. Made when missing.
  std::string folder;
  // The origin the sign-in page sends the browser back to (the installer's
  // "signInInterceptOrigin").
  std::string interceptOrigin = "https://signin.zaruz.example";
  bool autoSignIn = false;  // the sign-in page submits itself
  // Every service over TLS with the test CA's server certificate.
  bool tls = false;
  // Services (by Name) over TLS alone, the others as `tls` says: the web
  // views trust only the system's authorities, the other roads the test CA.
  std::vector<std::string> tlsServices;
  // "": the build's signed stand-in product-install library.
  std::string library;
  // The catalogue's answers; "": testbed/catalogue/products.xml, features.xml.
  std::string productsFile;
  std::string featuresFile;
  // Further routes of the package service, before its files (JSON route
  // objects, each followed by a comma): e.g. a package's first answer cut
  // short, so that the download goes on with ranged requests.
  std::string extraPackageRoutes;
  // The misbehaving services (ParseStandInFault).
  StandInFaults faults;
  // Services (by Name: "identity", "workflow", ...) whose address names the
  // host "localhost" instead of 127.0.0.1 (they still listen on 127.0.0.1):
  // a no-proxy list can then exempt them alone.
  std::vector<std::string> namedLocalhost;
};

// One of StandInFaultForms ("package=500", "identity=deny", ...): sets that
// service's fault in options->faults. False with a one-line *error naming
// every form for anything else.
bool ParseStandInFault(const std::string& spec, StandInServicesOptions* options, std::string* error);

class StandInServices {
 public:
  enum Service {
    kPackage,
    kFeatures,
    kIdentity,
    kWorkflow,
    kZozov,
    kIngest,
    kLibraryIngest,
    kContent,
    kLogCollection,
    kServiceCount
  };
  // "package", "features", "identity", ... (the request log's name).
  static const char* Name(Service service);

  // Paths the services answer on (besides the package files).
  static constexpr const char* kApplicationsPath = "/core/v1/applications";
  static constexpr const char* kProductsPath = "/core/v5/products/all";
  static constexpr const char* kFeaturesPath = "/zaruz-jov-external/core/v3/features";
  static constexpr const char* kHealthCheckPath = "/ZaruzESD/ZOR/healthcheck";
  static constexpr const char* kOrganizationsPath = "/dov/organizations/v2";
  static constexpr const char* kDelegationUrlsPath = "/kelv/delegation/browser/v1/urls";
  static constexpr const char* kSignInPagePath = "/signin";
  static constexpr const char* kLogUploadPath = "/obrim/v1";
  // The demo account the identity stand-in signs in.
  static constexpr const char* kDemoAccountEmail = "ada@example.com";
  static constexpr const char* kDemoAccountName = "Ada Example";

  StandInServices();
  ~StandInServices();
  StandInServices(const StandInServices&) = delete;
  StandInServices& operator=(const StandInServices&) = delete;

  // Starts all of them and writes the settings file; all or none. False
  // with a one-line error().
  bool start(const StandInServicesOptions& options);
  // Ends every server it started (by pid); the folder stays. Idempotent.
  void stop();

  bool running() const;
  // "http://127.0.0.1:<port>" (https with tls; "localhost" for a service of
  // namedLocalhost); "" when not running.
  std::string baseUrl(Service service) const;
  // The server's process id; -1 when not running.
  pid_t pid(Service service) const;
  std::string requestLogPath(Service service) const;
  // What the service received so far, oldest first (ScriptedHttpServer::requests).
  std::vector<Json::Value> requests(Service service) const;
  // <folder>/standins.conf
  std::string settingsPath() const;
  // The NAME=value settings the file holds, in its order.
  const std::vector<std::string>& settings() const { return settings_; }
  const std::string& error() const { return error_; }

  // The device token the identity stand-in hands out and accepts.
  static std::string DemoDeviceToken();
  // The test CA's root certificate of this build tree.
  static std::string TestCAFile();

 private:
  bool startAll();
  bool writeSettings();

  StandInServicesOptions options_;
  std::vector<std::unique_ptr<ScriptedHttpServer>> servers_;
  std::vector<std::string> settings_;
  std::string error_;
};

// The NAME=value entries of a settings file's env= lines, in order (comment
// lines and the daemon's other keys skipped). 0, or an errno-like code with
// a one-line *error.
int ReadStandInSettings(const std::string& path, std::vector<std::string>* environment,
                        std::string* error);

}  // namespace zztestbed
