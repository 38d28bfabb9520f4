#pragma once
// JSUtils: runs one function of a JavaScript text in a fresh JavaScriptCore
// context and returns the function's string result. The product compatibility
// check uses it to call its downloaded script with JSON texts as arguments.
//
// Arguments travel into the script as string values, never as source text, so
// no argument can change what the script does. The function name must be a
// plain JavaScript identifier. Each call has its own context: definitions of
// one script never reach the next call, and calls may run on any thread at the
// same time.
//
// A script cannot hang its caller: the engine stops the top-level run and the
// function call each after a time limit (kScriptTimeLimitSeconds by default),
// which then fail like a thrown exception.
//
// Messages go to the given logger with component "JSUtils", else through
// ZevozoLog. Nothing throws.

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <vector>

namespace zevozo {

class AbstractLogger;

namespace JSUtils {

constexpr double kScriptTimeLimitSeconds = 30.0;

// Evaluates `script`, then calls `functionName` with `arguments` as string
// values. True only when the function returned a string, which is then the
// result. `result` is cleared first and set in every case; on failure it is
//   "JSGlobalContextCreateError"        no context could be made
//   "JSSyntaxError" ["|" exception]     the script does not parse
//   "JSEvaluateError|" exception        its top level threw (or ran too long)
//   "JSFunctionCallError|" [exception]  the call threw past the wrapper, ran
//                                       too long, or gave no string; a throw
//                                       inside the function, an undefined or
//                                       invalid name and a non-string result
//                                       give exactly "JSFunctionCallError|".
bool ExecuteScriptFunction(const std::string& script, const std::string& functionName,
                           const std::vector<std::string>& arguments, std::string& result,
                           AbstractLogger* logger = nullptr);

// The same with another time limit in seconds for each of the two runs (a
// value that is not a positive number gives the default).
bool ExecuteScriptFunctionWithTimeLimit(const std::string& script,
                                        const std::string& functionName,
                                        const std::vector<std::string>& arguments,
                                        std::string& result, double timeLimitSeconds,
                                        AbstractLogger* logger = nullptr);

// Calls `functionName` of the context's global object through a wrapper
// function named functionName + 32 hex digits with the parameters ruvArg0..N:
//   try { return NAME(ruvArg0,...); } catch (e) { return false;}
// True when the call gave a string (in `result`). On false `result` is the
// empty string and `exception` is set only when the engine reported one
// (making or calling the wrapper); an invalid name fails without one.
bool callFunctionWithStringArguments(JSContextRef context, const std::string& functionName,
                                     const std::vector<std::string>& arguments,
                                     JSValueRef& result, JSValueRef& exception,
                                     AbstractLogger* logger = nullptr);

// The engine's string conversion of any value, as UTF-8 (embedded NULs kept,
// unpaired surrogates as U+FFFD). A value whose conversion throws gives "".
void valueToString(JSContextRef context, JSValueRef value, std::string& out);

// A plain ASCII identifier ([A-Za-z_$][A-Za-z0-9_$]*, at most 255 characters)
// that is not a reserved word, nor eval or Function (either would run its
// arguments as source).
bool isValidFunctionName(const std::string& name);

}  // namespace JSUtils
}  // namespace zevozo
