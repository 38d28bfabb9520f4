/*
 * Takes XMLParser through loading, querying, walking, building, moving and writing XML. Loading
 * comes first: a parser accepts one document, and until then queries and node reads fail, while
 * creating a loose node already works. The tests check the log lines and the outputs that must
 * stay unchanged on failure as well as the results. What a parser builds or writes is read back by
 * a second parser, which shows that the text is well formed and holds the same values. Node
 * handles belong to a document, so the move tests destroy the two parsers in both orders.
 */
#include "core/XMLParser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "core/tests/support/LogCapture.h"

namespace fs = std::filesystem;
using zevozo::CDNode;
using zevozo::CDNodeList;
using zevozo::XMLParser;
using zevozo::testing::LogCapture;

namespace {

// Names and shapes taken from the installer's own messages and service answers.
const char* kFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <a><b>x</b><b>y</b></a>
  <msg><msgId>7</msgId><message>hello</message></msg>
  <languageSet bundleId="com.example.app">
    <locales>
      <locale name="de_DE">de</locale>
      <locale name="fr_FR">fr</locale>
      <locale name="mul">multi</locale>
    </locales>
  </languageSet>
  <package_installation_info>
    <installed_package_element><name>CORE</name><version>1.0</version></installed_package_element>
    <installed_package_element><name>VIVO</name><version>2.5</version></installed_package_element>
  </package_installation_info>
  <prefs><property key="piiNoticeShown">true</property></prefs>
  <deep><x><username>ann</username></x></deep>
</root>)";

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes go out unconverted, which lets a test write Latin-1. The stream is closed on return,
// so the file is complete for the next reader.
void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Owns a fresh folder for one test and deletes it with its content at the end of the scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "xmlparser.XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not throw for file system errors, which matters in a destructor.
    // Links inside the folder are removed themselves, without touching what they point to.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives each test a parser of its own with kFixture loaded. The log is declared before the parser,
// so it already captures when the parser is built and is destroyed after it.
class XMLParserTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(parser.initWithXMLString(kFixture)); }
  LogCapture log;
  XMLParser parser;
};

TEST_F(XMLParserTest, StringValueQueries) {
  // An empty optional means that the query must fail and leave the output alone. For the locale
  // query with two matching names, document order decides, so the result is "fr" and not "multi".
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/root/a/b", "x"},  // first match wins
      {"/root/msg/msgId", "7"},
      {"//username", "ann"},
      {"/root/languageSet/@bundleId", "com.example.app"},
      {"/root/languageSet/locales/locale[@name='fr_FR' or @name='mul']", "fr"},
      {"/root/package_installation_info/installed_package_element[name='VIVO']/version", "2.5"},
      {"/root/prefs/property[@key='piiNoticeShown']", "true"},
      {"/root/a", "xy"},  // an element's string value is all its text
      {"count(/root/a/b)", "2"},
      {"/root/missing", std::nullopt},
      {"/root/prefs/property[@key='other']", std::nullopt},
      {"/root/a[", std::nullopt},  // syntax error fails the query only
      {"no-such-function()", std::nullopt},
  };
  for (const auto& [query, expected] : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(parser.stringValueForXQuery(query, out), expected.has_value()) << query;
    EXPECT_EQ(out, expected.value_or("unchanged")) << query;
    // Existence must agree with the string query in each row, also for count(), whose result is a
    // number and not a node.
    EXPECT_EQ(parser.nodeExistsXQuery(query), expected.has_value()) << query;
  }
  // The same wording covers an empty result and a query that does not parse, as the two lines here
  // show.
  EXPECT_TRUE(log.contains("Node count < 0 in stringValueForXQuery for query - /root/missing"));
  EXPECT_TRUE(log.contains("Node count < 0 in nodeExistsXQuery for query - /root/a["));
}

// libxml2 prints errors to stderr unless a handler is set, so the capture stays empty only if the
// parser takes them over and logs them itself.
TEST_F(XMLParserTest, QuerySyntaxErrorsStayOffStderr) {
  ::testing::internal::CaptureStderr();
  std::string out;
  EXPECT_FALSE(parser.stringValueForXQuery("/root/a[", out));
  EXPECT_EQ(parser.getNodeListForXQuery("//*[@", nullptr), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(log.contains("Node Not found in getNodeListForXQuery for query - //*[@ - err( "));
  EXPECT_EQ(parser.getNodeForXQuery("/root/msg/message") != nullptr, true);  // still usable
}

TEST_F(XMLParserTest, StringValueListAppends) {
  std::vector<std::string> list{"first"};
  // A start value of -1 cannot be a real count, so it shows whether the call wrote one.
  int count = -1;
  ASSERT_TRUE(parser.stringValueListForXQuery("/root/a/b", list, &count));
  EXPECT_EQ(list, (std::vector<std::string>{"first", "x", "y"}));
  EXPECT_EQ(count, 2);

  count = -1;
  // No match counts as success with 0 here, whereas stringValueForXQuery returns false for it.
  // Only a query that cannot be evaluated fails, and that leaves both count and list as they were.
  EXPECT_TRUE(parser.stringValueListForXQuery("/root/nothing", list, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list.size(), 3u);

  count = -1;
  EXPECT_FALSE(parser.stringValueListForXQuery("/root/a[", list, &count));
  EXPECT_EQ(count, -1);
  EXPECT_EQ(list.size(), 3u);
  bool warned = false;
  for (auto& l : log.lines())
    if (l.level == 40 && l.message.find("/root/a[") != std::string::npos) warned = true;
  EXPECT_TRUE(warned);

  // The count pointer may be null. Values are appended in document order, so the last locale name
  // ends the list.
  EXPECT_TRUE(parser.stringValueListForXQuery("//locale/@name", list, nullptr));
  EXPECT_EQ(list.back(), "mul");
}

TEST_F(XMLParserTest, NodeListsAndIndexes) {
  size_t before = log.lines().size();
  int count = -1;
  EXPECT_EQ(parser.getNodeListForXQuery("/root/none", &count), nullptr);
  // The count is set to 0 even though the returned list is null, so a caller can rely on it
  // without checking the list first.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(log.lines().size(), before);  // no match is not an error

  CDNodeList list = parser.getNodeListForXQuery("//locale", &count);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_NE(parser.getNodeListForXQuery("//locale", nullptr), nullptr);
  std::string name;
  ASSERT_NE(parser.getNodeAtIndexFromNodeList(list, 2), nullptr);
  EXPECT_EQ(parser.getAttributeMapFromNode(parser.getNodeAtIndexFromNodeList(list, 2))["name"],
            "mul");

  // Valid indexes run from 0 to count - 1, here 0 to 2, so -1 and 3 are the nearest values outside
  // on either side.
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(list, -1), nullptr);
  EXPECT_TRUE(log.contains("Error in getNodeAtIndexFromNodeList, invalid index - -1 "));
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(list, 3), nullptr);
  EXPECT_TRUE(log.contains("Error in getNodeAtIndexFromNodeList, invalid index - 3 "));
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(nullptr, 0), nullptr);
  EXPECT_TRUE(log.contains("Error in getNodeAtIndexFromNodeList, CDNodeList is NULL"));

  // Asking for a single node that is not there is logged, unlike the same query for a list above.
  EXPECT_EQ(parser.getNodeForXQuery("/root/none"), nullptr);
  EXPECT_TRUE(log.contains("Node count < 0 in getNodeForXQuery for query - /root/none"));
  CDNode attr = parser.getNodeForXQuery("/root/languageSet/@bundleId");
  ASSERT_NE(attr, nullptr);
  std::string text;
  EXPECT_TRUE(parser.getNodeXMLStringOfNode(attr, text));
  // An attribute node is written as name="value", with no space in front.
  EXPECT_EQ(text, "bundleId=\"com.example.app\"");
}

TEST(XMLParserUninitialisedTest, EveryDocumentOperationFailsFirst) {
  LogCapture log;
  XMLParser parser;
  std::string out = "keep";
  std::vector<std::string> list{"keep"};
  int count = 5;
  // The pointer is not null on purpose, so the calls below fail for the missing document and not
  // because of a null node.
  CDNode node = reinterpret_cast<CDNode>(&count);  // never dereferenced without a document

  EXPECT_FALSE(parser.isInitialized());
  EXPECT_FALSE(parser.nodeExistsXQuery("/a"));
  EXPECT_FALSE(parser.stringValueForXQuery("/a", out));
  EXPECT_FALSE(parser.stringValueListForXQuery("/a", list, &count));
  EXPECT_EQ(count, 5);
  EXPECT_EQ(parser.getNodeForXQuery("/a"), nullptr);
  EXPECT_EQ(parser.getNodeListForXQuery("/a", &count), nullptr);
  // getNodeListForXQuery resets the count even without a document, while stringValueListForXQuery
  // left the 5 in place.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(nullptr, 0), nullptr);
  EXPECT_FALSE(parser.getNodeXMLString(node, out));
  EXPECT_FALSE(parser.getNodeXMLStringOfNode(node, out));
  EXPECT_TRUE(parser.getMapFromNode(node).empty());
  EXPECT_TRUE(parser.getAttributeMapFromNode(node).empty());
  EXPECT_TRUE(parser.getMapOfNode(node).empty());
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(list.size(), 1u);

  // The entries follow the order of the calls above. getMapFromNode stands there twice because
  // getAttributeMapFromNode logs the same text.
  const char* expected[] = {"Error in nodeExistsXQuery for query - /a",
                            "Error in stringValueForXQuery for query - /a",
                            "Error in stringValueListForXQuery - /a",
                            "Error in getNodeForXQuery for query - /a",
                            "Error in getNodeListForXQuery for query - /a",
                            "Error in getNodeAtIndexFromNodeList",
                            "Error in getNodeXMLString",
                            "Error invalid access in getNodeXMLStringOfNode",
                            "Error in getMapFromNode",
                            "Error in getMapFromNode",
                            "Error in getMapOfNode"};
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2 * std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(lines[2 * i].message, "XML Not initialized");
    EXPECT_EQ(lines[2 * i + 1].message, expected[i]);
    EXPECT_EQ(lines[2 * i + 1].level, 20);
    EXPECT_EQ(lines[2 * i + 1].component, "XMLParser");
  }

  CDNode root = node;
  EXPECT_FALSE(parser.getRootNode(root));
  // On failure the caller's handle is left as it was and not set to null.
  EXPECT_EQ(root, node);
  EXPECT_FALSE(parser.getXMLString(out));
  EXPECT_FALSE(parser.writeToFile("/nonexistent/never-written.xml", true));

  CDNode created = nullptr;
  // Creating a loose node is the exception: it needs no document and works on an empty parser.
  ASSERT_TRUE(parser.createNodeWithNameAndValue("made", "without a document", created));
  ASSERT_NE(created, nullptr);
}

TEST(XMLParserInitTest, InitialisationRules) {
  LogCapture log;
  XMLParser parser;
  // The three failed loads leave the parser empty, so the valid text after them is still accepted
  // by the same object. Once a load has succeeded, further ones are refused.
  EXPECT_FALSE(parser.initWithXMLString("<a><b>x</b></a"));
  EXPECT_TRUE(log.contains("Error in initWithXMLString, error description - "));
  EXPECT_FALSE(parser.initWithXMLString(""));
  EXPECT_FALSE(parser.initWithXMLString("<p:a/>"));  // undeclared prefix is an error
  EXPECT_FALSE(parser.isInitialized());
  ASSERT_TRUE(parser.initWithXMLString("<a><b>first</b></a>"));
  EXPECT_FALSE(parser.initWithXMLString("<a><b>second</b></a>"));
  EXPECT_TRUE(log.contains("Error Description : XML is already initialized, tring to initilize again."));
  TempDir dir;
  writeFile(dir.path() / "x.xml", "<a><b>third</b></a>");
  EXPECT_FALSE(parser.initWithXMLPath((dir.path() / "x.xml").string()));
  // The two loading functions spell this message differently, and the test matches each text as it
  // is logged.
  EXPECT_TRUE(log.contains("Error Description : XML is already initialized, trying to initilize again."));
  std::string out;
  EXPECT_TRUE(parser.stringValueForXQuery("/a/b", out));
  // The first document is still in place after both refused loads.
  EXPECT_EQ(out, "first");
}

TEST(XMLParserInitTest, FromFiles) {
  LogCapture log;
  TempDir dir;
  writeFile(dir.path() / "good.xml", kFixture);
  writeFile(dir.path() / "bad.xml", "<a>");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test.
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

  // The three names stand for a path that does not exist, one that is not a regular file, and a
  // folder. All must end in the same message.
  for (const char* name : {"missing.xml", "fifo", "."}) {
    XMLParser parser;
    std::string path = (dir.path() / name).string();
    EXPECT_FALSE(parser.initWithXMLPath(path)) << name;  // a FIFO must not block
    EXPECT_TRUE(log.contains("ERROR invalid xml file path. Could not read data from path " + path));
  }
  EXPECT_TRUE(log.contains("Error Description No such file or directory"));

  XMLParser bad;
  EXPECT_FALSE(bad.initWithXMLPath((dir.path() / "bad.xml").string()));
  EXPECT_TRUE(log.contains("Error in initWithXMLPath " + (dir.path() / "bad.xml").string()));
  EXPECT_TRUE(bad.initWithXMLString("<ok/>"));  // a failed load leaves it usable

  XMLParser good;
  ASSERT_TRUE(good.initWithXMLPath((dir.path() / "good.xml").string()));
  std::string out;
  EXPECT_TRUE(good.stringValueForXQuery("/root/msg/message", out));
  EXPECT_EQ(out, "hello");
}

TEST(XMLParserInitTest, NoExternalEntitiesAndNoEntityBombs) {
  LogCapture log;
  TempDir dir;
  writeFile(dir.path() / "secret.txt", "SECRET-MARKER");
  std::string xxe = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + (dir.path() / "secret.txt").string() +
                    "\">]><a><b>&x;</b></a>";
  XMLParser parser;
  // Either outcome is accepted: the text may be refused, or it may load as long as the file's
  // content appears neither in the value nor in the written document.
  if (parser.initWithXMLString(xxe)) {
    std::string out;
    parser.stringValueForXQuery("/a/b", out);
    EXPECT_EQ(out.find("SECRET-MARKER"), std::string::npos);
    ASSERT_TRUE(parser.getXMLString(out));
    EXPECT_EQ(out.find("SECRET-MARKER"), std::string::npos);
  }

  std::string bomb = "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  const char* prev = "a";
  const char* names[] = {"b", "c", "d", "e", "f", "g", "h", "i", "j"};
  // Each entity refers ten times to the one before it. With nine names from b to j, a single &j;
  // would stand for 10^9 copies of a.
  for (const char* n : names) {
    bomb += std::string("<!ENTITY ") + n + " \"";
    for (int k = 0; k < 10; ++k) bomb += std::string("&") + prev + ";";
    bomb += "\">";
    prev = n;
  }
  bomb += "]><l>&j;</l>";
  XMLParser bombed;
  EXPECT_FALSE(bombed.initWithXMLString(bomb));
}

TEST(XMLParserInitTest, DocumentsDeclaringEntitiesAreRefusedBeforeAnyExpansion) {
  // One 10 KB entity referenced 10,000 times: about 50 KB of text that reads
  // as 100 MB. libxml2's own checks let it parse; reading the value expands it.
  std::string wide = "<!DOCTYPE r [<!ENTITY w \"" + std::string(10000, 'x') + "\">]><r><v>";
  for (int i = 0; i < 10000; ++i) wide += "&w;";
  wide += "</v></r>";
  LogCapture log;
  XMLParser parser;
  EXPECT_FALSE(parser.initWithXMLString(wide));
  EXPECT_FALSE(parser.isInitialized());
  // The reason is checked because a plain parse error would also make the load fail, and the
  // refusal is meant to come from the declaration itself.
  EXPECT_TRUE(log.contains("document type with declarations")) << "a clear reason is logged";

  TempDir dir;
  // The same text goes through the other loading function, which has to apply the same rule.
  writeFile(dir.path() / "ApplicationInfo.xml", wide);
  XMLParser fromFile;
  EXPECT_FALSE(fromFile.initWithXMLPath((dir.path() / "ApplicationInfo.xml").string()));

  // A bare document type names nothing to expand and is read as before.
  XMLParser bare;
  ASSERT_TRUE(bare.initWithXMLString("<!DOCTYPE r SYSTEM \"r.dtd\"><r><v>1</v></r>"));
  std::string value;
  EXPECT_TRUE(bare.stringValueForXQuery("/r/v", value));
  EXPECT_EQ(value, "1");
}

TEST(XMLParserBuildTest, OnlyTextXmlCanHoldIsBuiltAndItRoundTrips) {
  using namespace std::string_literals;
  struct Case {
    std::string value;
    bool accepted;
  };
  // The s suffix keeps the full length of a literal. Without it, "a\0b" would become "a" when the
  // string is built and would wrongly be accepted.
  const Case cases[] = {
      {"", true},
      {"tab\tnewline\ncarriage\rreturn", true},
      {"\r\n", true},
      {" \x7f del and C1 \xc2\x85 are allowed", true},
      {"\xed\x9f\xbf last before surrogates", true},
      {"\xee\x80\x80 private use, \xef\xbf\xbd replacement", true},
      {"\xf0\x90\x80\x80 and \xf4\x8f\xbf\xbf", true},
      {"a\0b"s, false},   // a NUL would cut the value
      {"\0"s, false},
      {"bell\x07", false},
      {"\x1b[31m", false},
      {"form\x0c", false},
      {"\xef\xbf\xbe", false},  // U+FFFE
      {"\xef\xbf\xbf", false},  // U+FFFF
      {"\xed\xa0\x80", false},  // a surrogate
      {"latin1 caf\xe9", false},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},     // overlong
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"cut \xe2\x82", false},
      {"\x80 lone continuation", false},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control and non-ASCII bytes, so a failing row can be read in the
    // output.
    SCOPED_TRACE(::testing::PrintToString(c.value));
    LogCapture log;
    XMLParser builder;
    ASSERT_TRUE(builder.initWithXMLString("<msg/>"));
    CDNode root = nullptr;
    ASSERT_TRUE(builder.getRootNode(root));
    CDNode element = nullptr;
    // The value goes in three ways, as a child's text, as a loose node's text and as an attribute.
    // All three must give the same verdict.
    EXPECT_EQ(builder.createAndGetChildNodeWithNameAndValue("v", c.value, root, element),
              c.accepted);
    CDNode loose = nullptr;
    EXPECT_EQ(builder.createNodeWithNameAndValue("w", c.value, loose), c.accepted);
    CDNode holder = nullptr;
    // The attribute gets an element with an empty value, since v does not exist when its value was
    // refused.
    ASSERT_TRUE(builder.createAndGetChildNodeWithNameAndValue("h", "", root, holder));
    EXPECT_EQ(builder.addAttributeToNode(holder, "a", c.value), c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(log.contains("Refused value of")) << "a clear reason is logged";
    }

    std::string text;
    ASSERT_TRUE(builder.getXMLString(text));
    XMLParser reader;
    ASSERT_TRUE(reader.initWithXMLString(text)) << text;
    std::string value;
    // A refused value must leave no half-made element behind, so v is found only in the accepted
    // rows.
    EXPECT_EQ(reader.stringValueForXQuery("/msg/v", value), c.accepted);
    if (c.accepted) {
      // Equality here depends on escaping: an XML reader turns a raw "\r\n" into "\n", so carriage
      // returns have to be written as character references to come back unchanged.
      EXPECT_EQ(value, c.value);
    }
    // string() of a missing attribute is an empty string, so the query succeeds in the refused
    // rows too. In attributes, raw tabs and line breaks would be read back as spaces, so these
    // need escaping as well.
    EXPECT_TRUE(reader.stringValueForXQuery("string(/msg/h/@a)", value));
    EXPECT_EQ(value, c.accepted ? c.value : "");
  }

  // Names go through the same check before the name rules.
  XMLParser builder;
  ASSERT_TRUE(builder.initWithXMLString("<msg/>"));
  CDNode root = nullptr;
  ASSERT_TRUE(builder.getRootNode(root));
  // Cut at the NUL, the first name would be the valid name "a", so it has to be checked at its
  // full length.
  for (const std::string& name : {"a\0b"s, "a\x07"s, "caf\xe9"s, "x\xef\xbf\xbe"s}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(builder.createChildNodeWithNameAndValue(name, "v", root));
    EXPECT_FALSE(builder.addAttributeToNode(root, name, "v"));
  }
  // The same word that was refused in Latin-1 is a valid name in UTF-8, so letters outside ASCII
  // are not refused as such.
  EXPECT_TRUE(builder.createChildNodeWithNameAndValue("caf\xc3\xa9", "v", root));
  std::string text;
  ASSERT_TRUE(builder.getXMLString(text));
  XMLParser reader;
  EXPECT_TRUE(reader.initWithXMLString(text)) << text;
}

TEST(XMLParserWalkTest, IndentationAndCommentsAreNotContent) {
  LogCapture log;
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(R"(<r>
  <node>
    <!-- a comment -->
    <a>1</a>
    <a>2</a>
    <b/>
  </node>
  <onlyComment>
    <!-- nothing else -->
  </onlyComment>
  <commentThenText><!-- c -->abc</commentThenText>
  <spaces>   </spaces>
  <mixed><i>one</i> <i>two</i> end</mixed>
  <kept xml:space="preserve">
    <i>x</i>
  </kept>
</r>)"));

  CDNode node = parser.getNodeForXQuery("/r/node");
  // The children become name and value pairs. Of two children with the same name the first one
  // counts, so a is "1" and not "2".
  auto map = parser.getMapFromNode(node);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));

  std::string out;
  // Returns the XML of the node's first child that is content, not of the node itself.
  EXPECT_TRUE(parser.getNodeXMLString(node, out));
  EXPECT_EQ(out, "<a>1</a>");  // the comment is skipped, indentation is gone
  EXPECT_TRUE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/commentThenText"), out));
  EXPECT_EQ(out, "abc");
  out = "keep";
  // With nothing but a comment inside there is no content child, so the call fails and the output
  // stays.
  EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/onlyComment"), out));
  EXPECT_EQ(out, "keep");
  EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("/r/node/b"), out));
  EXPECT_TRUE(log.contains("Error in getNodeXMLString, current node is null"));
  EXPECT_FALSE(parser.getNodeXMLString(nullptr, out));
  EXPECT_TRUE(log.contains("Error in getNodeXMLString, node is null"));

  // White space that is content stays.
  EXPECT_TRUE(parser.stringValueForXQuery("/r/spaces", out));
  // White space is dropped only between elements. Here it is the element's whole text, so it is a
  // value.
  EXPECT_EQ(out, "   ");
  EXPECT_TRUE(parser.stringValueForXQuery("/r/mixed", out));
  // The blank between the two i elements is kept because their parent also holds real text.
  EXPECT_EQ(out, "one two end");
  EXPECT_TRUE(parser.stringValueForXQuery("/r/kept", out));
  // xml:space="preserve" keeps the indentation: a line break and four spaces before x, a line
  // break and two spaces after it.
  EXPECT_EQ(out, "\n    x\n  ");

  // getMapOfNode describes the node itself, whereas getMapFromNode describes its children. Text
  // and comment nodes give an empty map.
  EXPECT_EQ(parser.getMapOfNode(parser.getNodeForXQuery("/r/node/a")),
            (std::map<std::string, std::string>{{"a", "1"}}));
  EXPECT_TRUE(parser.getMapOfNode(parser.getNodeForXQuery("/r/node/a/text()")).empty());
  EXPECT_TRUE(parser.getMapOfNode(parser.getNodeForXQuery("/r/node/comment()")).empty());
  EXPECT_TRUE(parser.getMapOfNode(nullptr).empty());
  EXPECT_TRUE(parser.getMapFromNode(nullptr).empty());
  EXPECT_TRUE(log.contains("getMapFromNode ... node is null"));
}

TEST(XMLParserBuildTest, MessageRoundTripKeepsAwkwardValues) {
  // Holds the characters that XML must escape, the sequence ]]>, text that already looks escaped,
  // and characters of two and four bytes in UTF-8.
  const std::string awkward = "a & b < c > d \" e ' f ]]> &amp; caf\xc3\xa9 \xf0\x9f\x99\x82";
  XMLParser builder;
  ASSERT_TRUE(builder.initWithXMLString("<msg/>"));
  CDNode root = nullptr;
  ASSERT_TRUE(builder.getRootNode(root));
  ASSERT_TRUE(builder.createChildNodeWithNameAndValue("msgId", "AUTH", root));
  CDNode data = nullptr;
  ASSERT_TRUE(builder.createAndGetChildNodeWithNameAndValue("data", awkward, root, data));
  ASSERT_TRUE(builder.addAttributeToNode(data, "kind", awkward));
  ASSERT_TRUE(builder.addAttributeToNode(data, "order", "1"));
  // Setting an attribute a second time replaces its value; a duplicate would make the document
  // unreadable.
  ASSERT_TRUE(builder.addAttributeToNode(data, "kind", "replaced"));
  ASSERT_TRUE(builder.createChildNodeWithNameAndValue("empty", "", root));
  std::string text;
  ASSERT_TRUE(builder.getXMLString(text));

  XMLParser reader;
  ASSERT_TRUE(reader.initWithXMLString(text)) << text;
  std::string value;
  EXPECT_TRUE(reader.stringValueForXQuery("/msg/msgId", value));
  EXPECT_EQ(value, "AUTH");
  EXPECT_TRUE(reader.stringValueForXQuery("/msg/data", value));
  EXPECT_EQ(value, awkward);
  CDNode readData = reader.getNodeForXQuery("/msg/data");
  EXPECT_EQ(reader.getAttributeMapFromNode(readData),
            (std::map<std::string, std::string>{{"kind", "replaced"}, {"order", "1"}}));
  EXPECT_TRUE(reader.nodeExistsXQuery("/msg/empty"));
  // The first content child is the text itself, so the result is escaped XML and not the plain
  // value. The existing &amp; becomes &amp;amp; while quotes stay as they are.
  EXPECT_TRUE(reader.getNodeXMLString(readData, value));
  EXPECT_EQ(value, "a &amp; b &lt; c &gt; d \" e ' f ]]&gt; &amp;amp; caf\xc3\xa9 \xf0\x9f\x99\x82");
}

TEST(XMLParserBuildTest, RefusesWhatWouldBreakTheDocument) {
  LogCapture log;
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r><a x=\"1\"><b/></a><t>txt</t></r>"));
  CDNode out = nullptr;
  for (const char* name : {"", "a b", "<x>", "1abc", "a/b"})
    EXPECT_FALSE(parser.createNodeWithNameAndValue(name, "v", out)) << name;
  // A refused name is logged with this text even though a document is loaded.
  EXPECT_TRUE(log.contains("Error in createNodeWithNameAndValue, XML Not initialized."));
  EXPECT_EQ(out, nullptr);
  CDNode a = parser.getNodeForXQuery("/r/a");
  CDNode b = parser.getNodeForXQuery("/r/a/b");
  // The first argument is the node to move, the second its new parent. Putting a below its own
  // child b would cut both off from the document and form a ring.
  EXPECT_FALSE(parser.addChildToNode(a, b));  // into its own child
  EXPECT_FALSE(parser.addChildToNode(a, a));
  // Neither an attribute nor a text node can be the parent of an element. The two calls after
  // these try to move the document node and an attribute, which cannot be children.
  EXPECT_FALSE(parser.addChildToNode(a, parser.getNodeForXQuery("/r/a/@x")));
  EXPECT_FALSE(parser.addChildToNode(a, parser.getNodeForXQuery("/r/t/text()")));
  EXPECT_FALSE(parser.addChildToNode(parser.getNodeForXQuery("/"), b));
  EXPECT_FALSE(parser.addChildToNode(parser.getNodeForXQuery("/r/a/@x"), b));
  EXPECT_TRUE(log.contains("Error in addChildToNode, the node cannot be moved there!"));
  EXPECT_FALSE(parser.addChildToNode(nullptr, a));
  EXPECT_TRUE(log.contains("Error in addChildToNode, newNode or node is null!"));
  EXPECT_FALSE(parser.createChildNodeWithNameAndValue("c", "v", nullptr));
  EXPECT_TRUE(log.contains("Error in createNodeWithNameAndValue, node is null!"));
  EXPECT_FALSE(parser.createChildNodeWithNameAndValue("bad name", "v", a));
  // The failure inside the helper step is reported by the calling function as well, under this
  // text.
  EXPECT_TRUE(log.contains("createNodeWithNameAndValue fails inside addChildToNode!"));
  EXPECT_FALSE(parser.addAttributeToNode(nullptr, "k", "v"));
  EXPECT_TRUE(log.contains("Error in addAttributeToNode, node is null!"));
  EXPECT_FALSE(parser.addAttributeToNode(a, "bad name", "v"));
  std::string text;
  ASSERT_TRUE(parser.getXMLString(text));
  XMLParser again;
  // After all the refusals the document must still be written as well-formed XML.
  EXPECT_TRUE(again.initWithXMLString(text));
}

TEST(XMLParserMoveTest, MovesWithinADocument) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r><from><item>1</item><t>text</t></from><to>x</to></r>"));
  CDNode to = parser.getNodeForXQuery("/r/to");
  // A text node moved after text keeps its own identity (the handle stays usable).
  CDNode text = parser.getNodeForXQuery("/r/from/t/text()");
  // The target already ends in the text "x". libxml2's xmlAddChild merges neighbouring text nodes
  // and frees the added one, which would leave this handle dangling.
  ASSERT_TRUE(parser.addChildToNode(text, to));
  std::string out;
  EXPECT_TRUE(parser.getNodeXMLStringOfNode(text, out));
  EXPECT_EQ(out, "text");
  CDNode item = parser.getNodeForXQuery("/r/from/item");
  ASSERT_TRUE(parser.addChildToNode(item, to));
  EXPECT_FALSE(parser.nodeExistsXQuery("/r/from/item"));
  EXPECT_TRUE(parser.nodeExistsXQuery("/r/to/item"));
  EXPECT_TRUE(parser.stringValueForXQuery("/r/to", out));
  // The moved nodes were appended in the order of the calls: the old "x", then "text", then the
  // item's "1".
  EXPECT_EQ(out, "xtext1");
}

TEST(XMLParserMoveTest, MovedNodesOutliveTheirFirstParser) {
  // Held by pointer so that the test decides when each parser is destroyed; here the source goes
  // first.
  auto target = std::make_unique<XMLParser>();
  ASSERT_TRUE(target->initWithXMLString("<config><existing/></config>"));
  CDNode root = nullptr;
  ASSERT_TRUE(target->getRootNode(root));
  {
    auto source = std::make_unique<XMLParser>();
    ASSERT_TRUE(source->initWithXMLString(
        "<s xmlns:p=\"urn:example\"><cdn><secure p:on=\"yes\">https://cdn.example</secure>"
        "<p:name>Zadarizizo</p:name><p:list><p:e>1</p:e></p:list></cdn></s>"));
    // The prefix p is declared on s, which is not moved, so the declaration has to be carried over
    // to the nodes in the target.
    ASSERT_TRUE(target->addChildToNode(source->getNodeForXQuery("/s/cdn"), root));
    CDNode made = nullptr;
    // This node was made by the source but is not part of its tree, so it checks the handover of
    // loose nodes as well.
    ASSERT_TRUE(source->createNodeWithNameAndValue("fromBuilder", "built", made));
    ASSERT_TRUE(source->addAttributeToNode(made, "k", "v"));
    ASSERT_TRUE(target->addChildToNode(made, root));
    EXPECT_FALSE(source->nodeExistsXQuery("/s/cdn"));
  }  // the source parser and its document are gone

  std::string out;
  EXPECT_TRUE(target->stringValueForXQuery("/config/cdn/secure", out));
  EXPECT_EQ(out, "https://cdn.example");
  EXPECT_TRUE(target->stringValueForXQuery("/config/fromBuilder/@k", out));
  EXPECT_EQ(out, "v");
  std::string text;
  ASSERT_TRUE(target->getXMLString(text));
  XMLParser reread;
  // An undeclared prefix makes loading fail, so a successful reread shows that p is declared in
  // the written text.
  ASSERT_TRUE(reread.initWithXMLString(text)) << text;  // namespaces came along
  EXPECT_TRUE(reread.nodeExistsXQuery("/config/cdn/secure"));
  EXPECT_TRUE(reread.nodeExistsXQuery("/config/fromBuilder"));
  // local-name() matches the element without its prefix, so the query does not need p to be bound.
  EXPECT_TRUE(reread.stringValueForXQuery("/config/cdn/*[local-name()='name']", out));
  EXPECT_EQ(out, "Zadarizizo");
  target.reset();
}

// The reverse order of destruction: source is declared outside the inner scope and outlives the
// target that took over its nodes.
TEST(XMLParserMoveTest, TargetMayGoFirst) {
  XMLParser source;
  ASSERT_TRUE(source.initWithXMLString("<s><cdn>1</cdn></s>"));
  CDNode made = nullptr;
  ASSERT_TRUE(source.createNodeWithNameAndValue("made", "v", made));
  {
    XMLParser target;
    ASSERT_TRUE(target.initWithXMLString("<t/>"));
    CDNode root = nullptr;
    ASSERT_TRUE(target.getRootNode(root));
    ASSERT_TRUE(target.addChildToNode(source.getNodeForXQuery("/s/cdn"), root));
    // Adding the loose node passes its ownership to the target's document, so the source has to
    // forget it at this point.
    ASSERT_TRUE(target.addChildToNode(made, root));
  }  // target frees both; the source must not touch them again
  EXPECT_FALSE(source.nodeExistsXQuery("/s/cdn"));
}

TEST(XMLParserFileTest, WriteToFile) {
  TempDir dir;
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r><v>1</v></r>"));
  EXPECT_FALSE(parser.writeToFile("", false));

  // A link at the path is replaced by a file; what it pointed to is untouched.
  fs::path victim = dir.path() / "victim.txt";
  writeFile(victim, "untouched");
  fs::path linked = dir.path() / "out.xml";
  fs::create_symlink(victim, linked);
  ASSERT_TRUE(parser.writeToFile(linked.string(), false));
  EXPECT_FALSE(fs::is_symlink(linked));
  // Writing through the link would have overwritten this file, so its unchanged text shows that
  // the link itself was replaced.
  EXPECT_EQ(readFile(victim), "untouched");
  XMLParser back;
  ASSERT_TRUE(back.initWithXMLPath(linked.string()));
  EXPECT_TRUE(back.nodeExistsXQuery("/r/v"));
  // A dangling link is replaced too; its target is never created.
  fs::path dangling = dir.path() / "dangling.xml";
  fs::create_symlink(dir.path() / "elsewhere.xml", dangling);
  ASSERT_TRUE(parser.writeToFile(dangling.string(), false));
  EXPECT_FALSE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.xml"));

  // A linked parent folder is refused unless the caller already checked.
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  fs::path viaLink = dir.path() / "alias" / "x.xml";
  // The second argument decides about a linked parent folder: false refuses it and writes nothing,
  // true follows it. A link at the file name itself is a separate matter, checked above.
  EXPECT_FALSE(parser.writeToFile(viaLink.string(), false));
  EXPECT_FALSE(fs::exists(dir.path() / "real" / "x.xml"));
  EXPECT_TRUE(parser.writeToFile(viaLink.string(), true));
  EXPECT_TRUE(fs::exists(dir.path() / "real" / "x.xml"));

  // A missing parent folder makes the write fail; it is not created, as the count of entries below
  // confirms.
  EXPECT_FALSE(parser.writeToFile((dir.path() / "missing" / "x.xml").string(), false));
  // Only the written files remain: no temporary files left behind.
  size_t entries = 0;
  // The iterator does not descend, so x.xml inside real is not counted.
  for (auto it = fs::directory_iterator(dir.path()); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 5u);  // victim.txt, out.xml, dangling.xml, real, alias
}

TEST(XMLParserFileTest, OtherEncodingsAreWrittenAsUtf8) {
  TempDir dir;
  fs::path latin = dir.path() / "latin.xml";
  // The byte E9 is one character in Latin-1 but invalid on its own in UTF-8, where the same letter
  // is C3 A9. Values come out of the parser in UTF-8.
  writeFile(latin, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r><v>caf\xe9</v></r>\n");
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLPath(latin.string()));
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/r/v", value));
  EXPECT_EQ(value, "caf\xc3\xa9");

  fs::path out = dir.path() / "out.xml";
  ASSERT_TRUE(parser.writeToFile(out.string(), false));
  std::string bytes = readFile(out);
  // The declaration has to change together with the bytes. UTF-8 text still marked ISO-8859-1
  // would be read back as two wrong characters for C3 A9.
  EXPECT_NE(bytes.find("encoding=\"UTF-8\""), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("caf\xc3\xa9"), std::string::npos) << bytes;
  std::string text;
  ASSERT_TRUE(parser.getXMLString(text));
  EXPECT_EQ(text, bytes);
  // Writing must not change the document in memory, and an existing file is replaced, so a repeat
  // gives the same bytes.
  ASSERT_TRUE(parser.writeToFile(out.string(), false));  // the second time alike
  EXPECT_EQ(readFile(out), bytes);

  XMLParser back;
  ASSERT_TRUE(back.initWithXMLPath(out.string()));
  ASSERT_TRUE(back.stringValueForXQuery("/r/v", value));
  EXPECT_EQ(value, "caf\xc3\xa9");
}

TEST(XMLParserQuoteTest, LiteralsMatchExactlyTheirText) {
  EXPECT_EQ(XMLParser::quoteXPathLiteral("plain"), "'plain'");
  EXPECT_EQ(XMLParser::quoteXPathLiteral("it's"), "\"it's\"");
  // An XPath 1.0 literal has no escape for its own quote, so a text with both kinds is put
  // together from pieces. Here 'a', "'" and 'b"c' join to a'b"c.
  EXPECT_EQ(XMLParser::quoteXPathLiteral("a'b\"c"), "concat('a', \"'\", 'b\"c')");

  // One key contains quotes and brackets that would end the condition and add a second query if
  // pasted in unquoted. The empty key must give a valid literal too.
  const std::string keys[] = {"plain", "it's", "say \"hi\"", "a'b\"c", "'\"", "''\"\"'",
                              "x'] | //*[@k='", ""};
  XMLParser parser;
  std::string doc = "<prefs>";
  for (size_t i = 0; i < std::size(keys); ++i) {
    std::string escaped;
    // Only the double quote needs escaping here, because it delimits the attribute and the keys
    // contain neither & nor <.
    for (char c : keys[i]) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
    doc += "<property key=\"" + escaped + "\">" + std::to_string(i) + "</property>";
  }
  doc += "</prefs>";
  ASSERT_TRUE(parser.initWithXMLString(doc));
  for (size_t i = 0; i < std::size(keys); ++i) {
    std::vector<std::string> values;
    int count = 0;
    std::string query = "/prefs/property[@key=" + XMLParser::quoteXPathLiteral(keys[i]) + "]";
    ASSERT_TRUE(parser.stringValueListForXQuery(query, values, &count)) << query;
    // Each property holds its own index, so exactly one value equal to i means that the literal
    // matched its key and no other.
    EXPECT_EQ(values, std::vector<std::string>{std::to_string(i)}) << query;
  }
}

}  // namespace
