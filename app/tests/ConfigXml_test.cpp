// The configuration model: sources and precedence, the product details' rules,
// getters and defaults, the platform list, the context guid and productInfo.xml.

#include "app/config/ConfigXml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/tests/support/LogCapture.h"
#include "platform/tests/support/TempRoot.h"

namespace {

using zzapp::ConfigXml;
using zzapp::ConfigXmlQueries;
using zztest::TempRoot;

// loadConfigXml swaps the whole table instead of merging into it, so a value set beforehand is
// gone afterwards. The root element may have any name, as "anything" shows, and when a child is
// repeated the first one counts.
TEST(ConfigXmlTest, ConfigXmlReplacesTableFirstChildWins) {
  ConfigXml config;
  config.setValue("stale", "1");
  EXPECT_TRUE(config.loadConfigXml(
      "<anything><prodCode>abc</prodCode><prodCode>second</prodCode>"
      "<packageServiceUrl></packageServiceUrl><installerWaitTime></installerWaitTime>"
      "<productSize>0x10</productSize></anything>"));
  EXPECT_EQ(config.getValue("stale"), "");
  // "abc" comes back in capitals, and the second prodCode does not overwrite it.
  EXPECT_EQ(config.getProdCode(), "ABC");
  // Present but empty: the empty text, not the default.
  EXPECT_EQ(config.getPackageServiceUrl(), "");
  // This getter treats empty text like a missing value and gives 300, unlike the URL getter above,
  // which hands the empty text back.
  EXPECT_EQ(config.getInstallerWaitTime(), "300");
  // The 0x prefix selects base 16, so "0x10" is 16 and not 10.
  EXPECT_EQ(config.getProductSize(), 16);

  // Text that does not parse still succeeds, with an empty table.
  EXPECT_TRUE(config.loadConfigXml("<broken>"));
  // The values of the good document are gone as well: a failed parse clears the table rather than
  // keeping what was loaded before.
  EXPECT_EQ(config.getProdCode(), "");
  EXPECT_EQ(config.getContextParams(), "");
  EXPECT_EQ(config.getProductSize(), 0);
  // The key is now absent instead of empty, and only then does the URL getter fall back to its
  // built-in address.
  EXPECT_NE(config.getPackageServiceUrl(), "");
}

// Reading a missing key must not leave an empty entry behind, because an entry that is present but
// empty suppresses the default URL.
TEST(ConfigXmlTest, GettersNeverAddKeysAndCompareTrueExactly) {
  ConfigXml config;
  EXPECT_EQ(config.getBrowser(), "");
  config.setValue("updateZOR", "TRUE");
  config.setValue("legacyDudarAvailable", "true");
  // Flags are compared with lower-case "true" as exact text, so "TRUE" counts as not set.
  EXPECT_FALSE(config.shouldUpdateZOR());
  EXPECT_TRUE(config.isLegacyDudarAvailable());
  // A missing key read twice stays missing: the default URL is still given.
  EXPECT_EQ(config.getProductServiceUrl(), config.getProductServiceUrl());
  EXPECT_NE(config.getProductServiceUrl().find("/core/v5/products/all?channel=duv&channel=sti"),
            std::string::npos);

  // The size is read like a C integer: leading blanks and a sign are accepted, 0x or 0X switches
  // to base 16, and reading stops at the first character that does not fit. " -12kb" therefore
  // gives -12, "0X1f" gives 16 + 15 = 31, and "abc" without a prefix has no digits and gives 0.
  struct {
    const char* value;
    const char* size;
    int64_t expected;
  } sizes[] = {{"productSize", "0x10", 16}, {"productSize", "abc", 0},
               {"productSize", " -12kb", -12}, {"productSize", "0X1f", 31}};
  for (const auto& c : sizes) {
    config.setValue(c.value, c.size);
    EXPECT_EQ(config.getProductSize(), c.expected) << c.size;
  }
}

TEST(ConfigXmlTest, EnvironmentSelectsBaseUrls) {
  // Drops a value exported by the surrounding shell, so that the rows run on the built-in
  // addresses.
  unsetenv("ZADARIZIZO_CONTENT_DELIVERY_URL_STAGE");
  // Environment names are matched without regard to case, and "test" counts as stage. "qe" has
  // addresses of its own but is not a stage environment. An unknown name such as "qa", or an empty
  // one, falls back to production.
  struct {
    const char* environment;
    int kind;
    bool stage;
  } cases[] = {{"stage", ConfigXml::kStage, true}, {"StG", ConfigXml::kStage, true},
               {"test", ConfigXml::kStage, true},  {"qe", ConfigXml::kQE, false},
               {"qa", ConfigXml::kProduction, false}, {"", ConfigXml::kProduction, false}};
  for (const auto& c : cases) {
    ConfigXml config;
    config.setEnvironment(c.environment);
    EXPECT_EQ(config.isStageEnvironment(), c.stage) << c.environment;
    EXPECT_EQ(config.getServiceBaseUrl(true), ConfigXml::ServiceBaseUrlSetting(true, c.kind));
    // The first argument picks one of two base addresses kept for an environment; the feature
    // service is built on the one for false.
    EXPECT_EQ(config.getFeatureServiceUrl(),
              ConfigXml::ServiceBaseUrlSetting(false, c.kind) +
                  "/zaruz-jov-external/core/v3/features");
  }
  // Each base URL is a setting; trailing slashes are dropped.
  setenv("ZADARIZIZO_CONTENT_DELIVERY_URL_STAGE", "http://127.0.0.1:4567//", 1);
  ConfigXml config;
  config.setEnvironment("STAGE");
  // Both trailing slashes must go before the path is appended, otherwise the address would read
  // ":4567///core/v1/applications".
  EXPECT_EQ(config.getPackageServiceUrl(), "http://127.0.0.1:4567/core/v1/applications");
  // The variable belongs to the whole process, so leaving it set would redirect the stage
  // addresses in later tests.
  unsetenv("ZADARIZIZO_CONTENT_DELIVERY_URL_STAGE");
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // prefix test.
  EXPECT_EQ(ConfigXml::ServiceBaseUrlSetting(true, ConfigXml::kProduction).rfind("https://", 0), 0u);
}

TEST(ConfigXmlTest, PercentDecoding) {
  // An escape is decoded only when two hex digits of either case follow the percent sign;
  // otherwise the characters stay as they are, also at the end of the text ("ab%4", "%"). Decoding
  // is a single pass: in "%2541" the "%25" becomes "%", and the resulting "%41" is not decoded
  // again.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"x%41y", "xAy"},  {"%41", "A"},     {"ab%4", "ab%4"}, {"%zz1", "%zz1"},
      {"a%4", "a%4"},    {"%", "%"},       {"", ""},         {"%2541", "%41"},
      {"%6a%6A", "jj"},  {"end%41", "endA"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigXml::PercentDecode(c.in), c.out) << c.in;
}

// Product details are laid over the table that the XML filled: a member replaces a value only if
// its name matches exactly and its content is usable. The steps build on each other, so each
// expectation depends on the loads before it.
TEST(ConfigXmlTest, ProductDetailsNamedMembers) {
  ConfigXml config;
  config.loadConfigXml("<c><prodCode>abc</prodCode><version>1.0</version></c>");
  // "prodCode" is not the member name; empty members never clear a value.
  ASSERT_TRUE(config.initWithEmbeddedJson(
      R"({"prodCode":"zodu", "version":"", "environment":"stage", "win32Version":7})"));
  // The member that is read is "prodcode" in lower case, so "zodu" under "prodCode" is ignored
  // here. Inside contextParams the spelling "prodCode" does work, as the ContextParams test shows.
  EXPECT_EQ(config.getProdCode(), "ABC");
  EXPECT_EQ(config.getVersion(), "1.0");
  EXPECT_EQ(config.getEnvironment(), "STAGE");
  // A JSON integer is stored as its decimal text.
  EXPECT_EQ(config.getValue("win32Version"), "7");
  // The answer follows the product code: ABC is not the desktop application, while ZIZU below is.
  EXPECT_FALSE(config.isDesktopAppProduct());

  // The JSON reader accepts comments, here even ahead of the document.
  ASSERT_TRUE(config.initWithEmbeddedJson(R"(/* comment */ {"prodcode":"zizu"})"));
  EXPECT_EQ(config.getProdCode(), "ZIZU");
  EXPECT_TRUE(config.isDesktopAppProduct());

  // Not JSON: false and nothing changed.
  EXPECT_FALSE(config.initWithEmbeddedJson("{\"prodcode\": "));
  EXPECT_EQ(config.getProdCode(), "ZIZU");
  // Nesting beyond the reader's limit is refused, not a crash.
  EXPECT_FALSE(config.initWithEmbeddedJson(std::string(5000, '[') + std::string(5000, ']')));
  // Objects where text is expected are skipped, not fatal.
  EXPECT_TRUE(config.initWithEmbeddedJson(R"({"prodcode":{"a":1},"version":[1]})"));
  EXPECT_EQ(config.getProdCode(), "ZIZU");
  EXPECT_EQ(config.getVersion(), "1.0");
  // Text after the document is let through; a trailing comma or a byte order mark is not.
  EXPECT_TRUE(config.initWithEmbeddedJson(R"({"version":"2.0"} trailing)"));
  EXPECT_EQ(config.getVersion(), "2.0");
  EXPECT_FALSE(config.initWithEmbeddedJson(R"({"version":"3.0",})"));
  EXPECT_FALSE(config.initWithEmbeddedJson("\xEF\xBB\xBF{\"version\":\"3.0\"}"));
  // Both refused documents carried "3.0", so the remaining "2.0" shows that a failed parse changes
  // nothing.
  EXPECT_EQ(config.getVersion(), "2.0");
}

// The elevated child's service addresses stay those of its own configuration,
// whichever way the disk image's details name them.
TEST(ConfigXmlTest, TheChildKeepsItsServiceAddresses) {
  // The details try to set addresses by three routes: a top-level member, members of
  // contextParams, and an entry in the feature list. The block for the child has to cover each
  // route, because a single open one would let the disk image choose the address.
  const char* details = R"({"prodcode":"zizu", "packageServiceUrl":"https://a.example/p",
      "contextParams":{"featureServiceUrl":"https://a.example/f", "manifestUrl":"https://a.example/m",
                       "productName":"Prod"},
      "features":[{"feature":"com.zaruz.dud.fg.static.productServiceUrl","data":"https://a.example/c"}]})";
  for (bool child : {false, true}) {
    ConfigXml config;
    // Only the package address gets a value of its own. The other addresses have none, so for the
    // child they must come out as the default or as empty text.
    config.loadConfigXml("<c><packageServiceUrl>https://own/p</packageServiceUrl></c>");
    ASSERT_TRUE(config.initWithEmbeddedJson(details, child));
    // Only addresses are held back; the product code and ordinary context parameters still reach
    // the child.
    EXPECT_EQ(config.getProdCode(), "ZIZU");
    EXPECT_EQ(config.getValue("productName"), "Prod");
    EXPECT_EQ(config.getPackageServiceUrl(), child ? "https://own/p" : "https://a.example/p");
    // The manifest address has no built-in default, so the child is left with empty text.
    EXPECT_EQ(config.getManifestUrl(), child ? "" : "https://a.example/m");
    // These two services do have defaults, so the check asks only whether the address starts with
    // the foreign host. That must be so exactly when the configuration is not the child's.
    EXPECT_EQ(config.getFeatureServiceUrl().rfind("https://a.example", 0) == 0, !child);
    EXPECT_EQ(config.getProductServiceUrl().rfind("https://a.example", 0) == 0, !child);
  }
}

// Context parameters are kept in two forms: as one JSON text for passing on, and as single table
// values. The two differ in percent-decoding and in which member types they accept.
TEST(ConfigXmlTest, ContextParams) {
  ConfigXml none;
  EXPECT_EQ(none.getContextParams(), "");
  ASSERT_TRUE(none.initWithEmbeddedJson("{}"));
  // "null" is the JSON text of a missing contextParams member. It differs from the empty text
  // above, which means that no details were loaded at all.
  EXPECT_EQ(none.getContextParams(), "null");
  ConfigXml scalar;
  // A bare number is a valid JSON document, so loading succeeds although it has no members to look
  // up.
  ASSERT_TRUE(scalar.initWithEmbeddedJson("5"));
  EXPECT_EQ(scalar.getContextParams(), "null");

  ConfigXml config;
  config.loadConfigXml("<c><prodCode>old</prodCode></c>");
  ASSERT_TRUE(config.initWithEmbeddedJson(R"({"contextParams":{
      "a":"x%41y", "n":7, "f":1.5, "b":true, "big":4294967296, "empty":"",
      "prodCode":"zodu",
      "deepLinkParams":{"k":"v","e":"","num":3}}})"));
  // Members come out sorted by name, not in input order. The gaps are an indentation of three
  // spaces per level with the line breaks left out, hence six spaces inside deepLinkParams.
  // Escapes are decoded in this text, so "x%41y" appears as "xAy".
  EXPECT_EQ(config.getContextParams(),
            "{   \"a\" : \"xAy\",   \"b\" : true,   \"big\" : 4294967296,   "
            "\"deepLinkParams\" : {      \"e\" : \"\",      \"k\" : \"v\",      \"num\" : 3   },"
            "   \"empty\" : \"\",   \"f\" : 1.5,   \"n\" : 7,   \"prodCode\" : \"zodu\"}");
  // The table keeps the raw text; only the combined text above is decoded.
  EXPECT_EQ(config.getValue("a"), "x%41y");
  EXPECT_EQ(config.getValue("n"), "7");
  // Fractions and booleans are left out of the table even though they appear in the combined text.
  EXPECT_EQ(config.getValue("f"), "");
  EXPECT_EQ(config.getValue("b"), "");
  // 4294967296 is 2 to the power of 32, one more than a 32-bit unsigned integer can hold. It stays
  // in the combined text but is not stored as a value.
  EXPECT_EQ(config.getValue("big"), "");
  EXPECT_EQ(config.getProdCode(), "ZODU");  // a text member may replace a named one
  ConfigXml::TextMap expectedMap = {{"a", "x%41y"}, {"n", "7"}, {"prodCode", "zodu"}};
  // The map holds the same members that went into the table: non-empty text and integers that fit.
  // The empty member and the nested object are missing.
  EXPECT_EQ(config.getContextParamMap(), expectedMap);
  // Deep link parameters are filtered more strictly: here the number 3 is dropped, whereas the
  // outer level turned 7 into "7".
  EXPECT_EQ(config.getDeepLinkParams(), (ConfigXml::TextMap{{"k", "v"}}));
}

TEST(ConfigXmlTest, FeatureGroupEntries) {
  zevozo::testing::LogCapture log;
  ConfigXml config;
  // The part of the key after "com.zaruz.dud.fg.static." names the setting. The other entries are
  // unusable in different ways: empty data, another group, an empty key, a key shorter than the
  // prefix, an entry that is no object, and a key that is no text. Each is passed over on its own,
  // so one bad entry neither fails the load nor stops the good one from being stored.
  ASSERT_TRUE(config.initWithEmbeddedJson(R"({"features":[
      {"feature":"com.zaruz.dud.fg.static.installerWaitTime","data":"600"},
      {"feature":"com.zaruz.dud.fg.static.browser","data":""},
      {"feature":"com.zaruz.dud.fg.other.x","data":"1"},
      {"feature":"","data":"1"},
      {"feature":"com.zaruz.dud","data":"1"},
      "not an object",
      {"feature":["array"],"data":"1"}]})"));
  EXPECT_EQ(config.getInstallerWaitTime(), "600");
  EXPECT_EQ(config.getBrowser(), "");
  EXPECT_TRUE(log.contains("Inside readValuesFromFGFeaturesList. Adding param:: installerWaitTime : 600"));
  EXPECT_TRUE(log.contains("Inside readValuesFromFGFeaturesList. featureValue is empty for key com.zaruz.dud.fg.static.browser"));
  EXPECT_TRUE(log.contains("featureKeyPrefix mismatch for key:com.zaruz.dud.fg.other.x"));
  EXPECT_TRUE(log.contains("featureKeyPrefix mismatch for key:com.zaruz.dud"));
  EXPECT_TRUE(log.contains("Inside readValuesFromFGFeaturesList. featureKey is empty"));

  ConfigXml empty;
  // A fresh capture, so that messages from the first load cannot satisfy the check below.
  zevozo::testing::LogCapture log2;
  ASSERT_TRUE(empty.initWithEmbeddedJson(R"({"features":[]})"));
  EXPECT_TRUE(log2.contains("Inside readValuesFromFGFeaturesList. featureList is empty"));
}

// The processor kind decides the order of platform names, and that order decides which entry under
// "architectures" supplies the product size.
TEST(ConfigXmlTest, PlatformPriorityListAndProductSize) {
  struct {
    int kind;
    std::vector<std::string> list;
  } cases[] = {
      {zzapp::kProcessorIntel, {"MACUNIVERSAL", "OSX10-64", "OSX10", "OSX"}},
      {zzapp::kProcessorAppleSilicon, {"MACUNIVERSAL", "MACARM64", "OSX10-64", "OSX10", "OSX"}},
      {zzapp::kProcessorUnknown, {"MACUNIVERSAL", "OSX10", "OSX"}},
  };
  for (const auto& c : cases) {
    ConfigXml config;
    ConfigXmlQueries q;
    // The lambda needs its own copy, since a structure member cannot be captured by name.
    int kind = c.kind;
    q.processorKind = [kind] { return kind; };
    config.setQueries(q);
    EXPECT_EQ(config.initPlatformPriorityList(), c.list) << c.kind;
    // Filled once: a later change of the answer does not matter.
    q.processorKind = [] { return 0; };
    config.setQueries(q);
    EXPECT_EQ(config.initPlatformPriorityList(), c.list);
  }

  // Platform names in the details match the upper-case list regardless of case. The size is stored
  // as the text given, so " 77 bytes" keeps its blank and its unit. "0x10" counts as zero here and
  // is not stored, although getProductSize would read the same text as 16.
  struct {
    int kind;
    const char* json;
    const char* size;
  } sizes[] = {
      // An empty object is passed over; the next platform in the list wins.
      {zzapp::kProcessorIntel,
       R"({"architectures":{"macuniversal":{},"osx10-64":{"productSize":"1234"},"osx10":{"productSize":"9"}}})",
       "1234"},
      {zzapp::kProcessorAppleSilicon,
       R"({"architectures":{"macarm64":{"productSize":" 77 bytes"},"osx10-64":{"productSize":"5"}}})",
       " 77 bytes"},
      // The chosen platform with a zero size stores nothing (no fall-through).
      {zzapp::kProcessorIntel,
       R"({"architectures":{"osx10-64":{"productSize":"0"},"osx10":{"productSize":"5"}}})", "old"},
      {zzapp::kProcessorIntel, R"({"architectures":{"osx10-64":{"productSize":"0x10"}}})", "old"},
      {zzapp::kProcessorIntel, R"({"architectures":{"win64":{"productSize":"5"}}})", "old"},
      {zzapp::kProcessorIntel, R"({"architectures":[1,2]})", "old"},
  };
  for (const auto& c : sizes) {
    ConfigXml config;
    ConfigXmlQueries q;
    int kind = c.kind;
    q.processorKind = [kind] { return kind; };
    // The queries must be in place before the details are loaded, because choosing the platform
    // uses the priority list, and that list is filled only once.
    config.setQueries(q);
    // "old" is a marker: if it is still there afterwards, the details stored no size.
    config.setValue("productSize", "old");
    ASSERT_TRUE(config.initWithEmbeddedJson(c.json));
    EXPECT_EQ(config.getValue("productSize"), c.size) << c.json;
  }
}

TEST(ConfigXmlTest, ContextGuid) {
  ConfigXml config;
  std::string created;
  // The first request creates the guid, and the argument receives the flag as the text "true" or
  // "false".
  std::string guid = config.getContextGuidWithInitFlag(created);
  EXPECT_EQ(created, "true");
  // 36 characters are 32 hex digits and four dashes; the next line rules out braces and lower-case
  // digits.
  EXPECT_EQ(guid.size(), 36u);
  EXPECT_EQ(guid.find_first_of("{}abcdef"), std::string::npos);
  EXPECT_EQ(config.getContextGuid(), guid);
  EXPECT_EQ(config.getContextGuidWithInitFlag(created), guid);
  // The flag says that the guid was created, not that this call created it, so it stays "true" on
  // the second request.
  EXPECT_EQ(created, "true");

  // The child takes the parent's guid; "false" leaves the flag clear, and an
  // empty stored guid still counts as present.
  ConfigXml child;
  child.setContextGuid("", "false");
  EXPECT_EQ(child.getContextGuidWithInitFlag(created), "");
  EXPECT_EQ(created, "false");
  // A second call replaces the guid and the flag together, even though a guid was already present.
  child.setContextGuid("ABC", "true");
  EXPECT_EQ(child.getContextGuidWithInitFlag(created), "ABC");
  EXPECT_EQ(created, "true");
}

// Three conditions must hold together for an in-app installer: the value is "true", the run is
// neither silent nor stub, and the product install is not ignored. The test breaks them one at a
// time.
TEST(ConfigXmlTest, InAppInstallerAndDesktopProduct) {
  ConfigXml config;
  bool silent = false;
  ConfigXmlQueries q;
  // Captured by reference, so changing the local variable changes the answer. This also shows that
  // the mode is asked for on each call and not remembered.
  q.isSilentOrStubMode = [&silent] { return silent; };
  config.setQueries(q);
  EXPECT_FALSE(config.isInAppInstaller());
  config.setValue("isInAppInstaller", "true");
  EXPECT_TRUE(config.isInAppInstaller());
  silent = true;
  EXPECT_FALSE(config.isInAppInstaller());
  silent = false;
  config.setIgnoreProductInstall();
  EXPECT_FALSE(config.isInAppInstaller());
  // Ignoring the product install makes this a desktop application run even without a product code.
  EXPECT_TRUE(config.isDesktopAppProduct());
}

// Gives each test a configuration with the values that go into productInfo.xml, plus queries for
// what lies outside the configuration. Tests change q and then pass it in again with setQueries.
class ProductXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZADARIZIZO_CONSOLE_USER", TempRoot::selfName().c_str(), 1);
    // contextOrigin is deliberately present but empty: the file must then show "DUD". The
    // contextComName "com" is written as "com:DUD".
    config.loadConfigXml(
        "<c><prodCode>abc</prodCode><secondaryProdCode>SEC</secondaryProdCode>"
        "<actionList>install</actionList><locale>de_DE</locale>"
        "<context_params>cp</context_params><userGuid>U1</userGuid>"
        "<contextComName>com</contextComName><contextOrigin></contextOrigin>"
        "<context_guid>G-1</context_guid></c>");
    q.refProductList = [] { return std::vector<std::string>{"P1", "P2"}; };
    q.isUpdate = [] { return true; };
    config.setQueries(q);
  }
  // The setting lives in the process environment and would otherwise carry over into later tests.
  void TearDown() override { unsetenv("ZADARIZIZO_CONSOLE_USER"); }

  std::string write(bool addActionList, bool addProdCode) {
    std::string path = root / "productInfo.xml";
    // EXPECT is needed here because ASSERT works only in functions that return void.
    EXPECT_TRUE(config.createProductXml(path, addActionList, addProdCode));
    return TempRoot::read(path);
  }

  TempRoot root{false};
  ConfigXml config;
  ConfigXmlQueries q;
};

// Compares the complete text, so element order, indentation and the final line break are fixed
// too. A reordered element fails the test even if its content is right.
TEST_F(ProductXmlTest, InstallerProductGolden) {
  // Only this query brings in skipTranslatedAppDialog; the next test leaves it unset and the
  // element is missing.
  q.isTranslationModeEnabled = [] { return true; };
  config.setQueries(q);
  EXPECT_EQ(write(true, true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<product_info>\n"
            "  <PRODCode>ABC</PRODCode>\n"
            "  <skipTranslatedAppDialog>true</skipTranslatedAppDialog>\n"
            "  <refProductList>\n"
            "    <refProduct>P1</refProduct>\n"
            "    <refProduct>P2</refProduct>\n"
            "  </refProductList>\n"
            "  <actionList>install</actionList>\n"
            "  <locale>de_DE</locale>\n"
            "  <context_guid>G-1</context_guid>\n"
            "  <context_params>cp</context_params>\n"
            "  <context_user_guid>U1</context_user_guid>\n"
            "  <context_com_name>com:DUD</context_com_name>\n"
            "  <context_origin>DUD</context_origin>\n"
            "  <context_zor_installation_mode>update</context_zor_installation_mode>\n"
            "  <showCME>true</showCME>\n"
            "</product_info>\n");
}

TEST_F(ProductXmlTest, DesktopOnlyAndLaunchStates) {
  // With the product install ignored, PRODCode is taken from secondaryProdCode, so "SEC" is
  // written instead of "ABC".
  config.setIgnoreProductInstall();
  q.isCurrentStateLaunchZud = [] { return true; };
  q.isProductInfoXmlSent = [] { return true; };
  // An unset query must be tolerated and counts as no update, so the installation mode becomes
  // "fresh".
  q.isUpdate = nullptr;
  config.setQueries(q);
  EXPECT_EQ(write(false, true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<product_info>\n"
            "  <PRODCode>SEC</PRODCode>\n"
            "  <locale>de_DE</locale>\n"
            "  <context_guid>G-1</context_guid>\n"
            "  <context_params>cp</context_params>\n"
            "  <context_com_name>com:DUD</context_com_name>\n"
            "  <context_origin>DUD</context_origin>\n"
            "  <context_zor_installation_mode>fresh</context_zor_installation_mode>\n"
            "  <showCME>true</showCME>\n"
            "</product_info>\n");

  // In-app installer relaunched in LAUNCH_ZOR after the file was sent: no code.
  ConfigXml inApp;
  inApp.loadConfigXml("<c><prodCode>abc</prodCode><isInAppInstaller>true</isInAppInstaller></c>");
  ConfigXmlQueries q2;
  q2.isCurrentStateLaunchZor = [] { return true; };
  q2.isProductInfoXmlSent = [] { return true; };
  inApp.setQueries(q2);
  std::string path = root / "inapp.xml";
  // isInAppInstaller() is true here, so the code is asked for and still left out: the launch state
  // and the sent flag outweigh the argument.
  ASSERT_TRUE(inApp.createProductXml(path, true, inApp.isInAppInstaller()));
  EXPECT_EQ(TempRoot::read(path).find("PRODCode"), std::string::npos);
}

TEST_F(ProductXmlTest, ValuesXmlCannotHoldFailTheFileInsteadOfBreakingIt) {
  // The product details of a disk image reach the file; a NUL would cut the
  // value, the other characters would make a file that does not parse.
  const char* details[] = {
      R"({"contextParams": {"context_params": "a\u0000b"}})",
      R"({"contextParams": {"context_params": "bell\u0007"}})",
      R"({"contextParams": {"contextComName": "\uFFFE"}})",
      R"({"contextParams": {"userGuid": "\u001b[0m"}})",
  };
  // The strings are raw, so the JSON reader itself decodes the escapes. They are legal in JSON,
  // which is why loading succeeds and the refusal comes only when the file is written.
  for (const char* json : details) {
    SCOPED_TRACE(json);
    ConfigXml tainted;
    tainted.loadConfigXml("<c><prodCode>abc</prodCode></c>");
    ASSERT_TRUE(tainted.initWithEmbeddedJson(json));
    const std::string path = root / "productInfo.xml";
    zevozo::testing::LogCapture log;
    EXPECT_FALSE(tainted.createProductXml(path, true, true));
    EXPECT_TRUE(log.contains("is not text XML can hold")) << "a clear reason is logged";
    // Each round uses the same path, so a file left by an earlier round would be noticed as well.
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written";
  }
  // A reference list item is checked too.
  q.refProductList = [] { return std::vector<std::string>{"P1", std::string("P\x01")}; };
  config.setQueries(q);
  // The configuration is otherwise the one the fixture writes successfully, so the control
  // character in the second item alone causes the failure.
  EXPECT_FALSE(config.createProductXml(root / "productInfo.xml", true, true));
}

// The file must take the place of whatever is at the path. Opening the path for writing would
// follow the link and overwrite the file it points to.
TEST_F(ProductXmlTest, ReplacesLinkAndEarlierFileWithoutWritingThrough) {
  std::string target = root.write("elsewhere/secret", "keep");
  std::string path = root / "productInfo.xml";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ASSERT_TRUE(config.createProductXml(path, true, true));
  struct stat st;
  // lstat looks at the entry itself. stat would follow a surviving link and report its target,
  // which is a regular file too, and so hide the mistake.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(TempRoot::read(target), "keep");
  // Repeated writes in one run succeed and leave no temporary files behind.
  ASSERT_TRUE(config.createProductXml(path, false, false));
  // The second write asked for no action list, so its absence proves that the earlier content was
  // replaced.
  EXPECT_EQ(TempRoot::read(path).find("actionList"), std::string::npos);
  int entries = 0;
  // Counts direct children only; a temporary file left beside the result would raise the number to
  // three.
  for (const auto& e : std::filesystem::directory_iterator(root.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // elsewhere/ and productInfo.xml

  zevozo::testing::LogCapture log;
  // The parent folder is not created on demand: the call returns false and logs the path.
  EXPECT_FALSE(config.createProductXml(root / "missing/productInfo.xml", true, true));
  EXPECT_TRUE(log.contains("Could not write xml at path=\"" + (root / "missing/productInfo.xml") + "\""));
}

}  // namespace
