#pragma once
// Path text helpers shared by the platform layers: lexical normalisation and
// containment. Nothing here touches the file system.

#include <string>

namespace zzplatform {

// Collapses repeated slashes, "." components, ".." against the component before it
// (never above "/") and a trailing slash: "//a/./b/../c/" -> "/a/c". A relative
// path keeps leading ".." components; an empty or fully collapsed relative path
// gives ".".
std::string LexicallyNormal(const std::string& path);

// True when `path` is `folder` itself or lies below it, comparing the lexically
// normal forms of both.
bool IsSameOrInside(const std::string& path, const std::string& folder);

// True when some "/"-separated component of `path` is "..".
bool ClimbsUp(const std::string& path);

// True when `relative`, joined to a folder, names that folder or a place below
// it as far as its text tells (a link on the way may still lead elsewhere): it
// does not start with "/" and no component is "..". An empty text passes;
// callers that refuse it say so. "a/./b" passes; "/a", "../a" and "a/../b" do not.
bool IsRelativeWithoutClimb(const std::string& relative);

// The text before the last slash, trailing slashes ignored: "/a/b/" -> "/a",
// "/a" -> "/", "a" -> ".". Nothing else is normalised.
std::string ParentPathOf(const std::string& path);

// The text after the last slash: "/a/b" -> "b", "/a/" -> "", "a" -> "a".
std::string LastPathComponent(const std::string& path);

// True when `name` names one entry of a folder: not empty, not "." or "..",
// and without "/". Other bytes are not judged.
bool IsBareFileName(const std::string& name);

// A name as a tool prints it: every control character (below 0x20, and 0x7f)
// as "\xHH" and a backslash as "\\", so that a name is always one line and
// can never pass for a line of its own: "a\nb" -> "a\x0ab".
std::string EscapedForDisplay(const std::string& name);

// Final path through the file system (realpath), or "" when it cannot be resolved.
std::string RealPathOf(const std::string& path);

}  // namespace zzplatform
