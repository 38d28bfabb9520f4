#pragma once
// The one way outside XML is read: every document that comes from a file, a
// pipe, a service or a disk image goes through ReadOutsideXml, whoever walks
// it afterwards.
//
// The policy: no network, no DTD loading, no entity substitution, no
// validation, libxml2's size limits kept (no XML_PARSE_HUGE). A document type
// declaration naming only an external identifier (as property lists carry) is
// accepted and never fetched; a document whose internal subset declares
// anything (entities, elements, attributes, notations) is refused as soon as
// the first declaration is read, so an entity never exists to be expanded
// when a value is read later.

#include <string>

struct _xmlDoc;
struct _xmlError;

namespace zzplatform {

// Parses `size` bytes. `encoding` (or null) overrides the document's own
// declaration; `extraOptions` adds libxml2 parse options, of which those that
// load or substitute anything, validate or lift limits are dropped. Returns
// the document (free it with xmlFreeDoc) or null with the reason in *error
// (the parser's first error, with its line) when the text is not well-formed
// XML or is refused.
::_xmlDoc* ReadOutsideXml(const char* bytes, size_t size, const char* encoding, int extraOptions,
                          std::string* error);

// A libxml2 error as one line: "line N: message", or "unknown error".
std::string DescribeXmlError(const ::_xmlError* error);

}  // namespace zzplatform
