#pragma once
// The send side of the parent/child channel as the workflow records see it.
// The message gateway implements it.

#include <string>

namespace zzapp {

// Packet types of the workflow records.
enum WorkflowPacketType { kPacketWorkflowStatus = 6, kPacketProgress = 8 };

class PacketSender {
 public:
  virtual ~PacketSender() = default;
  // Sends one packet; 0 when sent, a negative value when not (see the gateway).
  virtual int sendPacket(int type, const std::string& text) = 0;
};

}  // namespace zzapp
