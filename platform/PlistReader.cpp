/*
 * Turns XML property list text into a tree of PlistValue and back. ReadPlistFile loads a file and
 * hands its text to ParsePlist, which gets a libxml2 document from ReadOutsideXml, requires a
 * plist root and has parseValue copy the first value below it into the caller's tree by recursion.
 * WritePlist walks such a tree the other way. Scalars stay text in both directions, so numbers and
 * dates are neither checked nor converted here.
 */
#include "platform/PlistReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/OutsideXml.h"
#include "platform/FdGuard.h"
#include "platform/OwnedPath.h"

namespace zzplatform {

namespace {

// Elements only, skipping text, comments and processing instructions.
xmlNodePtr nextElement(xmlNodePtr n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

// xmlNodeGetContent returns a copy that the caller must free, or null, which becomes an empty
// string. Text from nested elements is joined in.
std::string plistNodeText(xmlNodePtr n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

bool name(xmlNodePtr n, const char* want) {
  return xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(want)) == 0;
}

// Fills *out from one element and calls itself for each child of an array or dict. *out must be a
// fresh value, because array items are appended to what it holds; after a failure it may keep the
// part parsed so far. The top value has depth 0, so 64 levels of children below it pass and the
// next one is refused, which bounds the stack used.
bool parseValue(xmlNodePtr n, PlistValue* out, std::string* error, int depth) {
  if (depth > 64) {
    if (error) *error = "property list nested too deeply";
    return false;
  }
  if (name(n, "string")) {
    out->kind = PlistValue::kString;
    out->text = plistNodeText(n);
    return true;
  }
  if (name(n, "integer")) {
    out->kind = PlistValue::kInteger;
    out->text = plistNodeText(n);
    return true;
  }
  if (name(n, "real")) {
    out->kind = PlistValue::kReal;
    out->text = plistNodeText(n);
    return true;
  }
  if (name(n, "date")) {
    out->kind = PlistValue::kDate;
    out->text = plistNodeText(n);
    return true;
  }
  if (name(n, "data")) {
    out->kind = PlistValue::kData;
    // Base64 text is often wrapped and indented, so white space is dropped: "AQ ID" is stored as
    // "AQID". It is not decoded.
    std::string t = plistNodeText(n), clean;
    for (char c : t)
      if (!isspace(static_cast<unsigned char>(c))) clean += c;
    out->text = clean;
    return true;
  }
  if (name(n, "true") || name(n, "false")) {
    out->kind = PlistValue::kBool;
    out->text = name(n, "true") ? "true" : "false";
    return true;
  }
  if (name(n, "array")) {
    out->kind = PlistValue::kArray;
    for (xmlNodePtr c = nextElement(n->children); c; c = nextElement(c->next)) {
      PlistValue v;
      if (!parseValue(c, &v, error, depth + 1)) return false;
      out->array.push_back(std::move(v));
    }
    return true;
  }
  if (name(n, "dict")) {
    out->kind = PlistValue::kDict;
    for (xmlNodePtr c = nextElement(n->children); c; c = nextElement(c->next)) {
      if (!name(c, "key")) {
        if (error) *error = "property list dict entry without key";
        return false;
      }
      std::string key = plistNodeText(c);
      // A key and its value are siblings, so the value is the next element after the key. Moving c
      // to the value below lets the loop step on to the following key.
      xmlNodePtr v = nextElement(c->next);
      if (!v) {
        if (error) *error = "property list key without value: " + key;
        return false;
      }
      PlistValue value;
      if (!parseValue(v, &value, error, depth + 1)) return false;
      // A repeated key replaces the earlier value, so the last one wins.
      out->dict[key] = std::move(value);
      c = v;
    }
    return true;
  }
  if (error) *error = std::string("unknown property list element: ") + reinterpret_cast<const char*>(n->name);
  return false;
}

// Covers element content only: quotes are not escaped, so the result does not suit an attribute
// value.
void escape(const std::string& s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
}

// Appends one value with a tab per level. Dict entries come out in the map's sorted key order, not
// in the order they were read.
void write(const PlistValue& v, std::string& out, int indent) {
  std::string pad(static_cast<size_t>(indent), '\t');
  auto scalar = [&](const char* tag) {
    out += pad + "<" + tag + ">";
    escape(v.text, out);
    out += std::string("</") + tag + ">\n";
  };
  switch (v.kind) {
    case PlistValue::kString: scalar("string"); break;
    case PlistValue::kInteger: scalar("integer"); break;
    case PlistValue::kReal: scalar("real"); break;
    case PlistValue::kDate: scalar("date"); break;
    case PlistValue::kData: scalar("data"); break;
    // Any text other than "true" is written as false.
    case PlistValue::kBool: out += pad + (v.text == "true" ? "<true/>\n" : "<false/>\n"); break;
    case PlistValue::kArray:
      out += pad + "<array>\n";
      for (const auto& e : v.array) write(e, out, indent + 1);
      out += pad + "</array>\n";
      break;
    case PlistValue::kDict:
      out += pad + "<dict>\n";
      for (const auto& [k, e] : v.dict) {
        out += pad + "\t<key>";
        escape(k, out);
        out += "</key>\n";
        write(e, out, indent + 1);
      }
      out += pad + "</dict>\n";
      break;
  }
}

}  // namespace

// The pointer leads into this value's own map and is good only while that entry exists.
const PlistValue* PlistValue::find(const std::string& key) const {
  if (kind != kDict) return nullptr;
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

std::string PlistValue::getString(const std::string& key) const {
  const PlistValue* v = find(key);
  if (!v || v->kind == kArray || v->kind == kDict) return "";
  return v->text;
}

bool ParsePlist(const std::string& xml, PlistValue* root, std::string* error) {
  if (!root) return false;
  *root = PlistValue();
  // ReadPlistFile already stops at its smaller limit; this one of 64 MiB serves callers that pass
  // text directly.
  if (xml.empty() || xml.size() > 64u * 1024 * 1024) {
    if (error) *error = "property list is empty or too large";
    return false;
  }
  std::string reason;
  xmlDocPtr doc = ReadOutsideXml(xml.data(), xml.size(), nullptr, 0, &reason);
  if (!doc) {
    if (error) *error = "property list is not accepted: " + reason;
    return false;
  }
  bool ok = false;
  xmlNodePtr top = xmlDocGetRootElement(doc);
  if (top && name(top, "plist")) {
    xmlNodePtr value = nextElement(top->children);
    if (value) ok = parseValue(value, root, error, 0);
    else if (error) *error = "property list has no value";
  } else if (error) {
    *error = "document is not a property list";
  }
  // The tree holds copies of all text, so the document can go whether or not parsing succeeded.
  xmlFreeDoc(doc);
  return ok;
}

bool ReadPlistFile(const std::string& path, PlistValue* root, std::string* error) {
  // Property lists are read from bundles anywhere, by root too: a link, FIFO
  // or huge file planted there must neither lead the reader elsewhere nor
  // hold it.
  size_t slash = path.rfind('/');
  // "/a/b.plist" splits into "/a" and "b.plist", "/b.plist" into "/" and "b.plist", and a bare
  // "b.plist" is looked up in ".".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  FdGuard dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string text;
  int rc = dir.get() < 0 ? errno : ReadFileAt(dir.get(), name, kMaxPlistFileBytes, &text);
  // Returning here leaves *root as it was, whereas ParsePlist clears it before it looks at the
  // text.
  if (rc != 0) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(rc);
    return false;
  }
  return ParsePlist(text, root, error);
}

std::string WritePlist(const PlistValue& root) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  write(root, out, 0);
  out += "</plist>\n";
  return out;
}

}  // namespace zzplatform
