#pragma once
// WorkflowStatusExchange: the two workflow records of one installer process
// (status and progress), each with its last-sent copy, and their exchange with
// the other process over the parent/child channel. The workflow manager owns
// one and delegates its send and receive operations to it.
//
// Contract:
// - A record is sent (status as packet type 6, progress as type 8, Base64 of
//   the wire bytes) only when it differs from its last-sent copy; the status
//   comparison leaves out `progress`, which travels with the next other change.
//   Whatever the sender answers, the record then counts as sent: without a
//   partner, or before the channel is up, nothing goes out.
// - A received record overwrites the local record and the last-sent copy
//   (unless the local state is the caller's final state: then it is dropped)
//   alike, so it is never echoed. The last writer wins: a local change that
//   has not been sent yet is lost when the peer's record arrives first.
// - All record access goes through the record mutex (recordMutex()), held for
//   the comparison, encoding and copy, or for applying a received record; the
//   packet is handed to the sender after it is released. Sends are kept in
//   order: one send at a time, so an older record never overtakes a newer one
//   on the channel.
// - Thread safe. The sender must outlive the exchange (or be reset to null).

#include <functional>
#include <mutex>
#include <string>

#include "app/ports/PacketSenderPort.h"
#include "app/workflow/WorkflowProgressRecord.h"
#include "app/workflow/WorkflowStatusRecord.h"

namespace zzapp {

class WorkflowStatusExchange {
 public:
  explicit WorkflowStatusExchange(PacketSender* sender = nullptr,
                                  const WorkflowStatusRecord& status = WorkflowStatusRecord(),
                                  const WorkflowProgressRecord& progress = WorkflowProgressRecord());
  WorkflowStatusExchange(const WorkflowStatusExchange&) = delete;
  WorkflowStatusExchange& operator=(const WorkflowStatusExchange&) = delete;

  void setPacketSender(PacketSender* sender);

  // Copies of the records.
  WorkflowStatusRecord status() const;
  WorkflowProgressRecord progress() const;
  // Reads the status record in place under the record mutex (the reader must
  // not call back into the exchange).
  void readStatus(const std::function<void(const WorkflowStatusRecord&)>& reader) const;
  // Changes a record under the record mutex (the change must not call back
  // into the exchange).
  void updateStatus(const std::function<void(WorkflowStatusRecord&)>& change);
  void updateProgress(const std::function<void(WorkflowProgressRecord&)>& change);

  // Sets `progress` of the status record and of its last-sent copy; true when
  // the new value is greater than the last-sent one (so the view's progress
  // only grows).
  bool advanceProgress(float percent);

  void sendWorkflowStatus();
  void sendProgress();
  // finalState: a local state that a received record must not replace (the
  // end this process chose for itself); 0: none.
  bool receiveWorkflowStatus(const std::string& base64Text, int32_t finalState = 0);
  bool receiveProgress(const std::string& base64Text);

  static bool isStatusUnchanged(const WorkflowStatusRecord& record,
                                const WorkflowStatusRecord& lastSent);

 private:
  std::mutex sendOrderMutex_;  // taken before mutex_, held through the send
  mutable std::mutex mutex_;   // the record mutex
  PacketSender* sender_ = nullptr;
  WorkflowStatusRecord status_;
  WorkflowStatusRecord lastSentStatus_;
  WorkflowProgressRecord progress_;
  WorkflowProgressRecord lastSentProgress_;
};

}  // namespace zzapp
