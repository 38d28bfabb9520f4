/*
 * Checks that XML from outside is refused when its document type declares anything, and is read
 * when it declares nothing. One helper builds documents that are small in bytes but huge once
 * expanded, and another turns the parser's returned tree and error text into a plain result. The
 * tests run refused and accepted documents through these, then try parser options that ask for
 * expansion. The last test sends the same shapes through the property list reader, which has to
 * keep the same policy.
 */
#include "platform/OutsideXml.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

#include "platform/PlistReader.h"

namespace {

using zzplatform::ReadOutsideXml;

// One entity of `width` characters referenced `count` times: small on disk,
// width * count characters once expanded. libxml2's own loop and
// amplification checks let this shape through.
std::string wideEntityDocument(const std::string& root, size_t width, size_t count,
                               const std::string& open = "", const std::string& close = "") {
  // Each reference adds three bytes to the document but width characters to its expansion, so
  // 10000 references to 10000 characters stand for 100 million.
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE " + root + " [<!ENTITY w \"" +
                    std::string(width, 'x') + "\">]><" + root + ">" + open;
  for (size_t i = 0; i < count; ++i) doc += "&w;";
  return doc + close + "</" + root + ">";
}

// What is left of a parse once its tree is freed, so the tests can compare results without owning
// a document.
struct Outcome {
  bool accepted;
  std::string error;
};

// The caller owns the returned tree, so it is freed here; whether it was null is all that is kept.
Outcome read(const std::string& text) {
  Outcome o{false, ""};
  xmlDocPtr doc = ReadOutsideXml(text.data(), text.size(), nullptr, 0, &o.error);
  o.accepted = doc != nullptr;
  if (doc) xmlFreeDoc(doc);
  return o;
}

// The declaration itself is the reason to refuse, whether or not it is used: the second document
// declares e and never refers to it. Entities, elements, attribute lists and notations are all
// covered.
TEST(OutsideXmlTest, DeclarationsInTheDocumentTypeAreRefused) {
  const std::string refused[] = {
      // ~100 MB once expanded from ~50 KB.
      wideEntityDocument("a", 10000, 10000),
      "<!DOCTYPE a [<!ENTITY e \"x\">]><a/>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><a/>",
      "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a/>",
      "<!DOCTYPE a [<!ATTLIST a x CDATA \"default\">]><a/>",
      "<!DOCTYPE a [<!ATTLIST a x (one|two) \"one\">]><a/>",
      "<!DOCTYPE a [<!NOTATION n SYSTEM \"n\">]><a/>",
      "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\" [<!ENTITY e \"x\">]><a>&e;</a>",
  };
  for (const std::string& text : refused) {
    // The first document runs to tens of thousands of characters, so only its start goes into the
    // failure message.
    SCOPED_TRACE(text.substr(0, 80));
    const Outcome o = read(text);
    EXPECT_FALSE(o.accepted);
    // The message has to name the declarations; a document turned away for some other reason, such
    // as a syntax error, would not prove the rule.
    EXPECT_NE(o.error.find("declarations"), std::string::npos) << o.error;
  }
}

// Predefined entities and character references need no declaration. An external identifier or an
// empty pair of brackets declares nothing either, so these document types pass.
TEST(OutsideXmlTest, PlainDocumentsAndBareDocumentTypesAreRead) {
  const char* accepted[] = {
      "<a>x &amp; &#x41;</a>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Example//DTD "
      "PLIST 1.0//EN\" \"http://127.0.0.1:9/PropertyList-1.0.dtd\">\n<plist "
      "version=\"1.0\"><dict/></plist>",
      "<!DOCTYPE a><a/>",
      "<!DOCTYPE a []><a/>",
  };
  for (const char* text : accepted) {
    const Outcome o = read(text);
    EXPECT_TRUE(o.accepted) << text << ": " << o.error;
  }
  // Malformed input is refused too, but with the position of the error in the message.
  const Outcome broken = read("<a><b></a>");
  EXPECT_FALSE(broken.accepted);
  EXPECT_NE(broken.error.find("line 1"), std::string::npos) << broken.error;
}

TEST(OutsideXmlTest, OptionsThatExpandOrLoadAreDropped) {
  // Asked for substitution, the reader still refuses the document rather than
  // building the expansion.
  const std::string bomb = wideEntityDocument("a", 10000, 10000);
  std::string error;
  // These options ask libxml2 to substitute entities, load the external document type and lift its
  // built-in size limits; the caller's wish must not weaken the policy.
  xmlDocPtr doc = ReadOutsideXml(bomb.data(), bomb.size(), nullptr,
                                 XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_HUGE, &error);
  EXPECT_EQ(doc, nullptr);
  if (doc) xmlFreeDoc(doc);
}

TEST(OutsideXmlTest, PropertyListsFollowThePolicy) {
  zzplatform::PlistValue value;
  std::string error;
  // The opening and closing parts put the references inside a string value, so the entity
  // declaration is the only thing wrong with this property list.
  const std::string bomb = wideEntityDocument("plist", 10000, 10000,
                                              "<dict><key>VolumeName</key><string>",
                                              "</string></dict>");
  EXPECT_FALSE(zzplatform::ParsePlist(bomb, &value, &error));
  EXPECT_NE(error.find("declarations"), std::string::npos) << error;

  // A property list header with an external identifier is the common form and has to stay readable
  // under the policy.
  const std::string usual =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Example//DTD "
      "PLIST 1.0//EN\" \"http://127.0.0.1:9/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">"
      "<dict><key>VolumeName</key><string>Vol</string></dict></plist>";
  ASSERT_TRUE(zzplatform::ParsePlist(usual, &value, &error)) << error;
  EXPECT_EQ(value.getString("VolumeName"), "Vol");
}

}  // namespace
