#pragma once
// A server binds its socket's path before it listens on it: between the two a
// connection is refused although the path exists. Tests that start a server
// wait for this instead of the path.

#include <string>

namespace zztestbed {

// True when a Unix stream socket bound at `path` is listening (read from
// /proc/net/unix, so no connection is made).
bool UnixSocketListens(const std::string& path);

}  // namespace zztestbed
