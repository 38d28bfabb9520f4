#pragma once
// The command line of the drivers (zz-dle, zz-pdm): each option is declared
// with what it takes, and a mistake prints "<tool>: <message>" and the usage
// on stderr and gives the exit status 2. A value is the next argument,
// whatever it looks like. Header only, for tools.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zztools {

class ToolOptionParser {
 public:
  ToolOptionParser(const char* tool, const char* usage) : tool_(tool), usage_(usage) {}

  // An option without a value.
  void flag(const char* name, std::function<void()> set) {
    options_.push_back({name, false, [set = std::move(set)](const char*) {
                          set();
                          return std::string();
                        }});
  }
  // An option with a value (null when the command line ends first): `take`
  // answers "" when it accepts the value, else the usage error's message.
  void value(const char* name, std::function<std::string(const char*)> take) {
    options_.push_back({name, true, std::move(take)});
  }
  // A value kept as it is: "<name> needs a value" when there is none.
  void text(const char* name, std::string& target) {
    const std::string message = std::string(name) + " needs a value";
    value(name, [&target, message](const char* v) {
      if (!v) return message;
      target = v;
      return std::string();
    });
  }
  // A decimal number without a sign: "<name> needs a number" otherwise.
  void number(const char* name, uint64_t& target) {
    const std::string message = std::string(name) + " needs a number";
    value(name, [&target, message](const char* v) {
      return parseNumber(v, target) ? std::string() : message;
    });
  }
  // --proxy-user USER and --proxy-password-env NAME: the password is read
  // from the environment variable NAME, never from the command line, where
  // every user of the machine can read it. A password needs a user.
  void proxyCredentials(std::string& user, std::string& password) {
    proxyUser_ = &user;
    value("--proxy-user", [&user](const char* v) {
      if (!v || !*v) return std::string("--proxy-user needs a value");
      user = v;
      return std::string();
    });
    value("--proxy-password-env", [this, &password](const char* v) {
      if (!v || !*v) return std::string("--proxy-password-env needs a variable's name");
      const char* secret = std::getenv(v);
      if (!secret) return std::string("--proxy-password-env: ") + v + " is not set";
      password = secret;
      passwordGiven_ = true;
      return std::string();
    });
  }

  // 0 parsed; otherwise the exit status of a usage error (message printed).
  int parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      const std::string name = argv[i];
      const Option* option = find(name);
      if (!option) return usage("unknown option " + name);
      const char* v = nullptr;
      if (option->takesValue && i + 1 < argc) v = argv[++i];
      const std::string message = option->take(v);
      if (!message.empty()) return usage(message);
    }
    if (passwordGiven_ && proxyUser_ && proxyUser_->empty())
      return usage("--proxy-password-env needs --proxy-user");
    return 0;
  }

  // Prints the message and the usage; the exit status of a usage error.
  int usage(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n%s", tool_, message.c_str(), usage_);
    return 2;
  }

  static bool parseNumber(const char* text, uint64_t& value) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = parsed;
    return true;
  }

 private:
  struct Option {
    std::string name;
    bool takesValue;
    std::function<std::string(const char*)> take;
  };

  const Option* find(const std::string& name) const {
    for (const Option& option : options_)
      if (option.name == name) return &option;
    return nullptr;
  }

  const char* tool_;
  const char* usage_;
  std::vector<Option> options_;
  std::string* proxyUser_ = nullptr;
  bool passwordGiven_ = false;
};

}  // namespace zztools
