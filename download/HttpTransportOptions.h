#pragma once
// Network settings of the engine's HTTP requests. The defaults stand in for
// the time-outs a desktop platform's HTTP streams have: a connect time-out,
// and a no-data time-out a little above the engine's own 60-second
// single-stream rule, so that a stalled single stream is reported by the
// engine's rule first. Tests shorten them; production keeps the defaults.
//
// TLS peers are always verified (chain and host name). caFile adds no trust of
// its own kind: it replaces the system's anchors with the given PEM file; ""
// uses the process-wide CA file of the framework's HTTP client
// (zevozo::HTTPConnector::setProcessCAFile), and the system's store when that
// is empty too.

#include <string>

namespace zevado {

struct HttpTransportOptions {
  long connectTimeoutSeconds = 60;
  long lowSpeedTimeSeconds = 75;  // no-data time-out: under lowSpeedLimit bytes/s this long
  long lowSpeedLimitBytes = 1;
  long maxRedirects = 10;                  // http and https only
  // Per transfer. Each downloader thread keeps one alive, beside its segment
  // buffer: 256 KiB reads a loopback answer in about 5 receives per 1 MiB,
  // where 512 KiB took about 3 and cost 3 MiB more at 12 threads, and 128 KiB
  // twice as many system calls (receive and poll) as 512 KiB.
  long receiveBufferBytes = 256 * 1024;
  int readRoundMillis = 1000;              // one wait for data inside a read
  int readRounds = 10;                     // waits per read before it returns with no data
  int cancelWaitMillis = 1000;             // how long cancel waits for a reader to let go
  int droppedConnectionPauseMillis = 700;  // the pause after a dropped connection
  std::string caFile;
};

}  // namespace zevado
