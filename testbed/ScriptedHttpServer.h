#pragma once
// Test harness for testbed/http/scripted_server.py: starts the scripted HTTP
// server (or forward proxy) on 127.0.0.1 with an OS-assigned port, feeds it a
// behaviour script and reads back the requests it received. The server process
// ends with this object (and by itself if the test process dies).

#include <sys/types.h>

#include <json/json.h>

#include <string>
#include <vector>

namespace zztestbed {

class ScriptedHttpServer {
 public:
  struct Options {
    bool proxy = false;
    bool tls = false;          // serve HTTPS with the certificate below
    std::string tlsCert;       // PEM; defaults to the test CA's valid server cert
    std::string tlsKey;
    std::string root;          // folder served by body_from_path routes
    std::string requestLog;    // where the request log goes ("": the work folder); kept at stop
    int port = 0;              // the port to listen on (0: one the system assigns)
  };

  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  // Starts the server with the script (JSON text, see scripted_server.py).
  // False with a message in error() when it cannot be started.
  bool start(const std::string& scriptJson, const Options& options);
  bool start(const std::string& scriptJson) { return start(scriptJson, Options()); }
  void stop();

  // Replaces the behaviour script; the server picks it up on the next request.
  bool setScript(const std::string& scriptJson);

  int port() const { return port_; }
  // The server's process id; -1 when not running.
  pid_t pid() const { return pid_; }
  // "http://127.0.0.1:<port><path>" (https when started with tls).
  std::string url(const std::string& path) const;
  // Every request received so far, oldest first: {conn, method, target, headers:[[k,v]],
  // raw_headers:[line], body} (see scripted_server.py).
  std::vector<Json::Value> requests() const;
  const std::string& error() const { return error_; }
  const std::string& workDir() const { return dir_; }

  // Folder of the test CA made by the build (<build>/testbed/ca).
  static std::string caDir();

 private:
  bool writeFileAtomically(const std::string& path, const std::string& text);

  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
  bool tls_ = false;
  std::string dir_;
  std::string error_;
};

}  // namespace zztestbed
