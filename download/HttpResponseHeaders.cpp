/*
 * Stores fields in arrival order and finds them by a linear scan that ignores case, so a repeated
 * name keeps its first spelling and position. Set-Cookie values go into both lists.
 */
#include "download/HttpResponseHeaders.h"

#include <strings.h>

namespace zevado {

namespace {

bool sameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

void HttpResponseHeaders::clear() {
  fields_.clear();
  setCookies_.clear();
}

void HttpResponseHeaders::add(const std::string& name, const std::string& value) {
  // Done before the loop, which returns early on a repeated name: cookies a=1 and b=2 become one
  // field "a=1, b=2" but two entries here.
  if (sameName(name, "Set-Cookie")) setCookies_.push_back(value);
  for (auto& field : fields_) {
    if (sameName(field.first, name)) {
      field.second += ", " + value;
      return;
    }
  }
  fields_.emplace_back(name, value);
}

void HttpResponseHeaders::continueLast(const std::string& text) {
  if (fields_.empty()) return;
  fields_.back().second += " " + text;
  if (sameName(fields_.back().first, "Set-Cookie") && !setCookies_.empty())
    setCookies_.back() += " " + text;
}

bool HttpResponseHeaders::has(const std::string& name) const {
  for (const auto& field : fields_)
    if (sameName(field.first, name)) return true;
  return false;
}

// An empty result can also mean a present but empty field; has() tells them apart.
std::string HttpResponseHeaders::value(const std::string& name) const {
  for (const auto& field : fields_)
    if (sameName(field.first, name)) return field.second;
  return std::string();
}

}  // namespace zevado
