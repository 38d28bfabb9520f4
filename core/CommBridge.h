#pragma once
// CommBridge: a two-way message channel between two processes of this machine,
// made of two FIFOs in the temporary folder ("/tmp" under the root prefix):
// <tmp>/<name>_IN and <tmp>/<name>_OUT. Each end reads one and writes the other,
// chosen by its context number:
//
//   context 1, 2: reads <name>_IN,  writes <name>_OUT (the end that names the channel)
//   context 3, 4: reads <name>_OUT, writes <name>_IN  (the connecting end)
//
// Frames are CBPacket (core/CBPacket.h). A reader thread per open channel puts
// every received frame into this object's queue; the owner polls ReadPacket.
// The queue is bounded (setQueueLimitBytes): while it holds that many frame
// bytes the reader stops reading the FIFO, so a peer that sends faster than
// the owner takes meets a full FIFO (its send times out) instead of filling
// this process's memory. Nothing queued is dropped or reordered.
// Failures of an open channel arrive in the same queue as error packets (type
// kCBErrorPacketType, id kCBNoPacketId) and leave the channel closed.
//
// FIFOs are made mode 0600 (whatever the umask); a root process hands new ones
// to the console user, so that the unelevated end can open them. An existing
// path is used only when it is a FIFO of this process's effective user, the
// console user or root, with no group or other permission bits and one link;
// anything else (a link, a hard-linked or foreign or shared FIFO, another kind
// of file) is refused with -4. By default the FIFO files stay after closing
// and are reused by the next opening of the same name. An end that owns the
// name (setFifoCleanup) takes them away instead: on closeBridge (a channel
// named for one conversation) or when it says so (removeFifos: a name that
// serves one conversation after another), and, until then, when the run is
// stopped by a signal (core/RunLeftovers.h), from the moment a FIFO it makes
// exists on. Only the files this end checked
// are removed; the peer's descriptors keep working.
//
// Log lines go through ZevozoLog with the component "CommBridge".
//
// Threads: initCommBridge and WritePacket of one object are serialised by the
// object's own lock; ReadPacket, closePipes and closeBridge may be called from
// any thread. The notify callback runs on the thread that queued the packet
// (the reader, or a sender whose write failed); it may call ReadPacket and
// WritePacket, but not initCommBridge or closeBridge of the same object.

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/CBPacket.h"
#include "core/CriticalSection.h"

namespace zevozo {

class ThreadHelper;

// Called with the user data after every packet that is queued.
typedef void (*CommBridgeNotifyCallback)(void* userData);

class CommBridge {
 public:
  CommBridge();
  // Closes the channel (closeBridge) when it is still open or its reader was
  // started, so that no reader outlives the object.
  ~CommBridge();
  CommBridge(const CommBridge&) = delete;
  CommBridge& operator=(const CommBridge&) = delete;

  // Creates or reuses the two FIFOs of `name`, opens this end's read FIFO, then
  // its write FIFO: one attempt when !wait, else timeoutMs / 500 attempts (none
  // under 500 ms); each attempt is followed by a 500 ms pause. Starts the reader.
  // A non-null notify callback replaces the stored one (a null one keeps it).
  //   0  open, reader running (the queue was emptied)
  //   5  already open; nothing changed
  //  -7  empty name, a name that is not a plain file name, or context not 1..4;
  //      no file is made
  //  -4  an existing FIFO path is refused (see above)
  //  -6  a FIFO could not be made or opened, or the reader could not start
  //   4  the write FIFO found no reader within the attempts
  int initCommBridge(int context, const std::string& name, bool wait, int timeoutMs,
                     CommBridgeNotifyCallback notify = nullptr, void* userData = nullptr);

  // Sends one frame of packet.type, packet.id and packet.data (+ NUL).
  //   0  sent
  //  -4  not open
  //   2  text longer than kCBMaxFrameLength - 1 bytes; nothing written
  //   3  the peer took no part of the frame within the retry budget; still open
  //  -1  any other failure: an error packet is queued and the channel closed
  int WritePacket(const CBPacket& packet);

  // 0: the oldest queued packet, removed. 1: none queued and the channel is
  // open; out = {kCBNoPacketId, kCBNoPacketId, 0, ""}. -4: none queued and the
  // channel is closed (out untouched). Queued packets, error packets included,
  // are delivered before -4.
  int ReadPacket(CBPacket& out);

  // Stops the reader, closes both FIFOs, removes their files and waits for
  // the reader to end. 0, or -3 when the wait failed (the thread is then
  // detached). Returns while the peer is alive and silent, too.
  int closeBridge();

  // Closes both descriptors and marks the channel closed without waiting for
  // the reader (which then ends by itself, queuing nothing). Always true.
  bool closePipes();

  // "<tmp>/<name>" of the last opening; "" before.
  std::string pipePath() const;
  bool isInitialised() const { return initialised_.load(); }
  bool isReaderRunning() const { return readerRunning_.load(); }
  const std::string& lockName() const { return lockName_; }

  enum FifoCleanup {
    kKeepFifos,          // the files stay (the default)
    kRemoveFifosOnClose, // closeBridge removes them
    kRemoveFifosAtEnd,   // removeFifos removes them
  };
  // Set before initCommBridge.
  void setFifoCleanup(FifoCleanup cleanup) { fifoCleanup_ = cleanup; }
  // Removes the FIFO files of the last opening (those this end checked),
  // unless the cleanup is kKeepFifos.
  void removeFifos();

  // Ends a waiting initCommBridge of another thread at its next attempt
  // (within one pause), with 4 and without the error line: the owner is
  // ending and nobody will come. Lasting: every later waiting open of this
  // object gives up at once as well.
  void cancelOpen();

  // The process that opens the other end (the window's elevated child once
  // started, the child's window): a waiting initCommBridge gives up at its
  // next attempt, with 4, once that process has gone (ended, or ended and not
  // yet reaped), instead of waiting out its time for an end nobody will open;
  // and before the first frame the reader takes a missing writer for a closed
  // peer at once when that process has gone, instead of after the grace.
  // 0: none watched.
  void watchPeerProcess(pid_t pid) { peerProcess_.store(pid); }

  // Empty reads (5 ms apart) before the first frame after which a missing
  // writer is a closed peer: the peer's time to open its write end
  // (kDefaultFirstFrameGrace, about 5 s). Set before initCommBridge.
  void setFirstFrameGrace(int emptyReads);
  static constexpr int kDefaultFirstFrameGrace = 1000;

  // The number of 10 ms pauses a send waits for a peer that does not read
  // before it gives up (3000, about 30 s). Negative values count as 0.
  void setWriteRetryLimit(int pauses);

  // Frame bytes (header, text and NUL) the queue may hold before the reader
  // waits for the owner to take some (kDefaultQueueLimitBytes, 8 MiB: twenty
  // frames of the largest size). The frame that reaches the limit is still
  // queued whole. 0: no limit.
  void setQueueLimitBytes(size_t bytes);
  static constexpr size_t kDefaultQueueLimitBytes = 8u * 1024 * 1024;

  // The steps of making a new FIFO. An end that removes its FIFOs has it
  // registered as a run leftover at every one of them.
  enum FifoStep {
    kFifoMade,        // made under a private name, not opened yet
    kFifoIdentified,  // opened there and known by its device and inode
    kFifoStaged,      // given its mode and owner, about to be moved to its name
    kFifoNamed,       // moved to its name
    kFifoChecked,     // opened at its name and found to be the file made
  };
  // Test seam, process-wide: called at each step with the name the FIFO has
  // then (null: none). A stop by signal at any step must leave nothing that
  // the end would not leave on its own.
  static void SetFifoStepHookForTesting(void (*hook)(FifoStep step, const char* path));

 private:
  struct FifoId {
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // *registered: the FIFO is a run leftover at `path` as *id already (one
  // this end made).
  int prepareFifo(const std::string& path, bool isWriteFifo, int* keepFd, FifoId* id,
                  bool* registered);
  void rememberFifo(int which, const std::string& path, const FifoId& id, bool registered);
  int openWriteFifo(const std::string& path, const FifoId& id, bool wait, int timeoutMs,
                    int* fdOut);
  int startReader();
  int joinReader(bool* hadThread);
  int writeAll(int fd, const void* bytes, size_t count);
  void failSend();
  void queuePacket(CBPacket packet);
  void queueError(const char* text);
  bool running() const { return readerRunning_.load() && initialised_.load(); }
  // The reader, before each frame: false when the channel closed meanwhile.
  bool waitForQueueRoom();
  void wakeReader();
  int readSome(void* buffer, size_t count, int pollMs, int* fdOut, int* errOut);
  void readerLoop();
  static void ReaderEntry(void* self);

  const std::string lockName_;
  CriticalSection endLock_;

  mutable std::mutex pathMutex_;
  std::string pipePath_;
  // The FIFO files of the last opening: [0] read, [1] write (pathMutex_).
  std::string fifoPaths_[2];
  FifoId fifoIds_[2];

  std::mutex threadMutex_;
  std::unique_ptr<ThreadHelper> reader_;

  std::atomic<bool> readerRunning_{false};
  std::atomic<bool> initialised_{false};
  std::atomic<int> writeRetryLimit_{3000};
  std::atomic<int> firstFrameGrace_{kDefaultFirstFrameGrace};
  std::atomic<bool> openCancelled_{false};
  std::atomic<pid_t> peerProcess_{0};
  FifoCleanup fifoCleanup_ = kKeepFifos;

  // Guarded by the process-wide queue lock.
  std::deque<CBPacket> packets_;
  std::atomic<size_t> queuedBytes_{0};  // written under the queue lock
  std::atomic<size_t> queueLimit_{kDefaultQueueLimitBytes};
  std::mutex roomMutex_;
  std::condition_variable roomFreed_;
  CommBridgeNotifyCallback notify_ = nullptr;
  void* notifyData_ = nullptr;

  // Each descriptor is used and closed only under its own mutex, so that a
  // number closed by one thread is never read or written by another after the
  // system gave it to a new file.
  std::mutex inMutex_;
  int inPipe_ = -1;
  std::mutex outMutex_;
  int outPipe_ = -1;
};

}  // namespace zevozo
