#pragma once
// The wire of the privileged helper tool: a Unix stream socket on which one
// connection carries one request and one answer. Each is a frame: a 4-byte
// length in network byte order followed by that many bytes of XML text (the
// "<action>" request, the "<output>" answer).
//
// The socket lives at "/run/com.zaruz.ruv.installer.v2.sock" under the root
// prefix; the helper's label is the same as the service name the installer
// asks for.

#include <cstdint>
#include <string>

namespace zzplatform {

inline constexpr char kHelperToolLabel[] = "com.zaruz.ruv.installer.v2";
// Longest frame either side accepts.
inline constexpr uint32_t kHelperToolMaxFrame = 1u << 20;

// "<root>/run/com.zaruz.ruv.installer.v2.sock".
std::string HelperToolSocketPath();

enum HelperFrameStatus {
  kHelperFrameOk = 0,
  kHelperFrameClosed = 1,    // the peer closed the connection before a whole frame
  kHelperFrameTooLong = 2,   // the length is over the limit (nothing sent, or no body read)
  kHelperFrameTimedOut = 3,  // no whole frame within the time
  kHelperFrameIoFailed = 4,  // any other failure (errno in *error)
};

// Connects to the socket at path. 0 with the descriptor (close-on-exec) in
// *fd, else errno.
int ConnectHelperTool(const std::string& path, int* fd);

// Writes one frame; HelperFrameStatus. Never raises SIGPIPE.
int WriteHelperFrame(int fd, const std::string& text, int* error = nullptr);

// Reads one frame into *text; timeoutMs < 0 waits without limit, otherwise it
// bounds the whole frame. A frame announced longer than maxLength is
// kHelperFrameTooLong before its body is read; the body is kept as it
// arrives, so a peer that announces much and sends little holds no more
// memory than it sent. HelperFrameStatus.
int ReadHelperFrame(int fd, std::string* text, int timeoutMs, int* error = nullptr,
                    uint32_t maxLength = kHelperToolMaxFrame);

}  // namespace zzplatform
