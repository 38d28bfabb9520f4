/*
 * Turns application XML into a RuvApplicationInfo record. The large reader takes each application
 * element out of the downloaded document, parses it as a document of its own, adds up its package
 * sizes and then picks out fields according to the application's name. Values from the shared cdn
 * element are read before that loop, because the element itself is moved into the desktop
 * application's document on the way. Checks on the finished record come last, so a failure can
 * leave it partly filled. The small reader takes only version and platform from a single file.
 */
#include "app/RuvApplication.h"

#include <cerrno>
#include <cstdint>

#include "app/ports/FeaturesDataPort.h"
#include "app/ports/MessageGatewayPort.h"
#include "core/LogLevel.h"
#include "core/StringUtils.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

const char* const kRuvApplicationComponent = "RuvApplication";
// Ends with a slash so that a child's name can be appended. It is an absolute path and fits only a
// parser whose root is one application element.
const char* const kFirstPackage = "/application/packageSets/packageSet/packages/package/";

// Logs and yields the result code in one step, so that a caller can return it directly. Where a
// helper has already logged the cause, the code is returned without this function.
int fail(const char* message) {
  AppLog(zevozo::kLogError, kRuvApplicationComponent, "%s", message);
  return kApplicationInfoUnreadable;
}

// The node's own XML text parsed as a document of its own, so that its
// queries start at its element. False (logged) when either step fails.
bool reparse(zevozo::XMLParser& from, zevozo::CDNode node, zevozo::XMLParser& into,
             const char* serialiseError) {
  // The node goes through text, so the new parser has its own tree. An absolute query such as
  // /package/assetSize then sees this one package and not its siblings.
  std::string text;
  if (!from.getNodeXMLStringOfNode(node, text)) {
    AppLog(zevozo::kLogError, kRuvApplicationComponent, "%s", serialiseError);
    return false;
  }
  if (!into.initWithXMLString(text)) {
    AppLog(zevozo::kLogError, kRuvApplicationComponent,
           "Inside parseApplicationInfoXML, Invalid/corrupt application xml");
    return false;
  }
  return true;
}

// A manifest URL that starts with "/" is relative to the secure base.
std::string withSecureBase(const std::string& url, const std::string& secureBase) {
  // No separator is added, since the URL brings its own slash: "/p/m.xml" with the base "BASE"
  // becomes "BASE/p/m.xml". A URL with any other first character, or an empty one, comes back
  // unchanged.
  return !url.empty() && url[0] == '/' ? secureBase + url : url;
}

// Adds the asset sizes of every package of the application; false (logged)
// on the first failure.
bool addPackageSizes(zevozo::XMLParser& application, uint64_t& total) {
  int setCount = 0;
  zevozo::CDNodeList sets =
      application.getNodeListForXQuery("/application/packageSets/packageSet", &setCount);
  // An application without package sets, or a set without packages, adds nothing and is not an
  // error.
  for (int i = 0; i < setCount; ++i) {
    zevozo::XMLParser set;
    // The parsers are nested in step with the loops: the nodes in packages belong to set, which
    // therefore has to live until the inner loop is done.
    if (!reparse(application, application.getNodeAtIndexFromNodeList(sets, i), set,
                 "Inside parseApplicationInfoXML, Error in getting XML string of packageSet")) {
      return false;
    }
    int packageCount = 0;
    zevozo::CDNodeList packages =
        set.getNodeListForXQuery("/packageSet/packages/package", &packageCount);
    for (int j = 0; j < packageCount; ++j) {
      zevozo::XMLParser package;
      if (!reparse(set, set.getNodeAtIndexFromNodeList(packages, j), package,
                   "Inside parseApplicationInfoXML, Error in getting XML string of package")) {
        return false;
      }
      std::string size;
      // A package without the element fails the whole document, whereas one with a size of zero is
      // merely skipped below.
      if (!package.stringValueForXQuery("/package/assetSize", size)) {
        AppLog(zevozo::kLogError, kRuvApplicationComponent,
               "Inside parseApplicationInfoXML, package size tag not found in application xml");
        return false;
      }
      // A negative size is no size: it must not shrink the total.
      errno = 0;
      // errno is cleared beforehand because a successful conversion does not reset it; an old
      // ERANGE would otherwise refuse a good size.
      const int64_t bytes = zevozo::StringUtils::parseHexOrDecimal(size);
      // One too large for 64 bits comes back as the largest value: no size
      // was given that could be true, and the document is refused.
      if (errno == ERANGE) {
        AppLog(zevozo::kLogError, kRuvApplicationComponent,
               "Inside parseApplicationInfoXML, package size %s is out of range", size.c_str());
        return false;
      }
      // Zero and negative sizes stop here, which also makes the casts to uint64_t below exact.
      if (bytes <= 0) continue;
      // A total that wraps would weigh the progress bar from a made-up size.
      if (total > UINT64_MAX - static_cast<uint64_t>(bytes)) {
        AppLog(zevozo::kLogError, kRuvApplicationComponent,
               "Inside parseApplicationInfoXML, the package sizes add up beyond 64 bits");
        return false;
      }
      total += static_cast<uint64_t>(bytes);
    }
  }
  return true;
}

// The desktop application's element with the cdn element (moved out of the
// applications document) and the configured manifest URL, serialised.
void readDesktopApplication(zevozo::XMLParser& application, zevozo::CDNode cdn,
                            const ApplicationsXmlInputs& inputs, RuvApplicationInfo& info) {
  zevozo::CDNode root = nullptr;
  // Both elements are added before the serialisation below, otherwise applicationXml would lack
  // them. The manifestUrl element is added even when the document has no cdn element.
  if (application.getRootNode(root)) {
    if (cdn) application.addChildToNode(cdn, root);
    application.createChildNodeWithNameAndValue("manifestUrl", inputs.manifestUrl, root);
  }
  application.getXMLString(info.applicationXml);
  // A missing value is not reported here. An absent platform shows up in the caller's platform
  // comparison; the version is not checked there.
  application.stringValueForXQuery("/application/version", info.applicationVersion);
  application.stringValueForXQuery("/application/platform", info.applicationPlatform);
}

void readLogCollector(zevozo::XMLParser& application, const std::string& secureBase,
                      const ApplicationsXmlInputs& inputs) {
  // Without a features object, or with the flag off, the document's log collector entry is ignored
  // apart from its package sizes, which the caller has already added.
  if (!inputs.features || !inputs.features->isLctEnabled()) return;
  std::string url;
  if (!application.stringValueForXQuery(std::string(kFirstPackage) + "manifestUrl", url)) {
    AppLog(zevozo::kLogError, kRuvApplicationComponent,
           "Inside parseApplicationInfoXML, Lct ManifestUrl not present");
    // Clearing the flag turns log collection off for want of a URL, and the parse goes on as
    // normal.
    inputs.features->setLctEnabled(false);
    return;
  }
  url = withSecureBase(url, secureBase);
  if (inputs.gateway) inputs.gateway->setLctManifestUrl(url);
  AppLog(zevozo::kLogTrace, kRuvApplicationComponent,
         "Inside parseApplicationInfoXML, Lct ManifestUrl: %s", url.c_str());
}

}  // namespace

int RuvApplication::parseApplicationInfoXML(RuvApplicationInfo& info, const std::string& path,
                                            const ApplicationsXmlInputs& inputs) {
  AppLog(zevozo::kLogTrace, kRuvApplicationComponent,
         "Inside parseApplicationInfoXML, Parsing applications xml recieved from server");
  zevozo::XMLParser document;
  if (!document.initWithXMLPath(path)) {
    return fail(
        "Inside parseApplicationInfoXML, Invalid/corrupt application info xml recieved from "
        "server");
  }
  // May be null when the document has no such element; the later move is then left out.
  zevozo::CDNode cdn = document.getNodeForXQuery("/applications/cdn");
  std::string secureBase;
  // Copied as text now, so that relative URLs can still be completed after the cdn element has
  // moved to another document. The result is ignored, because a document without a secure base is
  // accepted.
  document.stringValueForXQuery("/applications/cdn/secure", secureBase);
  int count = 0;
  zevozo::CDNodeList applications =
      document.getNodeListForXQuery("/applications/application", &count);
  // Checked before the first write to info, so a wrong count leaves the record as it was.
  if (count != 2 && count != 3) {
    AppLog(zevozo::kLogError, kRuvApplicationComponent,
           "Inside parseApplicationInfoXML, Invalid number of application nodes in application "
           "info xml: %d",
           count);
    return kApplicationInfoWrongNodeCount;
  }

  // Reset here because addPackageSizes only adds; a second parse into the same record would
  // otherwise count on from the first total.
  info.totalPackageSize = 0;
  for (int i = 0; i < count; ++i) {
    zevozo::XMLParser application;
    // The sizes are added before the name is looked at, so applications with an unknown name count
    // towards the total too. Both helpers log their own failures.
    if (!reparse(document, document.getNodeAtIndexFromNodeList(applications, i), application,
                 "Inside parseApplicationInfoXML, Error in getting XML string of application "
                 "node") ||
        !addPackageSizes(application, info.totalPackageSize)) {
      return kApplicationInfoUnreadable;
    }
    std::string name;
    if (!application.stringValueForXQuery("/application/name", name)) {
      return fail(
          "Inside parseApplicationInfoXML, Application name tag not found in application xml");
    }
    // The order of the elements does not matter, since each branch fills its own fields. An
    // unknown name is passed over, but a missing one has already failed the parse.
    if (name == "RADOD") {
      application.stringValueForXQuery(std::string(kFirstPackage) + "version",
                                       info.bootstrapPackageVersion);
      if (application.stringValueForXQuery(std::string(kFirstPackage) + "manifestUrl",
                                           info.bootstrapPackageManifestUrl)) {
        info.bootstrapPackageManifestUrl =
            withSecureBase(info.bootstrapPackageManifestUrl, secureBase);
      }
    } else if (name == "Zadarizizo") {
      readDesktopApplication(application, cdn, inputs, info);
      // The parser that took the element over ends with this pass of the loop, so the pointer must
      // not be used again. A second element of this name would get no cdn child.
      cdn = nullptr;  // it belongs to that document now
    } else if (name == "BFLCT") {
      readLogCollector(application, secureBase, inputs);
    }
  }

  // Compared after the loop, when the desktop application has been read wherever it stands in the
  // document. "osx10" against "macarm64" is refused, as the texts must be identical.
  if (info.applicationPlatform != inputs.platformCode) {
    AppLog(zevozo::kLogError, kRuvApplicationComponent,
           "The requestedRUVPlatform(%s) is different from the receivedRUVPlatform(%s), showing "
           "error.",
           inputs.platformCode.c_str(), info.applicationPlatform.c_str());
    return kApplicationInfoUnreadable;
  }
  // The loop does not notice an application that is absent. Two elements with other names would
  // pass it, and the gap shows only as empty fields here.
  if (info.bootstrapPackageVersion.empty() || info.bootstrapPackageManifestUrl.empty() ||
      info.applicationXml.empty()) {
    return fail("RADOD or Zadarizizo application info not present");
  }
  AppLog(zevozo::kLogTrace, kRuvApplicationComponent,
         "Parsing of applications xml recieved from server successful");
  return kApplicationInfoParsed;
}

bool RuvApplication::parseApplicationInfoXMLFromPath(RuvApplicationInfo& info,
                                                     const std::string& path) {
  zevozo::XMLParser parser;
  if (!parser.initWithXMLPath(path)) {
    AppLog(zevozo::kLogWarn, kRuvApplicationComponent,
           "Unable to parse application info xml at path %s", path.c_str());
    return false;
  }
  // Read into locals first, so that a file with a version but no platform leaves both fields of
  // the record as they were.
  std::string version;
  std::string platform;
  if (!parser.stringValueForXQuery("/application/version", version) ||
      !parser.stringValueForXQuery("/application/platform", platform)) {
    AppLog(zevozo::kLogWarn, kRuvApplicationComponent,
           "Version or platform missing in application info xml %s", path.c_str());
    return false;
  }
  info.applicationVersion = version;
  info.applicationPlatform = platform;
  return true;
}

}  // namespace zzapp
