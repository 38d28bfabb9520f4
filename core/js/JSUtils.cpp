/*
 * Runs one named function of a script text in a new JavaScriptCore context and hands its string
 * result back as UTF-8. ExecuteScriptFunctionWithTimeLimit drives the run: it sets the limit on a
 * new group, makes the context, checks the syntax, evaluates the top level and then lets
 * callFunctionWithStringArguments make the call. The first step that fails ends the run with a
 * result text naming that step. Texts enter the engine through makeString and leave it through
 * toUtf8. Scoped owners hold the engine's strings and the context, so early returns release them
 * too.
 */
#include "core/js/JSUtils.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "core/Logger.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"

// The public C headers stop short of the execution time limit, but the library
// exports it (it has been part of the engine's C interface since 2013). It stops
// a script that runs past the limit with an exception no script can catch.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
// With C linkage the parameter types are not part of the symbol, so the linker cannot notice a
// mismatch: this signature has to agree with the library's by hand.
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback,
                                                   void* context);
}

namespace zevozo {
namespace JSUtils {

namespace {

constexpr const char* kJSUtilsComponent = "JSUtils";

void logLine(AbstractLogger* logger, int level, const char* format, ...) ZZ_PRINTF(3, 4);

// With a logger the message is formatted here first and passed on through "%s", so percent signs
// that came in with script or exception text are not read as format directives a second time.
void logLine(AbstractLogger* logger, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!logger) {
    ZevozoLogV(level, kJSUtilsComponent, format, args);
    va_end(args);
    return;
  }
  // A va_list is used up by the call that reads it, so the measuring pass gets a copy and args
  // stays fresh for the real pass.
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The extra 1 is room for the terminator, which lands on the string's own closing null.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  // The first threshold reached wins, so a level between two constants is logged as the lower one.
  if (level >= kLogError)
    logger->errorFor(kJSUtilsComponent, "", "%s", text.c_str());
  else if (level >= kLogWarn)
    logger->warnFor(kJSUtilsComponent, "", "%s", text.c_str());
  else if (level >= kLogInfo)
    logger->infoFor(kJSUtilsComponent, "%s", text.c_str());
  else if (level >= kLogDebug)
    logger->debugFor(kJSUtilsComponent, "%s", text.c_str());
  else
    logger->traceFor(kJSUtilsComponent, "%s", text.c_str());
}

// 32 hexadecimal digits of a new UUID: its text without "{", "}" and "-".
std::string uuidHex() {
  std::string text, hex;
  StringUtils::generateUUIDString(text);
  for (char c : text)
    if (c != '-' && c != '{' && c != '}') hex += c;
  return hex;
}

// UTF-8 to the engine's UTF-16, kept whole: NULs stay, a malformed sequence
// becomes U+FFFD instead of emptying the string.
std::u16string toUtf16(const std::string& text) {
  std::u16string out;
  // One unit per input byte is the upper bound: a four-byte sequence gives two units and a
  // malformed byte gives one.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    // Both start as the outcome for a bad sequence and change only when a character is accepted. A
    // bad byte thus consumes only itself and the scan resumes at the next one, so the bytes 61 FF
    // 62 give a, U+FFFD, b.
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or a
      // byte that cannot lead.
      size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      // The length test comes before the continuation bytes are read, so a sequence cut off by the
      // end of the text is never read past it.
      if (need && i + need <= n) {
        // The shift leaves the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For C3 A9 that is 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
        char32_t v = c & (0xFF >> (need + 1));
        bool ok = true;
        for (size_t k = 1; k < need; ++k) {
          if ((s[i + k] & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (s[i + k] & 0x3F);
        }
        // Smallest code point for each length, indexed by need. It refuses overlong forms: C0 80
        // decodes to 0, below 0x80, and so becomes two U+FFFD rather than a NUL.
        static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && v >= kMin[need] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
          len = need;
        }
      }
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair. U+1F642 leaves 0xF642, whose upper part 0x3D
      // gives D83D and whose low ten bits 0x242 give DE42.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

// Goes by the stored length and not by a terminator, which is what keeps embedded NULs. The
// character pointer belongs to the string, so the string must stay alive throughout.
std::string toUtf8(JSStringRef string) {
  std::string out;
  const JSChar* chars = JSStringGetCharactersPtr(string);
  size_t n = JSStringGetLength(string);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = chars[i];
    // Checking i + 1 < n first keeps a high surrogate at the very end from reading past the
    // buffer; it then falls to the unpaired case below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && chars[i + 1] >= 0xDC00 &&
        chars[i + 1] <= 0xDFFF) {
      // Reverses the split in toUtf16: D83D DE42 gives 0x10000 + (0x3D << 10) + 0x242 = 0x1F642.
      // The low half is then skipped so that it is not reported as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    StringUtils::appendUTF8(out, c);
  }
  return out;
}

// unique_ptr does not call its deleter on null, so a failed conversion that yields a null string
// needs no check before release.
struct StringReleaser {
  void operator()(OpaqueJSString* s) const { JSStringRelease(s); }
};
using ScopedString = std::unique_ptr<OpaqueJSString, StringReleaser>;

// The engine copies the characters, so the local buffer may end with this function. The explicit
// length carries embedded NULs across.
ScopedString makeString(const std::string& utf8) {
  std::u16string text = toUtf16(utf8);
  return ScopedString(
      JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size()));
}

struct ContextReleaser {
  void operator()(OpaqueJSContext* c) const { JSGlobalContextRelease(c); }
};
using ScopedContext = std::unique_ptr<OpaqueJSContext, ContextReleaser>;

// Returning true confirms the stop once the limit has passed; false would let the script run on.
bool terminateScript(JSContextRef, void*) { return true; }

// Values kept outside the stack are invisible to the collector until protected.
class ProtectedValues {
 public:
  explicit ProtectedValues(JSContextRef context) : context_(context) {}
  ~ProtectedValues() {
    for (JSValueRef v : values_) JSValueUnprotect(context_, v);
  }
  // A copy would unprotect the same values a second time, so copying is ruled out.
  ProtectedValues(const ProtectedValues&) = delete;
  ProtectedValues& operator=(const ProtectedValues&) = delete;
  // Each protect here is matched by one unprotect in the destructor, even when the same value is
  // added twice.
  void add(JSValueRef v) {
    JSValueProtect(context_, v);
    values_.push_back(v);
  }
  // Valid until the next add, which may move the storage, so take it only after the last argument
  // is in.
  const JSValueRef* data() const { return values_.data(); }
  size_t size() const { return values_.size(); }

 private:
  // Borrowed and not retained: the context must outlive this object, because the destructor still
  // uses it.
  JSContextRef context_;
  std::vector<JSValueRef> values_;
};

}  // namespace

// The ASCII ranges are spelled out, so the locale has no say and any byte from 0x80 up is refused.
// Digits pass only after the first character: a1 is accepted, 1a is not.
bool isValidFunctionName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  auto start = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (!start(name[0])) return false;
  for (char c : name)
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  // The comparison is exact, so Eval passes while eval does not. The word arguments would mean the
  // wrapper's own arguments object when pasted into its body.
  static const char* const kRefused[] = {
      "await",  "break",     "case",       "catch",   "class",   "const",     "continue",
      "debugger", "default", "delete",     "do",      "else",    "enum",      "export",
      "extends", "false",    "finally",    "for",     "function", "if",       "implements",
      "import", "in",        "instanceof", "interface", "let",   "new",       "null",
      "package", "private",  "protected",  "public",  "return",  "static",    "super",
      "switch", "this",      "throw",      "true",    "try",     "typeof",    "var",
      "void",   "while",     "with",       "yield",   "arguments", "eval",    "Function"};
  for (const char* word : kRefused)
    if (name == word) return false;
  return true;
}

// Converting an object can run the script's own toString, which may throw. The engine then gives a
// null string and out stays empty, so callers can report an exception without a second failure
// path.
void valueToString(JSContextRef context, JSValueRef value, std::string& out) {
  out.clear();
  if (!context || !value) return;
  JSValueRef ignored = nullptr;
  ScopedString text(JSValueToStringCopy(context, value, &ignored));
  if (text) out = toUtf8(text.get());
}

bool callFunctionWithStringArguments(JSContextRef context, const std::string& functionName,
                                     const std::vector<std::string>& arguments,
                                     JSValueRef& result, JSValueRef& exception,
                                     AbstractLogger* logger) {
  static const JSChar kNothing = 0;
  ScopedString empty(JSStringCreateWithCharacters(&kNothing, 0));
  // Set before the first check, so each return of false leaves a valid string value; only the
  // success path replaces it.
  result = JSValueMakeString(context, empty.get());
  exception = nullptr;
  if (!isValidFunctionName(functionName)) {
    // The name is pasted into the wrapper's source, so nothing but a plain
    // identifier may pass.
    logLine(logger, kLogError, "JS Error: The function name is not a plain identifier.");
    return false;
  }

  // names owns the strings and nameRefs lists the same pointers for the engine. Growth of names
  // moves the owners but not the strings, so the listed pointers stay valid until names is
  // destroyed.
  std::vector<ScopedString> names;
  std::vector<JSStringRef> nameRefs;
  ProtectedValues values(context);
  std::string parameterList;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string name = "ruvArg" + std::to_string(i);
    if (i) parameterList += ",";
    parameterList += name;
    names.push_back(makeString(name));
    nameRefs.push_back(names.back().get());
    ScopedString text = makeString(arguments[i]);
    values.add(JSValueMakeString(context, text.get()));
  }
  // For f with two arguments the call inside is f(ruvArg0,ruvArg1). A throw in the function, or a
  // name that is not defined, becomes false here and is turned down by the string check below,
  // without an exception to report.
  std::string body =
      "try { return " + functionName + "(" + parameterList + "); } catch (e) { return false;}";
  ScopedString bodyString = makeString(body);
  ScopedString wrapperName = makeString(functionName + uuidHex());

  JSValueRef thrown = nullptr;
  JSObjectRef wrapper =
      JSObjectMakeFunction(context, wrapperName.get(), static_cast<unsigned>(nameRefs.size()),
                           nameRefs.data(), bodyString.get(), nullptr, 1, &thrown);
  // Either sign counts as failure. If no exception came with it, valueToString turns the null into
  // an empty text for the log.
  if (thrown || !wrapper) {
    std::string text;
    valueToString(context, thrown, text);
    logLine(logger, kLogError,
            "Failed in JSObjectMakeFunction.Exception: %s while creating the wrapper function.",
            text.c_str());
    exception = thrown;
    return false;
  }
  JSValueRef returned =
      JSObjectCallAsFunction(context, wrapper, nullptr, values.size(), values.data(), &thrown);
  // Ordinary throws end in the wrapper's catch, so this branch is for what gets past it, such as
  // the stop at the time limit.
  if (thrown) {
    std::string text;
    valueToString(context, thrown, text);
    logLine(logger, kLogError,
            "Failed in JSObjectCallAsFunction.Exception: %s while calling the wrapper function.",
            text.c_str());
    exception = thrown;
    return false;
  }
  if (!returned) {
    logLine(logger, kLogError, "Return value of JScript is NULL.");
    return false;
  }
  // Tests the type and does not convert: a returned 42 is refused, not turned into "42". The false
  // from the wrapper's catch ends here as well.
  if (!JSValueIsString(context, returned)) {
    logLine(logger, kLogError,
            "Return value of JScript is not a string or an exception occured in JSScript passed "
            "for execution.");
    return false;
  }
  // The value is not protected, so the caller must convert it while the context lives, or protect
  // it before storing it off the stack.
  result = returned;
  return true;
}

bool ExecuteScriptFunctionWithTimeLimit(const std::string& script,
                                        const std::string& functionName,
                                        const std::vector<std::string>& arguments,
                                        std::string& result, double timeLimitSeconds,
                                        AbstractLogger* logger) {
  result.clear();
  // Written as a negated comparison so that NaN, for which every comparison is false, also gets
  // the default; isfinite takes care of infinity.
  if (!(timeLimitSeconds > 0) || !std::isfinite(timeLimitSeconds))
    timeLimitSeconds = kScriptTimeLimitSeconds;

  JSContextGroupRef group = JSContextGroupCreate();
  JSGlobalContextRef raw = nullptr;
  if (group) {
    // The limit belongs to the group. A group for each call keeps it away from other contexts, and
    // setting it before the context exists means no script code runs without it.
    JSContextGroupSetExecutionTimeLimit(group, timeLimitSeconds, &terminateScript, nullptr);
    raw = JSGlobalContextCreateInGroup(group, nullptr);
    JSContextGroupRelease(group);  // the context holds its group
  }
  if (!raw) {
    result = "JSGlobalContextCreateError";
    logLine(logger, kLogError, "Failed in JSGlobalContextCreate.");
    return false;
  }
  ScopedContext context(raw);
  ScopedString source = makeString(script);

  JSValueRef exception = nullptr;
  // Parses without running anything, which separates a text that does not parse from one that
  // throws at its top level; evaluation alone would report both as exceptions.
  if (!JSCheckScriptSyntax(raw, source.get(), nullptr, 1, &exception)) {
    result = "JSSyntaxError";
    logLine(logger, kLogError, "JS Error: Incorrect Syntax.");
    if (exception) {
      std::string text;
      valueToString(raw, exception, text);
      result += "|" + text;
      logLine(logger, kLogError, "JS Error: Incorrect Syntax Exception: %s ", text.c_str());
    }
    return false;
  }

  exception = nullptr;
  // The value of the last statement is ignored and only an exception counts as failure. The
  // functions defined here stay on the global object for the call below.
  JSEvaluateScript(raw, source.get(), nullptr, nullptr, 1, &exception);
  if (exception) {
    std::string text;
    valueToString(raw, exception, text);
    result = "JSEvaluateError|" + text;
    logLine(logger, kLogError, "JS Error: Exception: %s while evaluating the script: %s",
            text.c_str(), script.c_str());
    return false;
  }

  JSValueRef value = nullptr;
  exception = nullptr;
  if (callFunctionWithStringArguments(raw, functionName, arguments, value, exception, logger)) {
    logLine(logger, kLogDebug, "Executed JS Function successfully.");
    // Copies the text out before the context is released on return. An empty string is a valid
    // result, so callers must go by the return value.
    valueToString(raw, value, result);
    return true;
  }
  // The prefix is written first, so a failure that brought no exception leaves exactly this text.
  result = "JSFunctionCallError|";
  logLine(logger, kLogError,
          "JS Error: Failed in function execution. Either the return value is non-string or "
          "function threw an exception.");
  if (exception) {
    std::string text;
    valueToString(raw, exception, text);
    result += text;
    logLine(logger, kLogError, "JS Error: Exception: %s while executing function: %s", text.c_str(),
            functionName.c_str());
  }
  return false;
}

bool ExecuteScriptFunction(const std::string& script, const std::string& functionName,
                           const std::vector<std::string>& arguments, std::string& result,
                           AbstractLogger* logger) {
  return ExecuteScriptFunctionWithTimeLimit(script, functionName, arguments, result,
                                            kScriptTimeLimitSeconds, logger);
}

}  // namespace JSUtils
}  // namespace zevozo
