#pragma once
// Proxy user names and passwords that a transport could alter on their way to
// the proxy: percent signs with and without two hexadecimal digits after
// them, the URL's own delimiters, a blank, a letter beyond ASCII and an
// account domain. Each road's tests send every row to the scripted proxy in
// Basic mode (BasicProxyScript), which accepts only the exact bytes, and
// where a retry could lose them, in Digest mode too (ProxyScript).

#include <json/json.h>

#include <string>
#include <vector>

namespace zztestbed {

struct ProxyCredentialRow {
  const char* name;
  // In a proxy setting: the "user:password" part of http://user:password@host:port
  // as written; typed: unused.
  std::string userInfo;
  // What the proxy must receive (typed: what the user typed).
  std::string user;
  std::string password;
};

// Typed into the proxy dialog (or given to a road as plain text): the proxy
// receives the text as typed.
inline std::vector<ProxyCredentialRow> TypedProxyCredentialRows() {
  return {
      {"percent and two hex digits", "", "alice", "p%41ss"},
      {"lone percent", "", "alice", "50%"},
      {"percent without hex digits", "", "alice", "%zz%4"},
      {"at sign", "", "alice@corp", "p@ss"},
      {"colon", "", "alice", "pa:ss:"},
      {"blank", "", "alice", "pa ss"},
      {"beyond ASCII", "", "alice", "p\xc3\xa4ss\xc3\xa9"},
      {"account domain", "", "DOMAIN\\user", "pw"},
      {"percent in the user", "", "us%41er", "%2541"},
  };
}

// Written into a proxy setting (http_proxy, percent-encoded): the proxy
// receives the value decoded once; a "%" without two hexadecimal digits stays
// as written.
inline std::vector<ProxyCredentialRow> SettingProxyCredentialRows() {
  return {
      {"encoded percent", "alice:p%2541ss", "alice", "p%41ss"},
      {"percent and two hex digits", "alice:p%41ss", "alice", "pAss"},
      {"lone percent", "alice:50%", "alice", "50%"},
      {"percent without hex digits", "alice:%zz%4", "alice", "%zz%4"},
      {"at sign, encoded and not", "alice%40corp:p@ss", "alice@corp", "p@ss"},
      {"colon, encoded and not", "alice:pa%3Ass:", "alice", "pa:ss:"},
      {"blank", "alice:pa%20ss", "alice", "pa ss"},
      {"beyond ASCII, encoded and not", "alice:p%C3%A4ss\xc3\xa9", "alice", "p\xc3\xa4ss\xc3\xa9"},
      {"account domain", "DOMAIN%5Cuser:pw", "DOMAIN\\user", "pw"},
      {"encoded percent in the user", "us%2541er:%2541", "us%41er", "%41"},
  };
}

// The scripted proxy in the given mode ("basic", "digest") accepting exactly
// this pair.
inline std::string ProxyScript(const std::string& mode, const std::string& user,
                               const std::string& password) {
  Json::Value script;
  script["auth"] = mode;
  script["user"] = user;
  script["password"] = password;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, script);
}

// The scripted proxy in Basic mode accepting exactly this pair.
inline std::string BasicProxyScript(const std::string& user, const std::string& password) {
  return ProxyScript("basic", user, password);
}

// The user name without its account domain ("DOMAIN\\user" -> "user"): what a
// road that drops the domain for Basic sends.
inline std::string UserWithoutDomain(const std::string& user) {
  return user.substr(user.find('\\') + 1);
}

}  // namespace zztestbed
