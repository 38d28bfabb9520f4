#pragma once
// The header fields of one HTTP response, as the communicator keeps them for
// lookups: names compare without case, a repeated field keeps its values
// joined with ", " (as one field), and every Set-Cookie value is also kept on
// its own, since cookie values may hold commas. Not locked: owned by one
// communicator.

#include <string>
#include <utility>
#include <vector>

namespace zevado {

class HttpResponseHeaders {
 public:
  void clear();
  // Adds one received field (name and value already trimmed).
  void add(const std::string& name, const std::string& value);
  // Appends an obsolete folded continuation line to the last field.
  void continueLast(const std::string& text);

  bool empty() const { return fields_.empty(); }
  bool has(const std::string& name) const;
  // The field's value, "" when absent.
  std::string value(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  const std::vector<std::string>& setCookieValues() const { return setCookies_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  std::vector<std::string> setCookies_;
};

}  // namespace zevado
