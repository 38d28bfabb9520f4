// The product catalogue read from a loaded document: version order, the newest
// usable version, the platform entry for the processor and the entries read
// from it, and the answers after a failed fetch.

#include "install/ProductsData.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <atomic>
#include <cstdint>

#include "core/tests/support/LogCapture.h"
#include "install/tests/support/CatalogueFixtures.h"

// The XPath work of the catalogue's queries: while counting, every query
// evaluated adds the number of elements of the document it runs on (the most
// an XPath step over it may walk). The program's own definition stands in
// for the library's and hands every call on to it.
namespace {
// Tests the catalogue on XML given as text, without a download: Loaded builds a ProductsData with
// fixed machine inputs and loads the document, and the tests compare its answers on versions,
// platforms and entries. The growth test measures a search by counting the work of its XPath
// queries instead of its time, so the result does not depend on the speed of the machine. The flag
// and the counter are shared by the whole program, so a measurement has to reset the counter and
// keep the flag on just around the call it measures.
std::atomic<bool> gCountProductsXPathWork{false};
std::atomic<uint64_t> gProductsXPathWork{0};

// Counts the elements among the node, its following siblings and all their descendants; null gives
// 0, and text or comments add nothing. Siblings are walked by the loop and children by recursion,
// so the recursion is as deep as the nesting and not as the list is long. For <a><b/>t<c/></a> the
// children give 2, and with a itself the result is 3.
uint64_t ElementsUnder(xmlNodePtr node) {
  uint64_t count = 0;
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) count += 1 + ElementsUnder(node->children);
  }
  return count;
}
}  // namespace

// C linkage and the library's exact signature give this function the symbol the library exports,
// which is what makes the program's calls arrive here.
extern "C" xmlXPathObjectPtr xmlXPathEvalExpression(const xmlChar* query,
                                                    xmlXPathContextPtr context) {
  using Evaluate = xmlXPathObjectPtr (*)(const xmlChar*, xmlXPathContextPtr);
  // RTLD_NEXT asks for the next definition after this one in the search order. A plain lookup of
  // the name could return this very function, which would then call itself without end. The lookup
  // runs once, at the first call.
  static const Evaluate library =
      reinterpret_cast<Evaluate>(dlsym(RTLD_NEXT, "xmlXPathEvalExpression"));
  // The null checks protect the counting alone; the call is passed on unchanged, so the library
  // still decides what a null context means.
  if (gCountProductsXPathWork.load() && context != nullptr && context->doc != nullptr) {
    gProductsXPathWork += ElementsUnder(xmlDocGetRootElement(context->doc));
  }
  return library(query, context);
}

namespace zzinstall {
namespace {

using testing::AppleSiliconInputs;
using testing::IntelInputs;
using testing::ReadFixture;
using Strings = std::vector<std::string>;

std::unique_ptr<ProductsData> Loaded(const std::string& xml, CatalogueInputs in = IntelInputs()) {
  // The inputs are captured by value, so the provider stays valid after this function has
  // returned.
  auto products = std::make_unique<ProductsData>([in] { return in; });
  EXPECT_TRUE(products->loadProductsXml(xml));
  return products;
}

// A catalogue of the version 2.0 (given) and a plain usable 1.0.
std::string TwoVersions(const std::string& product20) {
  // The 1.0 entry has the locale "mul", which keeps it usable for the French inputs too. A latest
  // version of 1.0 therefore means that 2.0 was rejected; if nothing were usable the answer would
  // be 0.0.
  return "<channels><channel><products>" + product20 +
         "<product version=\"1.0\"><platforms><platform id=\"osx10\">"
         "<languageSet bundleId=\"b\"><locales><locale name=\"mul\"/></locales></languageSet>"
         "</platform></platforms></product></products></channel></channels>";
}

// Compared as text, 9.5 would come before 9.10 and 10.0 after all the 9.x versions; compared by
// their numbers, 10 is greater than 5 and 10.0 leads.
TEST(ProductsDataTest, VersionsNewestFirstByTheirNumbers) {
  auto products = Loaded(ReadFixture("products.xml"));
  EXPECT_EQ(products->getProductVersions(), (Strings{"10.0", "9.10", "9.5", "9.2", "9.1", "8.0"}));
  EXPECT_EQ(products->fetchState(), ProductsData::kLoaded);
  EXPECT_TRUE(products->isProductAvailableForPlatform());
}

TEST(ProductsDataTest, LatestUsableVersionOfTheFixture) {
  struct Case {
    const char* name;
    CatalogueInputs in;
    const char* latest;
  };
  CatalogueInputs french = IntelInputs();
  french.locale = "fr_FR";
  // The fixture lists 10.0 first, yet none of the three inputs can use it, so the latest usable
  // version differs from the newest listed one. The French inputs reject 9.10 as well and fall to
  // 9.5.
  const Case cases[] = {
      {"intel", IntelInputs(), "9.10"},
      {"french build needed", french, "9.5"},
      {"apple silicon", AppleSiliconInputs(), "9.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto products = Loaded(ReadFixture("products.xml"), c.in);
    EXPECT_EQ(products->getLatestVersion(), c.latest);
  }
  auto products = Loaded(ReadFixture("products.xml"));
  EXPECT_TRUE(products->isVersionApplicable("9.1"));
  EXPECT_FALSE(products->isVersionApplicable("9.2"));  // disabled for its platform
  EXPECT_FALSE(products->isVersionApplicable("8.0"));  // Apple silicon only
  // The same document answers differently for other inputs: usability belongs to the machine as
  // well as to the version.
  EXPECT_TRUE(
      Loaded(ReadFixture("products.xml"), AppleSiliconInputs())->isVersionApplicable("8.0"));
}

TEST(ProductsDataTest, WhatMakesAVersionUnusable) {
  struct Case {
    const char* name;
    std::string product;
    CatalogueInputs in;
    const char* latest;
  };
  CatalogueInputs french = IntelInputs();
  french.locale = "fr_FR";
  const auto platform = [](const std::string& id, const std::string& inner = "") {
    return "<platform id=\"" + id + "\">" + inner + "</platform>";
  };
  const auto product = [](const std::string& inner) {
    return "<product version=\"2.0\">" + inner + "</product>";
  };
  // The same entry is put directly under the product or inside a platform, and it counts in both
  // places. Its value is in capitals here and in lower case in other tests, so the comparison must
  // ignore case.
  const std::string disabledEntry =
      "<custom-data><custom-entry key=\"isVersionDisabled\"><value>TRUE</value></custom-entry>"
      "</custom-data>";
  const std::string frenchLocale =
      "<languageSet><locales><locale name=\"fr_FR\"/></locales></languageSet>";
  // In "disabled on another platform only" the osx10-64 entry is the one chosen for Intel, so the
  // disabled osx10 entry beside it does not matter. The id "MacUniversal" is found although it is
  // written in mixed case.
  const Case cases[] = {
      {"usable", product("<platforms>" + platform("osx10") + "</platforms>"), IntelInputs(), "2.0"},
      {"disabled for the product in capitals",
       product(disabledEntry + "<platforms>" + platform("osx10") + "</platforms>"), IntelInputs(),
       "1.0"},
      {"disabled for its platform",
       product("<platforms>" + platform("osx10", disabledEntry) + "</platforms>"), IntelInputs(),
       "1.0"},
      {"disabled on another platform only",
       product("<platforms>" + platform("osx10-64") + platform("osx10", disabledEntry) +
               "</platforms>"),
       IntelInputs(), "2.0"},
      {"no French build", product("<platforms>" + platform("osx10") + "</platforms>"), french,
       "1.0"},
      {"French build", product("<platforms>" + platform("osx10", frenchLocale) + "</platforms>"),
       french, "2.0"},
      {"Apple silicon only on Intel",
       product("<platforms>" + platform("macarm64") + "</platforms>"), IntelInputs(), "1.0"},
      {"Apple silicon only on Apple silicon",
       product("<platforms>" + platform("macarm64") + "</platforms>"), AppleSiliconInputs(), "2.0"},
      {"lower-case id", product("<platforms>" + platform("MacUniversal") + "</platforms>"),
       IntelInputs(), "2.0"},
      {"unknown platform", product("<platforms>" + platform("win64") + "</platforms>"),
       IntelInputs(), "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Loaded(TwoVersions(c.product), c.in)->getLatestVersion(), c.latest);
  }
}

TEST(ProductsDataTest, PlatformEntryByPriorityNotByDocumentOrder) {
  // macarm64 first in the document; the universal build is preferred.
  auto products = Loaded(ReadFixture("products.xml"), AppleSiliconInputs());
  zevozo::CDNode node = nullptr;
  ASSERT_TRUE(products->getApplicablePlatformNode("9.10", node));
  EXPECT_EQ(products->getCustomEntryValue("translationModeEnabled", "9.10", true), "true");
  EXPECT_TRUE(products->isTranslationModeEnabled());
  // Only a process on Apple silicon runs translated.
  EXPECT_FALSE(Loaded(ReadFixture("products.xml"))->isTranslationModeEnabled());
}

TEST(ProductsDataTest, EntriesOfAVersion) {
  auto products = Loaded(ReadFixture("products.xml"));
  EXPECT_NE(products->getCompatibilityCheckScript("9.10").find("function checkCompatibility"),
            std::string::npos);
  EXPECT_EQ(products->getCompatibilityCheckScript("9.5"), "");
  // This call takes no version and answers for the latest usable one, 9.10, not for the newest
  // listed 10.0.
  EXPECT_EQ(products->getSystemRequirementURL(),
            "https://help.example.test/prodx/9.10/requirements");
  std::string bundleId;
  ASSERT_TRUE(products->getLanguageSetBundleId(bundleId));
  EXPECT_EQ(bundleId, "com.example.prodx.910.arm");  // the first entry of the version
  // Starts with one entry to show that getOSRanges appends and does not clear. The two successful
  // calls add one range each, and the two failing ones add nothing, which leaves 3.
  Strings ranges{"kept"};
  EXPECT_TRUE(products->getOSRanges("9.5", ranges));
  EXPECT_TRUE(products->getOSRanges("", ranges));  // the latest usable, 9.10 universal
  EXPECT_EQ(ranges, (Strings{"kept", "12.0.0-", "10.15.0-"}));
  EXPECT_FALSE(products->getOSRanges("8.0", ranges));  // no entry for Intel
  EXPECT_FALSE(products->getOSRanges("9.2", ranges));  // an entry without a range
  EXPECT_EQ(ranges.size(), 3u);
}

TEST(ProductsDataTest, VersionTextsWithQuotesStayInsideTheQuery) {
  // The first version holds a single quote and a piece of XPath. Pasted between single quotes it
  // would end the literal early and add a second path over the whole document. The key holds both
  // kinds of quote, which no single XPath 1.0 literal can contain, so it has to be put together
  // from parts or compared outside the query.
  const std::string xml =
      "<channels><channel><products>"
      "<product version=\"1.0'] | //*[@x='\"><custom-data><custom-entry key=\"k'&quot;\">"
      "<value>quoted</value></custom-entry></custom-data>"
      "<platforms><platform id=\"osx10\"/></platforms></product>"
      "<product version=\"0.9\"><custom-data><custom-entry key=\"k'&quot;\"><value>other</value>"
      "</custom-entry></custom-data><platforms><platform id=\"osx10\"/></platforms></product>"
      "</products></channel></channels>";
  auto products = Loaded(xml);
  EXPECT_EQ(products->getLatestVersion(), "1.0'] | //*[@x='");
  // An empty version stands for the latest usable one, here the version with the quote. The 0.9
  // product has the same key with another value, so a query that ignored the version would be
  // noticed.
  EXPECT_EQ(products->getCustomEntryValue("k'\"", "", false), "quoted");
  EXPECT_EQ(products->getCustomEntryValue("k'\"", "0.9", false), "other");
}

// The answer "0.0" is not kept as a result: the second call searches again, which the log line
// appearing twice proves. Availability is a separate question, answered by the listed versions and
// not by the usable ones.
TEST(ProductsDataTest, NoUsableVersionAnswersZeroEveryTime) {
  zevozo::testing::LogCapture log;
  auto products = Loaded(
      "<channels><channel><products><product version=\"3.0\"><platforms><platform id=\"win64\"/>"
      "</platforms></product></products></channel></channels>");
  EXPECT_EQ(products->getLatestVersion(), "0.0");
  EXPECT_EQ(products->getLatestVersion(), "0.0");
  int searches = 0;
  for (const auto& line : log.lines()) {
    searches += line.message == "Latest version for the product is 0.0" ? 1 : 0;
  }
  EXPECT_EQ(searches, 2);
  EXPECT_TRUE(products->isProductAvailableForPlatform());  // a version is listed
}

// n unusable versions, newest first (disabled for the product, disabled for
// the platform, or without a platform of this machine, in turn), then a
// usable 0.1 at the end.
std::string ManyUnusableVersions(int n) {
  const std::string kinds[] = {
      "<custom-data><custom-entry key=\"isVersionDisabled\"><value>true</value></custom-entry>"
      "</custom-data><platforms><platform id=\"osx10\"/></platforms>",
      "<platforms><platform id=\"osx10\"><custom-data><custom-entry key=\"isVersionDisabled\">"
      "<value>TRUE</value></custom-entry></custom-data></platform></platforms>",
      "<platforms><platform id=\"win64\"/></platforms>",
  };
  std::string xml = "<channels><channel><products>";
  for (int i = n; i >= 1; --i) {
    // The remainder mixes the three reasons evenly: with n = 60, version 60.0 gets kind 0, 59.0
    // kind 2 and 58.0 kind 1. As the one usable version is the oldest, a search has to reject all
    // n before it finds an answer.
    xml += "<product version=\"" + std::to_string(i) + ".0\">" + kinds[i % 3] + "</product>";
  }
  return xml + "<product version=\"0.1\"><platforms><platform id=\"osx10\"/></platforms>" +
         "</product></products></channel></channels>";
}

uint64_t XPathWorkOfTheLatestVersionSearch(int versions) {
  // Loading happens before the counter is reset and the flag set, so its queries are not measured.
  // The result is checked as well, because a search that stopped early would look cheap.
  auto products = Loaded(ManyUnusableVersions(versions));
  gProductsXPathWork = 0;
  gCountProductsXPathWork = true;
  const std::string latest = products->getLatestVersion();
  gCountProductsXPathWork = false;
  EXPECT_EQ(latest, "0.1") << versions << " versions";
  return gProductsXPathWork.load();
}

// Every unusable version used to cost queries over the whole catalogue, so a
// search grew with the square of the catalogue (8,000 versions: 43 s a
// call). Four times the versions must now cost about four times the work.
TEST(ProductsDataTest, TheLatestVersionSearchGrowsWithTheCatalogueNotItsSquare) {
  const uint64_t small = XPathWorkOfTheLatestVersionSearch(60);
  const uint64_t large = XPathWorkOfTheLatestVersionSearch(240);
  // A zero means that the queries did not pass through the counting function; stopping here says
  // so, instead of failing below on 0 < 0.
  ASSERT_GT(small, 0u) << "the queries were not counted";
  // Linear growth gives about 4 times the small count and quadratic growth about 16 times, so a
  // limit of 5 leaves some room above the first and still catches the second.
  EXPECT_LT(large, 5 * small) << "60 versions: " << small << ", 240 versions: " << large;
}

// A version listed by several products is judged on all of them, in
// document order, as the queries over the whole catalogue judge it.
TEST(ProductsDataTest, AVersionOfSeveralProductsIsJudgedOnAllOfThem) {
  const std::string osx = "<platforms><platform id=\"osx10\"/></platforms>";
  const std::string win = "<platforms><platform id=\"win64\"/></platforms>";
  const std::string disabled =
      "<custom-data><custom-entry key=\"isVersionDisabled\"><value>true</value></custom-entry>"
      "</custom-data>";
  struct Case {
    const char* name;
    std::string first, second;
    const char* latest;
  };
  // One product with the platform is enough to make the version usable, but one disabled product
  // is enough to reject it, even when another product would pass.
  const Case cases[] = {
      {"the platform in the second", win, osx, "2.0"},
      {"disabled in the second", osx, disabled + osx, "1.0"},
      {"neither has the platform", win, win, "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two 2.0 products are in different channels with 1.0 between them, so a search that
    // compared just neighbouring products would miss that they belong together.
    auto products = Loaded("<channels><channel><products><product version=\"2.0\">" + c.first +
                           "</product></products></channel><channel><products>"
                           "<product version=\"1.0\">" + osx + "</product>"
                           "<product version=\"2.0\">" + c.second +
                           "</product></products></channel></channels>");
    EXPECT_EQ(products->getLatestVersion(), c.latest);
    // The direct question must agree with the search. The latest version is turned into a
    // std::string because == on two char pointers would compare addresses.
    EXPECT_EQ(products->isVersionApplicable("2.0"), std::string(c.latest) == "2.0");
  }
}

TEST(ProductsDataTest, FailedLoadAnswersEmptyExceptAvailability) {
  // An empty body and a text that does not parse must end in the same state. Afterwards the two
  // availability questions answer true, so a failed fetch is not mistaken for a product that is
  // not offered, while values come back empty, false or "0.0".
  for (const std::string& body : {std::string(), std::string("<channels><unclosed>")}) {
    SCOPED_TRACE(body);
    // Built directly, because Loaded expects the load to succeed.
    ProductsData products([] { return IntelInputs(); });
    EXPECT_FALSE(products.loadProductsXml(body));
    EXPECT_EQ(products.fetchState(), ProductsData::kFailed);
    EXPECT_TRUE(products.isProductAvailableForPlatform());
    EXPECT_TRUE(products.isFrenchBuildAvailable("1.0"));
    EXPECT_TRUE(products.getProductVersions().empty());
    EXPECT_EQ(products.getLatestVersion(), "0.0");
    EXPECT_EQ(products.getSystemRequirementURL(), "");
    EXPECT_EQ(products.getCompatibilityCheckScript("1.0"), "");
    std::string id;
    EXPECT_FALSE(products.getLanguageSetBundleId(id));
    Strings ranges;
    EXPECT_FALSE(products.getOSRanges("1.0", ranges));
  }
}

// This document loads but lists no version, and the answer is false, the opposite of the answer
// after a failed load.
TEST(ProductsDataTest, CatalogueWithoutVersionsIsNotAvailable) {
  auto products = Loaded("<channels><channel><products/></channel></channels>");
  EXPECT_FALSE(products->isProductAvailableForPlatform());
}

TEST(ProductsDataTest, QueryUrlByProcessor) {
  struct Case {
    int processor;
    const char* platforms;
  };
  // The base address already has a query, so each part is joined with "&". The list is not in
  // order of preference: macarm64 stands first for Apple silicon, although the universal build is
  // preferred when an entry is chosen. An unknown processor asks for osx10 alone.
  const Case cases[] = {
      {zzapp::kProcessorIntel, "&platform=macuniversal,osx10-64,osx10"},
      {zzapp::kProcessorAppleSilicon,
       "&platform=macarm64,macuniversal,osx10-64,osx10&filterTranslatedApps=true"},
      {zzapp::kProcessorUnknown, "&platform=osx10"},
  };
  for (const Case& c : cases) {
    CatalogueInputs in = IntelInputs();
    in.productServiceUrl = "https://products.test/all?channel=zur";
    in.processorKind = c.processor;
    ProductsData products([in] { return in; });
    EXPECT_EQ(products.buildProductsQueryUrl(),
              std::string("https://products.test/all?channel=zur") + c.platforms +
                  "&_type=xml&productType=Desktop&payload=true");
  }
}

}  // namespace
}  // namespace zzinstall
