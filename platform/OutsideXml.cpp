/*
 * Parses XML held in memory with libxml2 and refuses documents that declare anything of their own.
 * ReadOutsideXml puts its own declaration hooks into a fresh parser context; each ends in refuse,
 * which marks a Refusal reached through that context and stops the parser. Afterwards the mark,
 * the finished tree and the parser's two well-formedness flags decide whether the caller gets the
 * document or a reason.
 */
#include "platform/OutsideXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>

namespace zzplatform {

namespace {

constexpr int kBaseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// Cleared after the caller's options are merged in, so extraOptions cannot bring them back:
// XML_PARSE_NOBLANKS | XML_PARSE_NOENT keeps only the first.
constexpr int kNeverOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                              XML_PARSE_DTDVALID | XML_PARSE_HUGE | XML_PARSE_XINCLUDE |
                              XML_PARSE_RECOVER | XML_PARSE_OLDSAX | XML_PARSE_SAX1;

constexpr const char* kRefusedText =
    "the document declares a document type with declarations; documents with entity or other "
    "declarations are not accepted";

// Set by the declaration hooks through the context's private pointer.
struct Refusal {
  bool refused = false;
};

// Clearing wellFormed makes the parse count as failed although no syntax error was met; the
// Refusal mark tells the two cases apart later.
void refuse(void* userData) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (!ctxt) return;
  if (auto* refusal = static_cast<Refusal*>(ctxt->_private)) refusal->refused = true;
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

void onEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  refuse(ctx);
}
void onElementDecl(void* ctx, const xmlChar*, int, xmlElementContentPtr) { refuse(ctx); }
void onAttributeDecl(void* ctx, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                     xmlEnumerationPtr tree) {
  // The SAX contract hands the enumeration over to the callback.
  if (tree) xmlFreeEnumeration(tree);
  refuse(ctx);
}
void onNotationDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { refuse(ctx); }
void onUnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*,
                          const xmlChar*) {
  refuse(ctx);
}

// Anything inside "[...]" of the document type, or a loaded external subset.
bool hasDeclarations(const xmlDoc* doc) {
  if (doc->extSubset) return true;
  const xmlDtd* dtd = doc->intSubset;
  // With only an external identifier these lists are all null and the document passes; even a lone
  // comment between the brackets becomes a child and is refused.
  return dtd && (dtd->children || dtd->entities || dtd->pentities || dtd->elements ||
                 dtd->attributes || dtd->notations);
}

}  // namespace

std::string DescribeXmlError(const ::_xmlError* error) {
  if (!error || !error->message) return "unknown error";
  std::string text = error->message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
    text.pop_back();
  if (error->line > 0) text = "line " + std::to_string(error->line) + ": " + text;
  return text;
}

::_xmlDoc* ReadOutsideXml(const char* bytes, size_t size, const char* encoding, int extraOptions,
                          std::string* error) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  std::string ignored;
  std::string& reason = error ? *error : ignored;
  // libxml2 takes the length as an int, so the limit must be checked before the cast below.
  if (!bytes || size > static_cast<size_t>(INT_MAX)) {
    reason = "the document is too large";
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt || !ctxt->sax) {
    if (ctxt) xmlFreeParserCtxt(ctxt);
    reason = "out of memory";
    return nullptr;
  }
  Refusal refusal;
  ctxt->_private = &refusal;
  // The context has its own handler table, so other parsers keep theirs. These hooks replace the
  // ones that would store declarations in the tree.
  ctxt->sax->entityDecl = &onEntityDecl;
  ctxt->sax->elementDecl = &onElementDecl;
  ctxt->sax->attributeDecl = &onAttributeDecl;
  ctxt->sax->notationDecl = &onNotationDecl;
  ctxt->sax->unparsedEntityDecl = &onUnparsedEntityDecl;
  const int options = (kBaseOptions | extraOptions) & ~kNeverOptions;
  xmlDocPtr doc =
      xmlCtxtReadMemory(ctxt, bytes, static_cast<int>(size), nullptr, encoding, options);
  const bool refused = refusal.refused || (doc && hasDeclarations(doc));
  // An undeclared namespace prefix clears only nsWellFormed and still yields a tree, hence the
  // separate test.
  const bool clean = doc && ctxt->wellFormed && ctxt->nsWellFormed && !refused;
  if (refused)
    reason = kRefusedText;
  else if (!clean)
    reason = DescribeXmlError(xmlCtxtGetLastError(ctxt));
  ctxt->_private = nullptr;
  // The error text is copied out above because it belongs to the context; the document does not,
  // and is freed separately.
  xmlFreeParserCtxt(ctxt);
  if (doc && !clean) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  return doc;
}

}  // namespace zzplatform
