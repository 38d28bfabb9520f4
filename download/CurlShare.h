#pragma once
// The process's libcurl share object for the engine: name-resolution results
// and TLS sessions only, so that a downloader thread that opens a connection
// can reuse what another one learnt. Connections themselves are never shared
// between threads (each thread keeps its own, ThreadConnectionCache).
// handle() makes it on first use (the transport library initialised first)
// and may be called from any thread; it is never destroyed. Null when libcurl
// cannot make it (requests then go without sharing).

#include <curl/curl.h>

namespace zevado {

class CurlShare {
 public:
  static CURLSH* handle();
};

}  // namespace zevado
