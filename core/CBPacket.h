#pragma once
// One message of a CommBridge channel, in memory and in a channel's queue.
//
// On the wire a packet is a 12-byte header of three signed 32-bit integers in
// the host's byte order {type, id, length} followed by `length` bytes: the text
// and one NUL. `length` is the text's byte count plus 1, from 1 to
// kCBMaxFrameLength, so the longest text is kCBMaxFrameLength - 1 bytes.

#include <cstdint>
#include <string>

namespace zevozo {

// Largest `length` of a frame (text bytes + NUL).
inline constexpr int32_t kCBMaxFrameLength = 409600;
// Size of the frame header on the wire.
inline constexpr int kCBHeaderSize = 12;
// Type of the channel's own error packets (users may use it as well).
inline constexpr int32_t kCBErrorPacketType = 4;
// Id of the channel's error packets; type and id of ReadPacket's "queue empty" answer.
inline constexpr int32_t kCBNoPacketId = 0xFFFF;

struct CBPacket {
  int32_t type = 0;   // message kind, chosen by the channel's user
  int32_t id = 0;     // sub-identifier, chosen by the channel's user
  int32_t length = 0; // text bytes + 1; ignored (recomputed) when sending
  std::string data;   // the text without its NUL
};

}  // namespace zevozo
