#include "core/CommBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "core/CriticalSectionLock.h"
#include "core/FileUtils.h"
#include "core/RunLeftovers.h"
#include "core/StringUtils.h"
#include "core/ThreadHelper.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"
#include "platform/RootPrefix.h"

namespace zevozo {

namespace {

const char kCommBridgeComponent[] = "CommBridge";

// How often, in empty reads, the reader asks whether a watched peer process
// still runs while it waits for the first frame.
constexpr int kPeerLookEvery = 10;
constexpr auto kHeaderPause = std::chrono::milliseconds(5);
constexpr auto kBodyPause = std::chrono::microseconds(500);
constexpr auto kWritePause = std::chrono::milliseconds(10);
constexpr auto kOpenPause = std::chrono::milliseconds(500);
constexpr int kOpenAttemptMs = 500;
// How long the reader waits for data before it looks at the flags again.
// Closing a descriptor does not wake a read on it, so the reader never blocks
// longer than this.
constexpr int kPollMs = 50;
// writeAll: the descriptor was closed by another thread meanwhile.
constexpr int kWriteClosed = -2;

const char kPeerClosedText[] = "Pipe is closed on other end or is invalid";
const char kReadErrorText[] = "Error in reading data from the pipe";
const char kSendErrorText[] = "Error in sending the data to the pipe";

// What a queued packet counts against the queue's limit: its frame.
size_t CommBridgeFrameBytes(const CBPacket& packet) {
  return static_cast<size_t>(kCBHeaderSize) + packet.data.size() + 1;
}

// Guards the packet queues of every channel of the process.
CriticalSection& QueueLock() {
  static CriticalSection lock("edt.CB.messageQueue");
  return lock;
}

// A write to a FIFO whose reader has gone must fail, not end the process.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string NewLockName() {
  std::string uuid;
  StringUtils::generateUUIDString(uuid);
  return "edt.CB.PipeDataTransfer" + uuid;
}

// The temporary folder, made like the system's (sticky, everyone's) when a
// fresh root prefix has none yet.
std::string TempFolder() {
  std::string folder = zzplatform::UnderRoot("/tmp");
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    if (std::filesystem::create_directories(folder, ec) && !ec) ::chmod(folder.c_str(), 01777);
  }
  return folder;
}

// Owners whose FIFOs an end may use: itself, the console user (the unelevated
// end, or the owner a root end gave the FIFO) and root.
bool IsExpectedFifoOwner(uid_t owner) {
  if (owner == ::geteuid() || owner == 0) return true;
  zzplatform::UserInfo user;
  return zzplatform::GetConsoleUser(&user) && user.uid == owner;
}

// Errors of opening an existing path that mean the path is not ours to use.
bool IsRefusal(int err) { return err == ELOOP || err == EACCES || err == EPERM || err == ENXIO; }

// fchmod for any descriptor, a path descriptor included (fchmod refuses
// those); the magic link names the very file the descriptor holds.
void SetModeOf(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0 || errno != EBADF) return;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ::chmod(self.c_str(), mode);
}

std::atomic<void (*)(CommBridge::FifoStep, const char*)> gFifoStepHook{nullptr};

void AtFifoStep(CommBridge::FifoStep step, const std::string& path) {
  if (void (*hook)(CommBridge::FifoStep, const char*) = gFifoStepHook.load()) hook(step, path.c_str());
}

// Makes the FIFO at `path` only once it is ready for both ends: made under a
// name of its own, given its mode and, by root, to the console user, then
// moved to `path` unless the peer made one there first. Made in place, it
// stood for a moment as root's alone, and a peer that found it then was
// refused it for good. 1: made (*owner: the owner it was given, *made: the
// file), 0: one exists already, -1: failed (errno says why).
//
// A run leftover from the moment it is made until it is moved, and, with
// `keepName` (an end that removes its FIFOs), at `path` from before the move
// on: the move keeps the file, so a stop by signal at any step removes it and
// nothing else, and the caller forgets `path` as *made should it not keep it.
// Once a stop's removal has begun (in another thread), nothing is made: -1
// with ECANCELED.
int MakeReadyFifo(const std::string& path, bool keepName, uid_t* owner, struct stat* made) {
  struct Making {
    int token = BeginRunLeftoverFifoMaking();
    ~Making() { EndRunLeftoverFifoMaking(token); }
  } making;
  if (making.token < 0) {
    // The run is ending: a caller that tries again at once would spin through
    // the stop's last seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    errno = ECANCELED;
    return -1;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string uuid;
    StringUtils::generateUUIDString(uuid);
    const std::string staging = path + ".new-" + uuid;
    // By its fresh name alone until it can be told by its inode: a stop in
    // between removes a FIFO of this user there, which only this call makes.
    RegisterRunLeftoverFifoName(staging);
    if (::mkfifo(staging.c_str(), 0600) != 0) {
      const int err = errno;
      ForgetRunLeftoverFifo(staging);
      if (err == EEXIST) continue;
      errno = err;
      return -1;
    }
    AtFifoStep(CommBridge::kFifoMade, staging);
    *owner = ::geteuid();
    const int fd = ::open(staging.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd == -1 || ::fstat(fd, &st) != 0) {
      const int err = errno;
      if (fd != -1) ::close(fd);
      ::unlink(staging.c_str());
      ForgetRunLeftoverFifo(staging);
      errno = err;
      return -1;
    }
    // Known by its inode before it is handed to anyone else.
    RegisterRunLeftoverFifo(staging, st.st_dev, st.st_ino);
    *made = st;
    AtFifoStep(CommBridge::kFifoIdentified, staging);
    // mkfifo applied the umask; the mode is set exactly.
    SetModeOf(fd, 0600);
    zzplatform::UserInfo user;
    if (::geteuid() == 0 && zzplatform::GetConsoleUser(&user) && user.uid != 0) {
      // The descriptor is the FIFO just made, so no link can redirect this.
      if (::fchownat(fd, "", user.uid, user.gid, AT_EMPTY_PATH) == 0) {
        *owner = user.uid;
      } else {
        ZevozoLog(kLogWarn, kCommBridgeComponent,
                  "Handing the pipe %s to the console user failed, errno = %i", path.c_str(),
                  errno);
      }
    }
    ::close(fd);
    AtFifoStep(CommBridge::kFifoStaged, staging);
    // Registered at its name before it gets there: only this file goes, so a
    // FIFO the peer made there first stays.
    if (keepName) RegisterRunLeftoverFifo(path, made->st_dev, made->st_ino);
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      AtFifoStep(CommBridge::kFifoNamed, path);
      ForgetRunLeftoverFifo(staging);
      return 1;
    }
    const int err = errno;
    ::unlink(staging.c_str());
    ForgetRunLeftoverFifo(staging);
    if (keepName) ForgetRunLeftoverFifo(path, made->st_dev, made->st_ino);
    if (err == EEXIST) return 0;
    errno = err;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

// Whether the process has ended. Another account's process (root's child of
// a user's window) answers EPERM while it lives: only ESRCH says it has gone,
// or, for one that nobody has reaped yet, its state in /proc.
bool ProcessHasEnded(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The name in parentheses may hold anything: the state follows its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

int ClampToInt(size_t n) {
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // namespace

void CommBridge::SetFifoStepHookForTesting(void (*hook)(FifoStep step, const char* path)) {
  gFifoStepHook.store(hook);
}

CommBridge::CommBridge() : lockName_(NewLockName()), endLock_(lockName_) {}

CommBridge::~CommBridge() {
  bool open;
  {
    std::lock_guard<std::mutex> in(inMutex_);
    std::lock_guard<std::mutex> out(outMutex_);
    open = inPipe_ != -1 || outPipe_ != -1;
  }
  bool started;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    started = reader_ != nullptr;
  }
  if (open || started) closeBridge();
}

std::string CommBridge::pipePath() const {
  std::lock_guard<std::mutex> lock(pathMutex_);
  return pipePath_;
}

void CommBridge::setWriteRetryLimit(int pauses) { writeRetryLimit_.store(std::max(pauses, 0)); }

void CommBridge::setFirstFrameGrace(int emptyReads) {
  firstFrameGrace_.store(std::max(emptyReads, 0));
}

int CommBridge::initCommBridge(int context, const std::string& name, bool wait, int timeoutMs,
                               CommBridgeNotifyCallback notify, void* userData) {
  ZevozoLog(kLogTrace, kCommBridgeComponent, "Inside initCommBridge, creating pipe %s",
            name.c_str());
  // The reader of an earlier opening that broke ends by itself; it is joined
  // before a new one starts, and outside the end lock, which its notify
  // callback may need.
  if (!initialised_.load()) joinReader(nullptr);

  CriticalSectionLock lock(endLock_);
  if (notify) {
    CriticalSectionLock queueLock(QueueLock());
    notify_ = notify;
    notifyData_ = userData;
  }
  if (initialised_.load()) {
    ZevozoLog(kLogInfo, kCommBridgeComponent, "Pipe already initialized.");
    return 5;
  }
  if (name.empty()) {
    ZevozoLog(kLogWarn, kCommBridgeComponent, "Pipe name is empty.");
    return -7;
  }
  if (context < 1 || context > 4) {
    ZevozoLog(kLogWarn, kCommBridgeComponent, "Pipe context is invalid with value %i", context);
    return -7;
  }
  // The name is one file name inside the temporary folder: a "/" would place
  // the FIFOs elsewhere.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    ZevozoLog(kLogWarn, kCommBridgeComponent, "Pipe name %s is not a plain file name",
              name.c_str());
    return -7;
  }

  std::string path = TempFolder() + "/" + name;
  {
    std::lock_guard<std::mutex> pathLock(pathMutex_);
    pipePath_ = path;
  }
  const bool readsIn = context <= 2;
  const std::string readPath = path + (readsIn ? "_IN" : "_OUT");
  const std::string writePath = path + (readsIn ? "_OUT" : "_IN");

  FifoId writeId, readId;
  bool registered = false;
  int rc = prepareFifo(writePath, true, nullptr, &writeId, &registered);
  if (rc != 0) return rc;
  rememberFifo(1, writePath, writeId, registered);
  int readFd = -1;
  rc = prepareFifo(readPath, false, &readFd, &readId, &registered);
  if (rc != 0) return rc;
  rememberFifo(0, readPath, readId, registered);

  int writeFd = -1;
  rc = openWriteFifo(writePath, writeId, wait, timeoutMs, &writeFd);
  if (rc != 0) {
    ::close(readFd);
    return rc;
  }

  {
    std::lock_guard<std::mutex> in(inMutex_);
    inPipe_ = readFd;
  }
  {
    std::lock_guard<std::mutex> out(outMutex_);
    outPipe_ = writeFd;
  }
  initialised_.store(true);
  {
    CriticalSectionLock queueLock(QueueLock());
    packets_.clear();
    queuedBytes_.store(0);
  }
  IgnoreBrokenPipes();
  readerRunning_.store(true);
  // The read descriptor stays non-blocking: the reader waits in poll() with a
  // short time-out so that it notices a close at once.
  return startReader();
}

int CommBridge::prepareFifo(const std::string& path, bool isWriteFifo, int* keepFd, FifoId* id,
                            bool* registered) {
  const char* which = isWriteFifo ? "write" : "read";
  const bool removesFifos = fifoCleanup_ != kKeepFifos;
  bool created = false;
  uid_t givenOwner = ::geteuid();
  struct stat st;
  struct stat made {};
  *registered = false;
  if (::lstat(path.c_str(), &st) != 0) {
    int accessCode = ::access(path.c_str(), F_OK);
    const int result = MakeReadyFifo(path, removesFifos, &givenOwner, &made);
    if (result == 1) {
      created = true;
    } else if (result != 0) {
      int err = errno;
      // The run is ending (RunLeftovers.h): no failure of the channel.
      if (err == ECANCELED) return -6;
      if (isWriteFifo) {
        ZevozoLog(kLogError, kCommBridgeComponent,
                  "Creating write pipe failed with access code %i and mkfifo code %i, errno = %i",
                  accessCode, -1, err);
      } else {
        ZevozoLog(kLogError, kCommBridgeComponent,
                  "Creating read pipe failed with access code %i & mkfifo code %i, errno = %i",
                  accessCode, -1, err);
      }
      return -6;
    }
  }
  // A FIFO this end made and removes is registered at its name as the file
  // made, since before it got there; that registration goes again unless
  // the checks below find that very file.
  struct MadeRegistration {
    const std::string& path;
    const struct stat& made;
    bool held;
    ~MadeRegistration() {
      if (held) ForgetRunLeftoverFifo(path, made.st_dev, made.st_ino);
    }
  } madeRegistration{path, made, created && removesFifos};
  if (!created) {
    if (FileUtils::checkPathForLinks(path, false, true) != kPathNoLink) return -4;
    ZevozoLog(kLogInfo, kCommBridgeComponent,
              isWriteFifo ? "Write pipe already exists." : "Read pipe already exists.");
  }

  // Opening for reading without blocking never waits for a writer; the read
  // FIFO keeps this descriptor. The write FIFO is only inspected, through a
  // path descriptor, which is no reader: a read descriptor of it, however
  // brief, would be copied into any process another thread forks meanwhile,
  // and that copy would let this end's write open succeed with no peer.
  const int flags = isWriteFifo ? O_PATH | O_NOFOLLOW | O_CLOEXEC
                                : O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  if (fd == -1) {
    int err = errno;
    if (!isWriteFifo) {
      ZevozoLog(kLogError, kCommBridgeComponent,
                "Opening read pipe failed with return code %i, errno = %i", fd, err);
    }
    if (!created && IsRefusal(err)) return -4;
    if (isWriteFifo) {
      ZevozoLog(kLogError, kCommBridgeComponent, "Opening write pipe failed with errno %i", err);
    }
    return -6;
  }
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    ZevozoLog(kLogError, kCommBridgeComponent, "Opening %s pipe failed with errno %i", which, err);
    return -6;
  }
  // Someone else's FIFO, or one that others may open, could be read or fed by
  // them: the channel is refused rather than shared.
  if (!S_ISFIFO(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 077) != 0 ||
      !IsExpectedFifoOwner(st.st_uid) || (created && st.st_uid != givenOwner)) {
    ::close(fd);
    ZevozoLog(kLogWarn, kCommBridgeComponent,
              "The %s pipe %s is not a private FIFO of the expected user", which, path.c_str());
    return -4;
  }
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  if (madeRegistration.held && st.st_dev == made.st_dev && st.st_ino == made.st_ino) {
    madeRegistration.held = false;
    *registered = true;
  }
  if (created) AtFifoStep(kFifoChecked, path);
  if (keepFd) {
    ZevozoLog(kLogTrace, kCommBridgeComponent, "Opening read pipe returned status %i", fd);
    *keepFd = fd;
  } else {
    ::close(fd);
  }
  return 0;
}

int CommBridge::openWriteFifo(const std::string& path, const FifoId& id, bool wait, int timeoutMs,
                              int* fdOut) {
  const int attempts = wait ? timeoutMs / kOpenAttemptMs : 1;
  for (int i = 0; i < attempts; ++i) {
    if (wait && openCancelled_.load()) {
      ZevozoLog(kLogInfo, kCommBridgeComponent, "Opening write pipe given up: the channel is ending");
      return 4;
    }
    const pid_t peer = peerProcess_.load();
    if (wait && ProcessHasEnded(peer)) {
      ZevozoLog(kLogError, kCommBridgeComponent,
                "Opening write pipe given up: the peer process %d has ended", static_cast<int>(peer));
      return 4;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    ZevozoLog(kLogTrace, kCommBridgeComponent, "Opening write pipe returned status %i", fd);
    if (fd != -1) {
      struct stat st;
      // The path must still name the FIFO that was checked.
      if (::fstat(fd, &st) != 0 || st.st_dev != id.dev || st.st_ino != id.ino) {
        ::close(fd);
        ZevozoLog(kLogWarn, kCommBridgeComponent, "The write pipe %s changed while it was opened",
                  path.c_str());
        return -4;
      }
      std::this_thread::sleep_for(kOpenPause);
      *fdOut = fd;
      return 0;
    }
    if (err == ENXIO || err == EINTR) {
      // No reader yet: the peer has not opened its end.
      std::this_thread::sleep_for(kOpenPause);
      continue;
    }
    ZevozoLog(kLogError, kCommBridgeComponent, "Opening write pipe failed with errno %i", err);
    return err == ELOOP ? -4 : -6;
  }
  ZevozoLog(kLogError, kCommBridgeComponent,
            "Opening write pipe failed. Errno couldn't be determined.");
  return 4;
}

void CommBridge::cancelOpen() { openCancelled_.store(true); }

void CommBridge::ReaderEntry(void* self) { static_cast<CommBridge*>(self)->readerLoop(); }

int CommBridge::startReader() {
  bool started;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (reader_) {
      // Left by an earlier opening that ended while this one began.
      int err = 0;
      if (!reader_->joinThread(&err)) ::pthread_detach(reader_->getThreadHandle());
      reader_.reset();
    }
    reader_ = std::make_unique<ThreadHelper>(false);
    started = reader_->createThread(&CommBridge::ReaderEntry, this);
    if (!started) reader_.reset();
  }
  if (!started) {
    ZevozoLog(kLogError, kCommBridgeComponent,
              "Creating new thread for read pipe failed with status %i.", -1);
    readerRunning_.store(false);
    closePipes();
    return -6;
  }
  return 0;
}

int CommBridge::joinReader(bool* hadThread) {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (hadThread) *hadThread = reader_ != nullptr;
  if (!reader_) return 0;
  int err = 0;
  pthread_t handle = reader_->getThreadHandle();
  if (::pthread_equal(handle, ::pthread_self())) {
    // Called from the reader itself (its notify callback): it cannot wait for
    // itself, so it is let go to end on its own.
    err = EDEADLK;
    ::pthread_detach(handle);
  } else if (!reader_->joinThread(&err)) {
    ::pthread_detach(handle);
  }
  reader_.reset();
  return err;
}

void CommBridge::rememberFifo(int which, const std::string& path, const FifoId& id,
                              bool registered) {
  if (fifoCleanup_ == kKeepFifos) return;
  if (!registered) RegisterRunLeftoverFifo(path, id.dev, id.ino);
  std::lock_guard<std::mutex> pathLock(pathMutex_);
  fifoPaths_[which] = path;
  fifoIds_[which] = id;
}

void CommBridge::removeFifos() {
  if (fifoCleanup_ == kKeepFifos) return;
  for (int which = 0; which < 2; ++which) {
    std::string path;
    FifoId id;
    {
      std::lock_guard<std::mutex> pathLock(pathMutex_);
      path.swap(fifoPaths_[which]);
      id = fifoIds_[which];
    }
    if (path.empty()) continue;
    if (!RemoveRunLeftoverFifo(path, id.dev, id.ino)) {
      ZevozoLog(kLogWarn, kCommBridgeComponent, "Removing the pipe %s failed, errno = %i", path.c_str(), errno);
    }
  }
}

int CommBridge::closeBridge() {
  ZevozoLog(kLogTrace, kCommBridgeComponent, "Inside closeBridge");
  readerRunning_.store(false);
  closePipes();
  wakeReader();
  if (fifoCleanup_ == kRemoveFifosOnClose) removeFifos();
  ZevozoLog(kLogTrace, kCommBridgeComponent, "All pipes closed properly");
  int err = joinReader(nullptr);
  if (err != 0) {
    ZevozoLog(kLogWarn, kCommBridgeComponent, "pthread_join failed with return code %i", err);
    return -3;
  }
  return 0;
}

bool CommBridge::closePipes() {
  // Cleared first: the reader then stops at its next look instead of taking
  // the closed descriptor for a closed peer.
  initialised_.store(false);
  wakeReader();
  {
    std::lock_guard<std::mutex> out(outMutex_);
    if (outPipe_ != -1) {
      ZevozoLog(kLogTrace, kCommBridgeComponent, "Closing outPipe %i", outPipe_);
      ::close(outPipe_);
      outPipe_ = -1;
    }
  }
  {
    std::lock_guard<std::mutex> in(inMutex_);
    if (inPipe_ != -1) {
      ZevozoLog(kLogTrace, kCommBridgeComponent, "Closing inPipe %i", inPipe_);
      ::close(inPipe_);
      inPipe_ = -1;
    }
  }
  return true;
}

int CommBridge::ReadPacket(CBPacket& out) {
  {
    CriticalSectionLock lock(QueueLock());
    if (packets_.empty()) {
      if (!initialised_.load()) return -4;
      out.type = kCBNoPacketId;
      out.id = kCBNoPacketId;
      out.length = 0;
      out.data.clear();
      return 1;
    }
    out = std::move(packets_.front());
    packets_.pop_front();
    const size_t bytes = CommBridgeFrameBytes(out);
    const size_t queued = queuedBytes_.load();
    queuedBytes_.store(queued > bytes ? queued - bytes : 0);
  }
  wakeReader();
  return 0;
}

void CommBridge::setQueueLimitBytes(size_t bytes) {
  queueLimit_.store(bytes);
  wakeReader();
}

void CommBridge::wakeReader() {
  { std::lock_guard<std::mutex> lock(roomMutex_); }
  roomFreed_.notify_all();
}

bool CommBridge::waitForQueueRoom() {
  std::unique_lock<std::mutex> lock(roomMutex_);
  roomFreed_.wait(lock, [this] {
    const size_t limit = queueLimit_.load();
    return !running() || limit == 0 || queuedBytes_.load() < limit;
  });
  return running();
}

void CommBridge::queuePacket(CBPacket packet) {
  CommBridgeNotifyCallback notify;
  void* data;
  {
    CriticalSectionLock lock(QueueLock());
    queuedBytes_.store(queuedBytes_.load() + CommBridgeFrameBytes(packet));
    packets_.push_back(std::move(packet));
    notify = notify_;
    data = notifyData_;
  }
  if (notify) notify(data);
}

void CommBridge::queueError(const char* text) {
  CBPacket packet;
  packet.type = kCBErrorPacketType;
  packet.id = kCBNoPacketId;
  packet.data = text;
  packet.length = static_cast<int32_t>(packet.data.size() + 1);
  queuePacket(std::move(packet));
}

void CommBridge::failSend() {
  queueError(kSendErrorText);
  closePipes();
}

int CommBridge::WritePacket(const CBPacket& packet) {
  CriticalSectionLock lock(endLock_);
  int fd;
  {
    std::lock_guard<std::mutex> out(outMutex_);
    fd = outPipe_;
  }
  if (!initialised_.load()) {
    ZevozoLog(kLogWarn, kCommBridgeComponent, "Pipe %i not initialized, aborting write.", fd);
    return -4;
  }
  const size_t n = packet.data.size() + 1;
  if (n > static_cast<size_t>(kCBMaxFrameLength)) {
    ZevozoLog(kLogWarn, kCommBridgeComponent,
              "Data size %i is larger than max buffer size, aborting write.", ClampToInt(n));
    return 2;
  }
  if (fd == -1) {
    ZevozoLog(kLogWarn, kCommBridgeComponent, "Out pipe handle is invalid, aborting write.");
    return -1;
  }
  const int32_t header[3] = {packet.type, packet.id, static_cast<int32_t>(n)};
  static_assert(sizeof header == kCBHeaderSize);
  int rc = writeAll(fd, header, sizeof header);
  if (rc != 0) {
    ZevozoLog(kLogWarn, kCommBridgeComponent,
              "Writing info packet to pipe failed with error code %i", rc);
    if (rc == 3) return 3;
    // A descriptor closed meanwhile was closed by a failure already reported.
    if (rc != kWriteClosed) failSend();
    return -1;
  }
  std::string frame;
  frame.reserve(n);
  frame.append(packet.data);
  frame.push_back('\0');
  rc = writeAll(fd, frame.data(), frame.size());
  if (rc != 0) {
    ZevozoLog(kLogWarn, kCommBridgeComponent,
              "Writing data packet to pipe failed with error code %i", rc);
    if (rc != kWriteClosed) failSend();
    return -1;
  }
  return 0;
}

int CommBridge::writeAll(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  int pauses = 0;
  const int limit = writeRetryLimit_.load();
  for (;;) {
    ssize_t w;
    int err;
    {
      std::lock_guard<std::mutex> out(outMutex_);
      if (outPipe_ != fd) {
        ZevozoLog(kLogWarn, kCommBridgeComponent, "Out pipe handle is invalid, aborting write.");
        return kWriteClosed;
      }
      w = ::write(fd, p + done, count - done);
      err = errno;
    }
    if (w > 0) {
      done += static_cast<size_t>(w);
      if (done == count) return 0;
    } else if (w == 0) {
      ZevozoLog(kLogWarn, kCommBridgeComponent,
                "Aborting write on pipe %i , pipe closed on other end.", fd);
      return -1;
    } else if (err == EINTR) {
      continue;
    } else if (err != EAGAIN && err != EWOULDBLOCK) {
      ZevozoLog(kLogWarn, kCommBridgeComponent, "Aborting write on pipe %i , errno: %i", fd, err);
      return -1;
    }
    if (pauses >= limit) {
      ZevozoLog(kLogWarn, kCommBridgeComponent, "Aborting write on pipe %i , max tries exceeded",
                fd);
      return 3;
    }
    std::this_thread::sleep_for(kWritePause);
    ++pauses;
  }
}

// One wait and one read on inPipe, under its mutex: the read's result (errno
// in *errOut when negative), or INT_MIN when the owner stopped the reader.
int CommBridge::readSome(void* buffer, size_t count, int pollMs, int* fdOut, int* errOut) {
  std::lock_guard<std::mutex> in(inMutex_);
  if (!running() || inPipe_ == -1) return INT_MIN;
  *fdOut = inPipe_;
  struct pollfd pfd = {inPipe_, POLLIN, 0};
  ::poll(&pfd, 1, pollMs);
  if (!running()) return INT_MIN;
  ssize_t n = ::read(inPipe_, buffer, count);
  *errOut = errno;
  return static_cast<int>(n);
}

void CommBridge::readerLoop() {
  const int grace = firstFrameGrace_.load();
  int emptyReads = 0;
  // After a read that found no writer there is nothing to wait for in poll():
  // the 5 ms pause alone paces the next look.
  bool noWriter = false;
  int fd = -1;
  int err = 0;

  enum class End { kStopped, kPeerClosed, kHeaderError, kBodyError };
  End end = End::kStopped;

  for (;;) {
    // A full queue leaves the frames in the FIFO: the peer's sends then wait
    // and time out, and this process's memory stays bounded.
    if (!waitForQueueRoom()) return;
    std::this_thread::sleep_for(kHeaderPause);
    int32_t header[3];
    int n = readSome(header, sizeof header, noWriter ? 0 : kPollMs, &fd, &err);
    if (n == INT_MIN) return;
    if (n == 0) {
      noWriter = true;
      if (emptyReads < grace) {
        // Before the first frame no writer may mean "not open yet": a
        // watched peer that has ended will never open it.
        if (emptyReads % kPeerLookEvery == 0 && ProcessHasEnded(peerProcess_.load())) {
          end = End::kPeerClosed;
          break;
        }
        ++emptyReads;
        continue;
      }
      end = End::kPeerClosed;
      break;
    }
    noWriter = false;
    if (n < 0) {
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
      end = End::kHeaderError;
      break;
    }
    if (n < kCBHeaderSize || header[2] < 1 || header[2] > kCBMaxFrameLength) {
      end = End::kPeerClosed;
      break;
    }
    emptyReads = grace;

    const size_t length = static_cast<size_t>(header[2]);
    std::string body(length, '\0');
    size_t got = 0;
    while (got < length) {
      n = readSome(&body[got], length - got, kPollMs, &fd, &err);
      if (n == INT_MIN) return;
      if (n == 0) {
        end = End::kPeerClosed;
        break;
      }
      if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
        end = End::kBodyError;
        break;
      }
      got += static_cast<size_t>(n);
      if (got < length) std::this_thread::sleep_for(kBodyPause);
    }
    if (got < length) break;

    CBPacket packet;
    packet.type = header[0];
    packet.id = header[1];
    size_t nul = body.find('\0');
    if (nul != std::string::npos && nul + 1 < length) {
      // The text ends well before the frame: the queue keeps a copy of just
      // the text, so what it counts against its limit is what it holds.
      packet.data.assign(body.data(), nul);
    } else {
      body.resize(nul == std::string::npos ? length : nul);
      packet.data = std::move(body);
    }
    packet.length = static_cast<int32_t>(packet.data.size() + 1);
    queuePacket(std::move(packet));
  }

  // The owner's close is not a failure of the channel.
  if (!running()) return;
  switch (end) {
    case End::kPeerClosed:
      ZevozoLog(kLogInfo, kCommBridgeComponent, "Pipe %i is closed on other end or is invalid", fd);
      queueError(kPeerClosedText);
      break;
    case End::kHeaderError:
      ZevozoLog(kLogWarn, kCommBridgeComponent,
                "Error in reading packet info from the pipe %i, errno = %i", fd, err);
      queueError(kReadErrorText);
      break;
    case End::kBodyError:
      ZevozoLog(kLogWarn, kCommBridgeComponent,
                "Error in reading packet buffer from the pipe %i, errno = %i", fd, err);
      queueError(kReadErrorText);
      break;
    case End::kStopped:
      return;
  }
  closePipes();
}

}  // namespace zevozo
