#pragma once
// The one rule for header fields that this process puts on the wire, for every
// HTTP client it has. A field that fails it is left out by the caller, never
// repaired: a CR or LF in a value would end the field and let the rest of the
// text become fields (or a request) of its own.
//
// Names are RFC 7230 tokens. Values hold no control character except HTAB:
// CR, LF, NUL, the other bytes below 0x20, and DEL are refused. Bytes from 0x80
// up (obs-text) cannot end a field and are taken as opaque; callers that want
// plain ASCII check that themselves. Stateless; callable from any thread.

#include <string_view>

namespace zevozo {

// One or more of the RFC 7230 tchar: ALPHA, DIGIT and !#$%&'*+-.^_`|~.
bool IsHttpToken(std::string_view text);

// A field value (empty allowed) under the rule above.
bool IsHttpFieldValue(std::string_view text);

// A request field a client may send: IsHttpToken(name) && IsHttpFieldValue(value).
bool IsHttpRequestField(std::string_view name, std::string_view value);

}  // namespace zevozo
