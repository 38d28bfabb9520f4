#pragma once
// XMLParser: the installer's one XML facility. Every message that crosses a
// process or a pipe, the bundle configuration and the service answers are read
// or built through it. Callers keep it short-lived: construct, initialise from a
// file or a text, query or build, destroy.
//
// Engine: libxml2, queried with XPath 1.0 (results in document order). Parsing
// never touches the network, never loads a DTD and never expands entities, and
// a document whose document type declares anything (entities above all) is
// refused (the outside XML policy, platform/OutsideXml.h); text
// made only of white space between elements is dropped after parsing, so an
// indented document has only its elements as children.
//
// Handles. A CDNode or CDNodeList given out by a parser stays valid until that
// parser is destroyed; callers never free them. A node moved under a node of
// another parser's document (addChildToNode) belongs to that document from then
// on and survives the destruction of the parser it came from. Not copyable; one
// thread at a time.
//
// Errors are reported as false, null or an empty map and logged through
// ZevozoLog with component "XMLParser". Nothing throws.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Logger.h"

struct _xmlNode;
struct _xmlDoc;

namespace zevozo {

// Borrowed reference to an element, attribute, text, comment or other node;
// null means "no node".
using CDNode = ::_xmlNode*;
// Borrowed, ordered list of the nodes one query matched (document order).
using CDNodeList = const std::vector<CDNode>*;

class XMLParser {
 public:
  XMLParser();
  // Frees every document and list this parser made and every element it
  // created that is not attached to another parser's document.
  ~XMLParser();
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;

  // --- Loading. A second successful initialisation is refused (false, the
  // first document stays); after a failed one either may be tried again.

  // Reads the whole file (a regular file only) and parses it; the encoding
  // declared in the file is honoured.
  bool initWithXMLPath(const std::string& path);
  // Parses UTF-8 text. The text is taken as UTF-8 whatever its XML declaration
  // names, as it is already decoded.
  bool initWithXMLString(const std::string& xml);
  bool isInitialized() const { return document_ != nullptr; }

  // The whole document, pretty-printed, as UTF-8 text (declaration included).
  bool getXMLString(std::string& out);
  // Writes the pretty-printed document as UTF-8 into `path`, atomically (a
  // temporary file beside it replaces the target). Unless skipLinkCheck: a
  // path below a symbolically linked folder is refused, and a symbolic link at
  // the path itself is removed first (the link's target is never written).
  // False for an empty path, without a document, or when the write fails.
  bool writeToFile(const std::string& path, bool skipLinkCheck = false);
  // The document's root element; `out` is left alone on failure.
  bool getRootNode(CDNode& out);

  // --- Queries: XPath 1.0 with the document as context. A query that cannot
  // be evaluated fails that call only. Build predicates from outside text with
  // quoteXPathLiteral, never by pasting quotes around it.

  // At least one match.
  bool nodeExistsXQuery(const std::string& query);
  // The string value of the first match (for an element all its descendant
  // text, for an attribute its value). `out` changes only on success.
  bool stringValueForXQuery(const std::string& query, std::string& out);
  // Appends the string value of every match to `list` (existing items stay in
  // front); *count (when given) receives the number appended. True also when
  // nothing matched; false (list and count untouched) when the query fails.
  bool stringValueListForXQuery(const std::string& query, std::vector<std::string>& list,
                                int* count);
  // First matching node, or null.
  CDNode getNodeForXQuery(const std::string& query);
  // All matching nodes, or null when nothing matched (no message) or the query
  // failed. *count (when given) is set to 0 first, then to the number of nodes.
  CDNodeList getNodeListForXQuery(const std::string& query, int* count);
  // The node at 0 <= index < size, else null.
  CDNode getNodeAtIndexFromNodeList(CDNodeList list, int index);

  // --- Walking nodes.

  // XML text of the node's first child that is not a comment; for an element
  // holding plain text, that text in its escaped form. False when the node has
  // no children or only comments.
  bool getNodeXMLString(CDNode node, std::string& out);
  // The node's own XML text (an attribute gives name="value").
  bool getNodeXMLStringOfNode(CDNode node, std::string& out);
  // Child name -> child string value for every child that is not text or a
  // comment; of repeated names the first stays.
  std::map<std::string, std::string> getMapFromNode(CDNode node);
  // The single entry node name -> node string value; empty for text, comments
  // and nameless nodes.
  std::map<std::string, std::string> getMapOfNode(CDNode node);
  // Attribute name -> attribute value of an element.
  std::map<std::string, std::string> getAttributeMapFromNode(CDNode node);

  // --- Building. These need no document.

  // Names and values must be text an XML 1.0 document can hold: well-formed
  // UTF-8 without NUL, control characters other than tab, line feed and
  // carriage return, surrogates, U+FFFE or U+FFFF. Anything else is refused
  // (false, logged), never cut or written, so a built document always parses
  // again to the same values.

  // A new element `name` whose text is `value` (taken literally, escaped on
  // output), attached to nothing and kept alive by this parser. False for a
  // name that is not an XML name or a value that is not XML text.
  bool createNodeWithNameAndValue(const std::string& name, const std::string& value, CDNode& out);
  // Such an element appended as the last child of `parent`.
  bool createChildNodeWithNameAndValue(const std::string& name, const std::string& value,
                                       CDNode parent);
  bool createAndGetChildNodeWithNameAndValue(const std::string& name, const std::string& value,
                                             CDNode parent, CDNode& out);
  // Moves `child` (an element, text, comment or processing instruction, from
  // any parser) under the element `parent` as its last child. Refused when the
  // move would put a node inside itself.
  bool addChildToNode(CDNode child, CDNode parent);
  // Sets attribute `name` of the element to `value` (taken literally; refused
  // when not XML text); an attribute of that name is replaced in place, a new
  // one goes last.
  bool addAttributeToNode(CDNode element, const std::string& name, const std::string& value);

  // An XPath string literal whose value is exactly `text`: 'text' or "text",
  // or a concat() of both kinds when the text holds both quote characters.
  // Example: "/prefs/property[@key=" + XMLParser::quoteXPathLiteral(key) + "]".
  static std::string quoteXPathLiteral(const std::string& text);

 private:
  struct Matches;
  bool parse(const std::string& bytes, bool forceUtf8, std::string& error);
  bool evaluate(const std::string& query, Matches& matches, std::string& error);
  // The guard of the methods that need a document: when there is none, logs
  // "XML Not initialized" and then the calling method's own text, and is false.
  bool requireDocument(const char* format, ...) ZZ_PRINTF(2, 3);
  CDNode createElement(const std::string& name, const std::string& value);
  bool serialise(std::string& out);

  ::_xmlDoc* document_ = nullptr;          // the adopted document, or null
  std::vector<::_xmlDoc*> documents_;      // every document parsed, adopted or not
  std::vector<std::unique_ptr<std::vector<CDNode>>> lists_;  // query results given out
  ::_xmlDoc* workshop_ = nullptr;          // holds created elements until attached elsewhere
};

}  // namespace zevozo
