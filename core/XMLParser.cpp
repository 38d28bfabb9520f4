/*
 * Loads an XML document into a libxml2 tree, answers XPath queries on it, builds and attaches new
 * nodes, and writes the tree out as text or to a file. Both init calls lead to parse(), which sets
 * document_ once; queries then pass requireDocument() and evaluate(). The node handles given out
 * are bare pointers into trees that a parser owns, so they are usable only while the parser whose
 * tree holds the node lives. New elements start in a separate holding document, and attach() moves
 * them from there into the destination tree.
 */
#include "core/XMLParser.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/FileUtils.h"
#include "core/ZevozoLog.h"
#include "platform/OutsideXml.h"

namespace zevozo {

namespace {

constexpr const char* kXMLParserComponent = "XMLParser";

// Documents come from pipes and services, so they are read under the outside
// XML policy (OutsideXml.h). Dictionaries stay off so that a node moved into
// another document owns all its strings and outlives its first document. CDATA
// sections read as plain text, as the messages treat them.
constexpr int kParseOptions = XML_PARSE_NODICT | XML_PARSE_NOCDATA;

// Upper bound for a file read into memory; libxml2 takes the size as an int.
constexpr size_t kMaxDocumentBytes = INT_MAX;

// The once_flag makes parsers constructed on several threads at the same time wait for a single
// xmlInitParser call, which has to finish before the library is used concurrently.
void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// The pointer belongs to `s`, so a temporary is good only for the call it is passed to. libxml2
// stops at the first NUL, so text that may hold one has to be checked before it comes through
// here.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// A null pointer becomes an empty string, so callers that must tell the two apart test the pointer
// first.
std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

// XML 1.0 characters in well-formed UTF-8: #x9 | #xA | #xD | [#x20-#xD7FF] |
// [#xE000-#xFFFD] | [#x10000-#x10FFFF]. Anything else (control characters,
// NUL, surrogates, U+FFFE/U+FFFF, overlong or cut sequences) cannot be written
// in a document that parses again, not even as a character reference.
bool isXmlText(const std::string& text, std::string& why) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = p[i];
    uint32_t cp = 0;
    size_t length = 0;
    if (c < 0x80) {
      cp = c;
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1Fu;
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0Fu;
      length = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07u;
      length = 4;
    } else {
      // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xC0, 0xC1 and 0xF5 to 0xFF,
      // which cannot start a sequence. The reported position is where the sequence starts, here
      // and in the messages below.
      why = "invalid UTF-8 at byte " + std::to_string(i);
      return false;
    }
    // Must come before the loop that reads the continuation bytes, or a sequence cut off at the
    // end would be read past the text. `i` is below `size` here, so the subtraction cannot wrap.
    if (size - i < length) {
      why = "invalid UTF-8 at byte " + std::to_string(i);
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0u) != 0x80u) {
        why = "invalid UTF-8 at byte " + std::to_string(i);
        return false;
      }
      // Each continuation byte adds six bits. The bytes E2 82 AC start with 0x2, become 0x82 after
      // the second byte and 0x20AC after the third.
      cp = (cp << 6) | (p[i + k] & 0x3Fu);
    }
    // Overlong two-byte forms are already out, because 0xC0 and 0xC1 are not accepted as first
    // bytes; only the longer forms need a lower limit. E0 80 80 decodes to 0, which is below
    // 0x800, so it is refused.
    const bool shortest = (length == 3 && cp >= 0x800) || (length == 4 && cp >= 0x10000) ||
                          length < 3;
    // The upper limit is still needed although first bytes end at 0xF4: F4 90 80 80 decodes to
    // 0x110000.
    if (!shortest || cp > 0x10FFFF) {
      why = "invalid UTF-8 at byte " + std::to_string(i);
      return false;
    }
    // The last range needs no upper end, since values above 0x10FFFF have been refused just
    // before.
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (!allowed) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
      why = std::string("character ") + hex + " at byte " + std::to_string(i) +
            " is not allowed in XML";
      return false;
    }
    i += length;
  }
  return true;
}

// Element and attribute names: XML text and an XML name.
bool isXmlName(const std::string& name, std::string& why) {
  if (name.empty()) {
    why = "the name is empty";
    return false;
  }
  // This check has to precede xmlValidateName, which sees a C string: a name with a NUL in it
  // would be judged only up to the NUL and could pass.
  if (!isXmlText(name, why)) return false;
  // xmlValidateName returns 0 for a valid name; the second argument 0 means that blanks around the
  // name are not tolerated.
  if (xmlValidateName(X(name), 0) != 0) {
    why = "not an XML name";
    return false;
  }
  return true;
}

// Returns a string of its own, so calls on several threads do not share a buffer as they may with
// strerror.
std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Nodes that stand for character data. The map functions pass over them, because they have no name
// that could serve as a key.
bool isTextLike(const xmlNode* n) {
  return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE ||
         n->type == XML_ENTITY_REF_NODE;
}

// Kinds a query may hand out. Namespace nodes are copies that die with the
// query result, and declarations are not part of the document's content.
bool isContentNode(const xmlNode* n) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_NODE:
      return true;
    default:
      return false;
  }
}

// Only these kinds have a name of their own (text and comments do not).
bool nameOf(const xmlNode* n, std::string& out) {
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE && n->type != XML_PI_NODE)
    return false;
  if (!n->name) return false;
  out.clear();
  // The prefix is taken as written in the document, not the namespace address: an element <x:item>
  // gives "x:item". Map keys therefore change when a document binds the same namespace to another
  // prefix.
  if (n->type != XML_PI_NODE && n->ns && n->ns->prefix) {
    out = S(n->ns->prefix);
    out += ':';
  }
  out += S(n->name);
  return true;
}

// Children in the document model; an entity reference's "children" are the
// entity's declaration, not content of its own.
xmlNodePtr firstChildOf(const xmlNode* n) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
      return n->children;
    default:
      return nullptr;
  }
}

// Joins the text of the node and everything below it: <a>x<b>y</b></a> gives "xy". libxml2 returns
// an allocated copy that has to go back through xmlFree. When there is no content pointer, `out`
// stays as it was.
bool stringValue(xmlNodePtr n, std::string& out) {
  xmlChar* content = xmlNodeGetContent(n);
  if (!content) return false;
  out = S(content);
  xmlFree(content);
  return true;
}

// The node's markup, UTF-8, unformatted. An attribute gives name="value".
bool xmlTextOf(xmlNodePtr n, std::string& out) {
  xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
  if (!buffer) return false;
  xmlNodeDumpOutput(buffer, n->doc, n, 0, 0, "UTF-8");
  // The flush has to come before the error test and the size query, so that both cover everything
  // that was written.
  xmlOutputBufferFlush(buffer);
  bool ok = buffer->error == 0;
  if (ok) {
    const xmlChar* content = xmlOutputBufferGetContent(buffer);
    size_t size = xmlOutputBufferGetSize(buffer);
    // The content still belongs to the buffer, so it is copied before xmlOutputBufferClose frees
    // it.
    out.assign(reinterpret_cast<const char*>(content), size);
    // libxml2 writes an attribute with the blank that separates it from what stands before it, so
    // " id="7"" has to lose its first character.
    if (n->type == XML_ATTRIBUTE_NODE && !out.empty() && out.front() == ' ') out.erase(0, 1);
  }
  xmlOutputBufferClose(buffer);
  return ok;
}

// Indentation between elements is layout, not content. A run of white space
// stays when it is the element's only content, when the element also holds
// real text (mixed content), or under xml:space="preserve".
void dropLayoutWhitespace(xmlNodePtr parent) {
  // The first pass only gathers facts and the second removes nodes, because the decision depends
  // on all the children. In an element <a> that holds line break, <b>1</b>, line break, there are
  // three children and no real text, so both breaks go; in <a> </a> the single blank stays.
  bool hasText = false;
  int children = 0;
  for (xmlNodePtr c = parent->children; c; c = c->next) {
    ++children;
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && !xmlIsBlankNode(c))
      hasText = true;
  }
  // xmlNodeGetSpacePreserve looks up through the ancestors for the nearest xml:space, so a
  // "preserve" set higher in the tree counts here too.
  bool keep = hasText || children == 1 || xmlNodeGetSpacePreserve(parent) == 1;
  for (xmlNodePtr c = parent->children; c;) {
    // Taken before the node may be freed, as `c->next` could not be read afterwards.
    xmlNodePtr next = c->next;
    if (!keep && c->type == XML_TEXT_NODE && xmlIsBlankNode(c)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      dropLayoutWhitespace(c);  // depth is bounded by the parser's nesting limit
    }
    c = next;
  }
}

// Links `child` as the last child of the element `parent`, taking it from
// wherever it is, in this document or another one.
bool attach(xmlNodePtr child, xmlNodePtr parent) {
  // Attributes and documents are refused as children, and only elements as parents are accepted.
  // Each refusal comes before the first change, so both trees stay as they were.
  if (parent->type != XML_ELEMENT_NODE) return false;
  switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      break;
    default:
      return false;
  }
  // Walks from the destination up to the top of its tree. If the child were found there and linked
  // anyway, its subtree would form a ring cut off from the document, and walks along the parents
  // would not end.
  for (xmlNodePtr p = parent; p; p = p->parent)
    if (p == child) return false;  // a node cannot go inside itself

  if (child->doc != parent->doc) {
    // Re-homes the subtree: document pointers, namespace references and entity
    // references now point into the destination, so the source document may
    // be freed first.
    if (xmlDOMWrapAdoptNode(nullptr, child->doc, child, parent->doc, parent, 0) != 0)
      return false;
  }
  // Has to happen before `parent->last` is read below: when the child already is the last child of
  // this parent, it would otherwise become its own previous sibling.
  xmlUnlinkNode(child);
  // Linked by hand: xmlAddChild would merge a text node into a preceding text
  // sibling and free it, leaving the caller's handle dangling.
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
  // After a move, an element may refer to a namespace declared on an ancestor it has just left.
  // This finds a matching declaration in scope at the new place or adds one, so that the output
  // still declares the prefixes it uses.
  if (child->type == XML_ELEMENT_NODE) xmlReconciliateNs(parent->doc, child);
  return true;
}

// libxml2 calls this from C code, which an exception must not cross, so a failure while building
// the text is swallowed and the string stays empty. Only the first error is kept; later ones are
// often just consequences of it.
void onXPathError(void* userData, xmlErrorPtr error) noexcept {
  auto* first = static_cast<std::string*>(userData);
  try {
    if (first && first->empty()) *first = zzplatform::DescribeXmlError(error);
  } catch (...) {
  }
}

bool readWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  // Non-blocking open so that a FIFO at the path cannot stall the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = errnoText(errno);
    return false;
  }
  // The test is made on the open descriptor, so it concerns the same file that is read below, even
  // if the path is given to another file meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? errnoText(EISDIR) : "not a regular file";
    ::close(fd);
    return false;
  }
  bytes.clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal that interrupts the read is no error; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is fetched before close(), which may change errno.
      error = errnoText(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // Checked on each chunk and not once from the file size, since a file can grow while it is
    // read. The sum cannot overflow: at most INT_MAX bytes are held and a chunk adds at most
    // 65536.
    if (bytes.size() + static_cast<size_t>(n) > kMaxDocumentBytes) {
      error = "file too large";
      ::close(fd);
      return false;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

// What evaluate() found: either a list of nodes or one scalar, never both. The nodes are borrowed
// from the document; nothing is freed when this goes.
struct XMLParser::Matches {
  std::vector<CDNode> nodes;
  bool scalar = false;  // a number, string or boolean result: one item, no node
  std::string scalarText;
  // A scalar counts as one match whatever its value, so a query such as count(//x) has size 1 even
  // when the number is 0.
  size_t size() const { return scalar ? 1 : nodes.size(); }
};

XMLParser::XMLParser() { initLibraryOnce(); }

XMLParser::~XMLParser() {
  // Every node lives in exactly one of these trees (moves re-home nodes), so
  // each tree frees what it holds now and nothing else.
  for (xmlDocPtr doc : documents_) xmlFreeDoc(doc);
  if (workshop_) xmlFreeDoc(workshop_);
}

// Common part of both init calls. On failure document_ stays null, so the caller may try again
// with other input. With `forceUtf8` the bytes are taken as UTF-8 and an encoding named in the XML
// declaration is ignored; otherwise the document's own declaration is followed.
bool XMLParser::parse(const std::string& bytes, bool forceUtf8, std::string& error) {
  if (bytes.size() > kMaxDocumentBytes) {
    error = "document too large";
    return false;
  }
  documents_.reserve(documents_.size() + 1);  // so that keeping the document cannot fail
  int options = kParseOptions | (forceUtf8 ? XML_PARSE_IGNORE_ENC : 0);
  xmlDocPtr doc = zzplatform::ReadOutsideXml(bytes.data(), bytes.size(),
                                             forceUtf8 ? "UTF-8" : nullptr, options, &error);
  if (!doc) return false;
  // Stored before any further work, so the destructor owns the tree from here on.
  documents_.push_back(doc);
  // Only the root element is cleaned; comments and processing instructions beside it are left
  // alone.
  for (xmlNodePtr c = doc->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) dropLayoutWhitespace(c);
  // Set last: a non-null document_ is the sign for the other methods that a document is ready, and
  // for the init calls that they must refuse.
  document_ = doc;
  return true;
}

bool XMLParser::initWithXMLPath(const std::string& path) {
  if (document_) {
    ZevozoLog(kLogWarn, kXMLParserComponent,
              "Error Description : XML is already initialized, trying to initilize again.");
    return false;
  }
  // Building the strings and the document list can throw, for example when memory runs out;
  // callers get false and a log line instead of an exception.
  try {
    std::string bytes, error;
    if (!readWholeFile(path, bytes, error)) {
      ZevozoLog(kLogWarn, kXMLParserComponent,
                "ERROR invalid xml file path. Could not read data from path %s", path.c_str());
      ZevozoLog(kLogWarn, kXMLParserComponent, "Error Description %s", error.c_str());
      return false;
    }
    // The file is raw bytes, so its own encoding declaration decides how it is read.
    if (!parse(bytes, false, error)) {
      ZevozoLog(kLogWarn, kXMLParserComponent, "Error in initWithXMLPath %s", path.c_str());
      ZevozoLog(kLogWarn, kXMLParserComponent, "Error Description %s", error.c_str());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    ZevozoLog(kLogWarn, kXMLParserComponent, "Error in initWithXMLPath %s", path.c_str());
    ZevozoLog(kLogWarn, kXMLParserComponent, "Error Description %s", e.what());
    return false;
  }
}

bool XMLParser::initWithXMLString(const std::string& xml) {
  if (document_) {
    ZevozoLog(kLogWarn, kXMLParserComponent,
              "Error Description : XML is already initialized, tring to initilize again.");
    return false;
  }
  try {
    std::string error;
    // The string is taken to be UTF-8 already, so a declaration left over from another encoding
    // must not be applied to it.
    if (!parse(xml, true, error)) {
      ZevozoLog(kLogDebug, kXMLParserComponent,
                "Error in initWithXMLString, error description - %s", error.c_str());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Exception in initWithXMLString, error description - %s", e.what());
    return false;
  }
}

bool XMLParser::serialise(std::string& out) {
  xmlChar* text = nullptr;
  int size = 0;
  // Format 1 asks for fresh indentation. Because parse() has dropped the old layout blanks,
  // loading and saving again does not pile new indentation on the old.
  xmlDocDumpFormatMemoryEnc(document_, &text, &size, "UTF-8", 1);
  if (!text) return false;
  out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return true;
}

bool XMLParser::getXMLString(std::string& out) {
  if (!document_) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Error in getXMLString");
    return false;
  }
  return serialise(out);
}

bool XMLParser::writeToFile(const std::string& path, bool skipLinkCheck) {
  if (path.empty() || !document_) return false;
  if (!skipLinkCheck) {
    // A link among the parent folders refuses the write. A link at the path itself is deleted
    // first, so that the new content lands in a file of that name and not in the link's target.
    int status = FileUtils::checkPathForLinks(path, true, false);
    if (status == kPathParentIsLink) return false;
    if (status == kPathIsLink && !FileUtils::deleteFile(path)) return false;
  }
  std::string bytes;
  // The whole text is made in memory first, so if this fails no partial file is written.
  if (!serialise(bytes)) return false;
  // Atomic: a temporary file beside the target replaces it.
  return FileUtils::writeStringToFile(path, bytes, nullptr, true);
}

bool XMLParser::getRootNode(CDNode& out) {
  xmlNodePtr root = document_ ? xmlDocGetRootElement(document_) : nullptr;
  if (!root) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Error in getRootNode");
    return false;
  }
  out = root;
  return true;
}

// Guard at the start of the query and read methods: evaluate() and the code after it count on a
// non-null document_. The printf-style text is used only when the document is missing, to name the
// call that was made too early.
bool XMLParser::requireDocument(const char* format, ...) {
  if (document_) return true;
  ZevozoLog(kLogDebug, kXMLParserComponent, "XML Not initialized");
  va_list args;
  va_start(args, format);
  ZevozoLogV(kLogDebug, kXMLParserComponent, format, args);
  va_end(args);
  return false;
}

bool XMLParser::evaluate(const std::string& query, Matches& matches, std::string& error) {
  // The query is handed over as a C string, so "//a", a NUL and "[b]" would run as plain "//a" and
  // give an answer to another question.
  if (query.find('\0') != std::string::npos) {
    error = "the query holds a NUL character";
    return false;
  }
  xmlXPathContextPtr context = xmlXPathNewContext(document_);
  if (!context) {
    error = "out of memory";
    return false;
  }
  // Has to outlive the context, whose error handler writes into it through userData.
  std::string firstError;
  // Queries start at the document node, so a relative "a/b" finds the same nodes as "/a/b".
  context->node = reinterpret_cast<xmlNodePtr>(document_);
  context->error = &onXPathError;  // keeps syntax errors off stderr
  context->userData = &firstError;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(query), context);
  bool ok = result != nullptr;
  if (!ok) {
    error = firstError.empty() ? "the query could not be evaluated" : firstError;
  } else if (result->type == XPATH_NODESET) {
    // An empty result may come without a node set at all. That is still a success with no matches,
    // so callers test the size as well as the return value.
    if (xmlNodeSetPtr set = result->nodesetval) {
      // The set itself is freed with the result below, but the nodes in it belong to the document,
      // so copying the pointers is enough.
      for (int i = 0; i < set->nodeNr; ++i)
        if (set->nodeTab[i] && isContentNode(set->nodeTab[i]))
          matches.nodes.push_back(set->nodeTab[i]);
    }
  } else if (result->type == XPATH_STRING || result->type == XPATH_NUMBER ||
             result->type == XPATH_BOOLEAN) {
    matches.scalar = true;
    // The cast gives the XPath string form, such as "3" or "true", in a new allocation that is
    // freed here.
    xmlChar* text = xmlXPathCastToString(result);
    matches.scalarText = S(text);
    xmlFree(text);
  } else {
    ok = false;
    error = "the query gives an unsupported result type";
  }
  // Also reached after a failed evaluation; xmlXPathFreeObject accepts the null result.
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return ok;
}

bool XMLParser::nodeExistsXQuery(const std::string& query) {
  if (!requireDocument("Error in nodeExistsXQuery for query - %s", query.c_str())) return false;
  Matches matches;
  std::string error;
  if (!evaluate(query, matches, error) || matches.size() == 0) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Node count < 0 in nodeExistsXQuery for query - %s",
              query.c_str());
    return false;
  }
  return true;
}

// Gives the text of the first matching node, or the scalar as text. `out` is written only on
// success, so a caller's default value survives a query without a match.
bool XMLParser::stringValueForXQuery(const std::string& query, std::string& out) {
  if (!requireDocument("Error in stringValueForXQuery for query - %s", query.c_str())) return false;
  Matches matches;
  std::string error;
  if (!evaluate(query, matches, error) || matches.size() == 0) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Node count < 0 in stringValueForXQuery for query - %s", query.c_str());
    return false;
  }
  if (matches.scalar) {
    out = matches.scalarText;
    return true;
  }
  std::string value;
  if (!stringValue(matches.nodes.front(), value)) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Error is accessing property value in stringValueForXQuery for query - %s",
              query.c_str());
    return false;
  }
  out = std::move(value);
  return true;
}

// Appends to `list` without clearing it, and `count` tells how many items this call added. A query
// without matches succeeds with 0, unlike the other query methods; when the query itself fails,
// `count` is not touched.
bool XMLParser::stringValueListForXQuery(const std::string& query, std::vector<std::string>& list,
                                         int* count) {
  if (!requireDocument("Error in stringValueListForXQuery - %s", query.c_str())) return false;
  Matches matches;
  std::string error;
  if (!evaluate(query, matches, error)) {
    ZevozoLog(kLogWarn, kXMLParserComponent,
              "Error in stringValueListForXQuery for query - %s - err( %s )", query.c_str(),
              error.c_str());
    return false;
  }
  int appended = 0;
  if (matches.scalar) {
    list.push_back(matches.scalarText);
    appended = 1;
  }
  // Does nothing for a scalar, whose node list is empty.
  for (size_t i = 0; i < matches.nodes.size(); ++i) {
    std::string value;
    if (!stringValue(matches.nodes[i], value)) {
      ZevozoLog(kLogWarn, kXMLParserComponent, "stringValueListForXQuery - %s - NULL at %d",
                query.c_str(), static_cast<int>(i));
      continue;
    }
    list.push_back(std::move(value));
    if (appended < INT_MAX) ++appended;
  }
  if (count) *count = appended;
  return true;
}

// Returns the first matching node. A scalar result has no node, so it ends in null here even
// though stringValueForXQuery() can answer the same query.
CDNode XMLParser::getNodeForXQuery(const std::string& query) {
  if (!requireDocument("Error in getNodeForXQuery for query - %s", query.c_str())) return nullptr;
  Matches matches;
  std::string error;
  bool ok = evaluate(query, matches, error);
  CDNode first = nullptr;
  if (ok) {
    lists_.push_back(std::make_unique<std::vector<CDNode>>(std::move(matches.nodes)));
    if (!lists_.back()->empty()) first = lists_.back()->front();
  }
  if (!first) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Node count < 0 in getNodeForXQuery for query - %s",
              query.c_str());
    return nullptr;
  }
  return first;
}

CDNodeList XMLParser::getNodeListForXQuery(const std::string& query, int* count) {
  // Zeroed first, so that every null return below goes with a count of 0.
  if (count) *count = 0;
  if (!requireDocument("Error in getNodeListForXQuery for query - %s", query.c_str()))
    return nullptr;
  Matches matches;
  std::string error;
  if (!evaluate(query, matches, error)) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Node Not found in getNodeListForXQuery for query - %s - err( %s )", query.c_str(),
              error.c_str());
    return nullptr;
  }
  // The caller gets a bare pointer, so the parser keeps the list. Each list sits behind its own
  // unique_ptr, so lists_ can grow without moving the ones handed out earlier.
  lists_.push_back(std::make_unique<std::vector<CDNode>>(std::move(matches.nodes)));
  const std::vector<CDNode>* list = lists_.back().get();
  // No matches and a failed query look alike to the caller: null. A list that is returned holds at
  // least one node.
  if (list->empty()) return nullptr;
  if (count) *count = list->size() > INT_MAX ? INT_MAX : static_cast<int>(list->size());
  return list;
}

CDNode XMLParser::getNodeAtIndexFromNodeList(CDNodeList list, int index) {
  if (!requireDocument("Error in getNodeAtIndexFromNodeList")) return nullptr;
  if (!list) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Error in getNodeAtIndexFromNodeList, CDNodeList is NULL");
    return nullptr;
  }
  // Indexes start at 0: a list of three nodes takes 0, 1 and 2.
  if (index < 0 || static_cast<size_t>(index) >= list->size()) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Error in getNodeAtIndexFromNodeList, invalid index - %d ", index);
    return nullptr;
  }
  return (*list)[static_cast<size_t>(index)];
}

// Gives the markup of the node's first child that is not a comment, not of the node itself: for
// <a><!--c--><b>1</b></a> and the node <a> the result is <b>1</b>. Later children are not looked
// at once one has been chosen.
bool XMLParser::getNodeXMLString(CDNode node, std::string& out) {
  if (!requireDocument("Error in getNodeXMLString")) return false;
  if (!node) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Error in getNodeXMLString, node is null");
    return false;
  }
  xmlNodePtr child = firstChildOf(node);
  if (!child) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Error in getNodeXMLString, current node is null");
    return false;
  }
  for (; child; child = child->next) {
    if (child->type == XML_COMMENT_NODE || !isContentNode(child)) continue;
    return getNodeXMLStringOfNode(child, out);
  }
  return false;
}

// Gives the markup of the node itself, its own tags included. `out` is replaced only when the
// whole text could be made.
bool XMLParser::getNodeXMLStringOfNode(CDNode node, std::string& out) {
  if (!requireDocument("Error invalid access in getNodeXMLStringOfNode")) return false;
  if (!node) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Error in getNodeXMLString, node is null");
    return false;
  }
  std::string text;
  if (!xmlTextOf(node, text)) return false;
  out = std::move(text);
  return true;
}

// Maps the names of the direct children to their text. Deeper levels are flattened:
// <r><a>1</a><a>2</a><b>x<c>y</c></b></r> gives a = "1" and b = "xy". An empty map can mean no
// document, a null node or no named children.
std::map<std::string, std::string> XMLParser::getMapFromNode(CDNode node) {
  std::map<std::string, std::string> map;
  if (!requireDocument("Error in getMapFromNode")) return map;
  if (!node) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "getMapFromNode ... node is null");
    return map;
  }
  for (xmlNodePtr child = firstChildOf(node); child; child = child->next) {
    std::string name, value;
    if (child->type == XML_COMMENT_NODE || isTextLike(child) || !nameOf(child, name)) continue;
    if (map.count(name)) continue;  // the first of repeated names stays
    // The result is not tested: a child without content stays in the map with an empty value.
    stringValue(child, value);
    map.emplace(std::move(name), std::move(value));
  }
  return map;
}

std::map<std::string, std::string> XMLParser::getAttributeMapFromNode(CDNode node) {
  std::map<std::string, std::string> map;
  if (!requireDocument("Error in getMapFromNode")) return map;
  if (!node) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "getMapFromNode ... node is null");
    return map;
  }
  if (node->type != XML_ELEMENT_NODE) return map;
  // Namespace declarations (xmlns) are kept elsewhere by libxml2, so they do not turn up in the
  // map.
  for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
    std::string name, value;
    // The cast works because libxml2 gives xmlAttr and xmlNode the same leading fields, type and
    // name among them, which is what the helpers read.
    xmlNodePtr asNode = reinterpret_cast<xmlNodePtr>(attr);
    if (!nameOf(asNode, name) || map.count(name)) continue;
    stringValue(asNode, value);
    map.emplace(std::move(name), std::move(value));
  }
  return map;
}

// One entry at most: the node's own name and text. Text, comments and the document itself have no
// name and give an empty map.
std::map<std::string, std::string> XMLParser::getMapOfNode(CDNode node) {
  std::map<std::string, std::string> map;
  if (!requireDocument("Error in getMapOfNode")) return map;
  if (!node) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "getMapOfNode ... node is null");
    return map;
  }
  std::string name, value;
  if (node->type == XML_COMMENT_NODE || isTextLike(node) || !nameOf(node, name)) return map;
  stringValue(node, value);
  map.emplace(std::move(name), std::move(value));
  return map;
}

// Makes an element that belongs to the parser from the start. It needs no loaded document, since
// it is placed in the holding document. Name and value are checked first, because libxml2 would
// store text that cannot be parsed again after it is written.
CDNode XMLParser::createElement(const std::string& name, const std::string& value) {
  std::string why;
  if (!isXmlName(name, why)) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Refused element name: %s", why.c_str());
    return nullptr;
  }
  if (!isXmlText(value, why)) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Refused value of element %s: %s", name.c_str(),
              why.c_str());
    return nullptr;
  }
  if (!workshop_) {
    // Created elements wait here until they are attached; whatever is still
    // here when the parser goes is freed with it.
    workshop_ = xmlNewDoc(X("1.0"));
    if (!workshop_) return nullptr;
    xmlNodePtr holder = xmlNewDocNode(workshop_, nullptr, X("workshop"), nullptr);
    if (!holder) return nullptr;
    xmlDocSetRootElement(workshop_, holder);
  }
  xmlNodePtr holder = xmlDocGetRootElement(workshop_);
  if (!holder) return nullptr;
  // A raw node: the value is text, never parsed for markup or entities.
  xmlNodePtr element =
      xmlNewDocRawNode(workshop_, nullptr, X(name), value.empty() ? nullptr : X(value));
  if (!element) return nullptr;
  // Hanging the element under the holder gives it an owner, so it is not leaked when the caller
  // never attaches it.
  xmlAddChild(holder, element);
  return element;
}

// The new element is not part of the loaded document yet; addChildToNode() puts it there. Until
// then it does not show up in queries or in the output.
bool XMLParser::createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                           CDNode& out) {
  CDNode element = createElement(name, value);
  if (!element) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Error in createNodeWithNameAndValue, XML Not initialized.");
    return false;
  }
  out = element;
  return true;
}

bool XMLParser::createChildNodeWithNameAndValue(const std::string& name, const std::string& value,
                                                CDNode parent) {
  CDNode ignored = nullptr;
  return createAndGetChildNodeWithNameAndValue(name, value, parent, ignored);
}

bool XMLParser::createAndGetChildNodeWithNameAndValue(const std::string& name,
                                                      const std::string& value, CDNode parent,
                                                      CDNode& out) {
  if (!parent) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Error in createNodeWithNameAndValue, node is null!");
    return false;
  }
  // Creation comes before attaching, so when attach() refuses the parent, the element simply stays
  // in the holding document until the parser goes, and `out` is not set.
  CDNode element = createElement(name, value);
  if (!element) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "createNodeWithNameAndValue fails inside addChildToNode!");
    return false;
  }
  if (!attach(element, parent)) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Error in addChildToNode, the parent cannot hold children!");
    return false;
  }
  out = element;
  return true;
}

// Moves the node, it does not copy it: the child leaves its old place and the same handle stays
// usable. If the parent is in another parser's tree, that parser owns the child from then on.
bool XMLParser::addChildToNode(CDNode child, CDNode parent) {
  if (!child || !parent) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Error in addChildToNode, newNode or node is null!");
    return false;
  }
  if (!attach(child, parent)) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Error in addChildToNode, the node cannot be moved there!");
    return false;
  }
  return true;
}

// An attribute that already has this name gets the new value; no second one is added.
bool XMLParser::addAttributeToNode(CDNode element, const std::string& name,
                                   const std::string& value) {
  if (!element) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Error in addAttributeToNode, node is null!");
    return false;
  }
  std::string why;
  if (element->type != XML_ELEMENT_NODE || !isXmlName(name, why)) {
    ZevozoLog(kLogDebug, kXMLParserComponent,
              "Error in addAttributeToNode, invalid element or name!");
    return false;
  }
  if (!isXmlText(value, why)) {
    ZevozoLog(kLogDebug, kXMLParserComponent, "Refused value of attribute %s: %s", name.c_str(),
              why.c_str());
    return false;
  }
  // The value becomes the attribute's text as it is (escaped on output).
  return xmlSetProp(element, X(name), X(value)) != nullptr;
}

// Turns any text into an XPath string expression that can be put into a query. Without an
// apostrophe it is wrapped in apostrophes; with one but no double quote it is wrapped in double
// quotes, so it's becomes "it's".
std::string XMLParser::quoteXPathLiteral(const std::string& text) {
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  // Both kinds: XPath 1.0 has no escape, so the apostrophes go in as "'"
  // pieces of a concat(). There are at least two pieces here.
  std::string out = "concat(";
  bool first = true;
  auto add = [&](const std::string& piece) {
    if (!first) out += ", ";
    out += piece;
    first = false;
  };
  // Splits at the apostrophes: a'b"c becomes concat('a', "'", 'b"c').
  size_t start = 0;
  for (;;) {
    size_t quote = text.find('\'', start);
    // At the last piece `quote` is npos, which makes substr take the rest of the text.
    std::string piece = text.substr(start, quote == std::string::npos ? quote : quote - start);
    // Empty pieces arise when the text starts or ends with an apostrophe or has two in a row; they
    // add nothing and are left out.
    if (!piece.empty()) add("'" + piece + "'");
    if (quote == std::string::npos) break;
    add("\"'\"");
    start = quote + 1;
  }
  out += ")";
  return out;
}

}  // namespace zevozo
