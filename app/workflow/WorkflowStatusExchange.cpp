/*
 * Keeps two records in step between two processes by comparing them with their last-sent copies
 * and passing Base64 text to a packet sender. Local changes go in through the update methods and
 * leave with a later send call, which skips a record that has not changed. Received text is
 * decoded, applied and copied to the last-sent side, so the next send finds no difference. Sends
 * take the order mutex first and the record mutex second, and release the latter before the packet
 * goes out.
 */
#include "app/workflow/WorkflowStatusExchange.h"

#include <cstring>
#include <vector>

#include "core/Base64.h"

namespace zzapp {

namespace {

std::string encode(const std::string& bytes) {
  std::string text;
  zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size()), text);
  return text;
}

// Empty text counts as a failure before the decoder is called. The final resize makes bytes.size()
// the decoded length, which the receive methods then compare with the wire size.
bool decode(const std::string& text, std::vector<unsigned char>& bytes) {
  size_t length = 0;
  if (text.empty() ||
      !zevozo::utilDecodeBase64Data(text.c_str(), static_cast<int32_t>(text.size()), &bytes,
                                    &length)) {
    return false;
  }
  bytes.resize(length);
  return true;
}

}  // namespace

// The last-sent copies start equal to the records, so a send before the first change does nothing.
WorkflowStatusExchange::WorkflowStatusExchange(PacketSender* sender,
                                               const WorkflowStatusRecord& status,
                                               const WorkflowProgressRecord& progress)
    : sender_(sender),
      status_(status),
      lastSentStatus_(status),
      progress_(progress),
      lastSentProgress_(progress) {}

// Waiting for the order mutex lets a send in progress finish, so the old sender is no longer in
// use here once this returns. Calling it from inside sendPacket on the same thread would deadlock.
void WorkflowStatusExchange::setPacketSender(PacketSender* sender) {
  std::lock_guard<std::mutex> order(sendOrderMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  sender_ = sender;
}

WorkflowStatusRecord WorkflowStatusExchange::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

WorkflowProgressRecord WorkflowStatusExchange::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

void WorkflowStatusExchange::readStatus(
    const std::function<void(const WorkflowStatusRecord&)>& reader) const {
  std::lock_guard<std::mutex> lock(mutex_);
  reader(status_);
}

// Nothing is sent from here; the change leaves with the next sendWorkflowStatus, unless a received
// record overwrites it first.
void WorkflowStatusExchange::updateStatus(
    const std::function<void(WorkflowStatusRecord&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(status_);
}

void WorkflowStatusExchange::updateProgress(
    const std::function<void(WorkflowProgressRecord&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(progress_);
}

bool WorkflowStatusExchange::isStatusUnchanged(const WorkflowStatusRecord& a,
                                               const WorkflowStatusRecord& b) {
  return a.state == b.state && a.uiAction == b.uiAction && a.installCommand == b.installCommand &&
         a.errorCode == b.errorCode && a.retryable == b.retryable &&
         std::memcmp(a.errorCodeText, b.errorCodeText, sizeof(a.errorCodeText)) == 0 &&
         std::memcmp(a.errorDetails, b.errorDetails, sizeof(a.errorDetails)) == 0 &&
         a.quitRequested == b.quitRequested &&
         a.quitConfirmationShown == b.quitConfirmationShown &&
         a.currentScreen == b.currentScreen && a.errorParam == b.errorParam &&
         a.zorUpdateAvailable == b.zorUpdateAvailable &&
         a.installHelperLaunched == b.installHelperLaunched;
}

bool WorkflowStatusExchange::advanceProgress(float percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_.progress = percent;
  // Must be read before the last-sent value is replaced. With 40 last sent, a call with 55 gives
  // true and a second call with 55 gives false.
  const bool rose = percent > lastSentStatus_.progress;
  lastSentStatus_.progress = percent;
  return rose;
}

void WorkflowStatusExchange::sendWorkflowStatus() {
  std::lock_guard<std::mutex> order(sendOrderMutex_);
  std::string text;
  PacketSender* sender = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isStatusUnchanged(status_, lastSentStatus_)) return;
    text = encode(status_.toWire());
    lastSentStatus_ = status_;
    // The pointer stays valid after the record mutex is released because setPacketSender needs the
    // order mutex, which is still held.
    sender = sender_;
  }
  if (sender) sender->sendPacket(kPacketWorkflowStatus, text);
}

void WorkflowStatusExchange::sendProgress() {
  std::lock_guard<std::mutex> order(sendOrderMutex_);
  std::string text;
  PacketSender* sender = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_ == lastSentProgress_) return;
    text = encode(progress_.toWire());
    lastSentProgress_ = progress_;
    sender = sender_;
  }
  if (sender) sender->sendPacket(kPacketProgress, text);
}

bool WorkflowStatusExchange::receiveWorkflowStatus(const std::string& base64Text,
                                                   int32_t finalState) {
  std::vector<unsigned char> bytes;
  if (!decode(base64Text, bytes) || bytes.size() < WorkflowStatusRecord::kWireSize) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked under the same lock as the apply, so the local state cannot become final between the
  // two.
  if (finalState != 0 && status_.state == finalState) return false;
  status_.applyWire(bytes.data(), bytes.size());
  lastSentStatus_ = status_;
  return true;
}

bool WorkflowStatusExchange::receiveProgress(const std::string& base64Text) {
  std::vector<unsigned char> bytes;
  if (!decode(base64Text, bytes) || bytes.size() < WorkflowProgressRecord::kWireSize) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.applyWire(bytes.data(), bytes.size());
  lastSentProgress_ = progress_;
  return true;
}

}  // namespace zzapp
