// The helper tool's request and the elevated child's arguments.

#include "app/gateways/SocketHelperToolCommunicator.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/XMLParser.h"
#include "platform/SystemProxy.h"
#include "platform/tests/support/GnomeProxySettings.h"

namespace zzapp {
namespace {

// Checks what SocketHelperToolCommunicator hands over for an elevated start: the action XML from
// buildActionXml and the argument list from childArguments, which is derived from the
// ElevationFacts that settings.facts returns. The XML is either queried by XPath or compared
// whole, with both texts parsed and written out again by this function so that they come from the
// same serialiser. Text that does not parse gives an empty string, which cannot match a
// well-formed expectation. The last test also takes its proxy facts from a faked GNOME desktop.
std::string canonical(const std::string& xml) {
  zevozo::XMLParser parser;
  zevozo::CDNode root = nullptr;
  std::string out;
  if (parser.initWithXMLString(xml) && parser.getRootNode(root)) {
    parser.getNodeXMLStringOfNode(root, out);
  }
  return out;
}

TEST(SocketHelperToolCommunicatorTest, RequestKeepsArgumentOrderAndDependencies) {
  const std::string xml = SocketHelperToolCommunicator::buildActionXml(
      "/Apps/Install.app/Contents/MacOS/Install", {"--pipename=p", "--locale=de_DE", "--pid=7"},
      false, {{"/L/resources/ZaruzREZ.dylib", "resources"}}, {{"/L/folder", "f"}});
  zevozo::XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(xml));
  std::vector<std::string> args;
  // Matches come back in document order, so comparing the whole vector checks the order of the
  // arguments as well as their values.
  ASSERT_TRUE(parser.stringValueListForXQuery("/action/actionArgs/cmdArgs/cmdArg", args, nullptr));
  EXPECT_EQ(args, (std::vector<std::string>{"--pipename=p", "--locale=de_DE", "--pid=7"}));
  std::string value;
  EXPECT_TRUE(parser.stringValueForXQuery("/action/actionType", value));
  EXPECT_EQ(value, "createProcess");
  EXPECT_TRUE(parser.stringValueForXQuery("/action/actionArgs/waitForFinish", value));
  EXPECT_EQ(value, "false");
  EXPECT_TRUE(parser.stringValueForXQuery(
      "/action/actionArgs/dependencies/file[1]/source", value));
  EXPECT_EQ(value, "/L/resources/ZaruzREZ.dylib");
  // Files come before folders; processPath follows cmdArgs.
  EXPECT_TRUE(parser.nodeExistsXQuery(
      "/action/actionArgs/cmdArgs/following-sibling::*[1][self::processPath]"));
  // The predicate [1] picks the nearest following element before self::folder tests its name, so a
  // folder further on would not do. With one file and one folder, the folder has to come directly
  // after the file.
  EXPECT_TRUE(parser.nodeExistsXQuery(
      "/action/actionArgs/dependencies/file/following-sibling::*[1][self::folder]"));
}

TEST(SocketHelperToolCommunicatorTest, NoDependenciesNoElement) {
  const std::string xml =
      SocketHelperToolCommunicator::buildActionXml("/bin/x", {}, true, {}, {});
  // Comparing the whole document shows that empty lists leave out the dependencies element, while
  // cmdArgs stays as an empty element.
  EXPECT_EQ(canonical(xml),
            canonical("<action><actionType>createProcess</actionType><actionArgs><cmdArgs/>"
                      "<processPath>/bin/x</processPath><waitForFinish>true</waitForFinish>"
                      "</actionArgs></action>"));
}

TEST(SocketHelperToolCommunicatorTest, TheChildGetsTheTestOptionOnlyWhenGiven) {
  ElevationFacts facts;
  facts.locale = "fr_FR";
  HelperToolSettings settings;
  // The lambda refers to the local facts, so the change made further down reaches the same helper:
  // childArguments has to ask for the facts on each call, not once at construction.
  settings.facts = [&facts] { return facts; };
  SocketHelperToolCommunicator helper(settings);
  const std::string pid = "--pid=" + std::to_string(::getpid());
  EXPECT_EQ(helper.childArguments("chan"),
            (std::vector<std::string>{"--pipename=chan", "--locale=fr_FR", pid}));
  facts.hasTestOption = true;
  // hasTestOption tells an empty option from an absent one: set with an empty value it still
  // yields a bare --test= at the end.
  facts.testOption = "";
  EXPECT_EQ(helper.childArguments("chan"),
            (std::vector<std::string>{"--pipename=chan", "--locale=fr_FR", pid, "--test="}));
}

TEST(SocketHelperToolCommunicatorTest, TheChildGetsTheParentsProxyLast) {
  ElevationFacts facts;
  facts.locale = "fr_FR";
  ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyValue("http://u:pw@p.corp:3128", &facts.proxy.http));
  HelperToolSettings settings;
  settings.facts = [&facts] { return facts; };
  SocketHelperToolCommunicator helper(settings);
  EXPECT_EQ(helper.childArguments("chan"),
            (std::vector<std::string>{"--pipename=chan", "--locale=fr_FR",
                                      "--pid=" + std::to_string(::getpid()),
                                      "--httpProxy=http://p.corp:3128"}));
}

// From a GNOME session whose proxy mode is manual, the child is handed the
// proxy the desktop gives the applications XML's address and GNOME's
// exceptions as its no-proxy list, in the list's own syntax.
TEST(SocketHelperToolCommunicatorTest, GnomesExceptionsReachTheDaemonRequest) {
  GSettings* gnome =
      zztest::NewGnomeProxySettings("manual", {"localhost", "*.corp.example", "printer:631"});
  ASSERT_NE(gnome, nullptr) << "GNOME's proxy schema (gsettings-desktop-schemas) is not installed";
  // With no ignore list this resolver gives the same proxy for every address, so the exceptions in
  // the result can come only from the GNOME settings object.
  GProxyResolver* desktop = g_simple_proxy_resolver_new("http://p.corp:3128", nullptr);
  zzplatform::SystemProxy::SetDesktopResolverForTesting(desktop);
  zzplatform::SystemProxy::SetDesktopProxySettingsForTesting(gnome);
  // Both objects are used again by GetSettingsToHandOver below, so the setters must hold
  // references of their own by now.
  g_object_unref(desktop);
  g_object_unref(gnome);

  ElevationFacts facts;
  facts.locale = "fr_FR";
  zzplatform::SystemProxy::GetSettingsToHandOver("https://svc.example/core/v1/applications", &facts.proxy);
  // The fakes are taken out as soon as the facts are filled, so that they do not stay in place for
  // later tests.
  zzplatform::SystemProxy::SetDesktopProxySettingsForTesting(nullptr);
  zzplatform::SystemProxy::SetDesktopResolverForTesting(nullptr);
  HelperToolSettings settings;
  settings.facts = [&facts] { return facts; };
  SocketHelperToolCommunicator helper(settings);
  // The one desktop proxy serves both http and https. Of the exceptions, localhost passes
  // unchanged, *.corp.example becomes .corp.example, and printer:631, which names a port, is left
  // out.
  EXPECT_EQ(helper.childArguments("chan"),
            (std::vector<std::string>{"--pipename=chan", "--locale=fr_FR",
                                      "--pid=" + std::to_string(::getpid()),
                                      "--httpProxy=http://p.corp:3128", "--httpsProxy=http://p.corp:3128",
                                      "--noProxy=localhost,.corp.example"}));
}

}  // namespace
}  // namespace zzapp
