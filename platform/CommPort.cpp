/*
 * Emulates an overlapped COM port on a Linux terminal device. Open resolves the COM name, checks
 * and opens the device, locks it, puts it in raw mode and starts a service thread; the caller's
 * methods and that thread share all state under lock_. Each kind of pending operation (event wait,
 * read, write) holds one slot that points to the caller's Overlapped record, and Finish empties
 * the slot and signals the record's event. Callers Wake the service thread through an eventfd
 * whenever they change what it should poll for or when it should time out.
 */
#include "platform/CommPort.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

#include "platform/ComDevices.h"
#include "platform/LastError.h"
#include "platform/TtySpeed.h"

namespace platform {
namespace {

// With both read totals zero, this readInterval value makes Read return at once; readInterval is
// not consulted anywhere else here.
constexpr uint32_t kNoIntervalWait = 0xFFFFFFFFu;

std::mutex &FaultLock() {
  static std::mutex m;
  return m;
}

// One armed fault per call kind, shared by every port and guarded by FaultLock; zero means none.
std::array<uint32_t, size_t(CommCall::kCount)> &Faults() {
  static std::array<uint32_t, size_t(CommCall::kCount)> faults{};
  return faults;
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// A COM port always carries bytes as they are: no line editing, echo or translation.
void MakeRaw(termios &t) {
  ::cfmakeraw(&t);
  // CLOCAL keeps the modem's carrier line from gating the port, and CREAD turns the receiver on;
  // the descriptor is non-blocking, so reads return EAGAIN rather than waiting for VMIN bytes.
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

} // namespace

// A second call before the fault fires replaces its error; an error of 0 disarms it.
void CommPort::FailNext(CommCall call, uint32_t error) {
  std::lock_guard<std::mutex> guard(FaultLock());
  Faults()[size_t(call)] = error;
}

bool CommPort::Fault(CommCall call) {
  uint32_t error;
  {
    std::lock_guard<std::mutex> guard(FaultLock());
    // Taking and clearing in one locked step makes each armed fault fire exactly once, even when
    // threads race for it.
    error = std::exchange(Faults()[size_t(call)], 0);
  }
  if (error != 0) SetLastError(error);
  return error != 0;
}

namespace {

// Whether the character device's major number belongs to a terminal driver, as
// /proc/devices names them ("tty", "ttyS", "ttyUSB", "pts", "/dev/tty", ...).
bool TerminalMajor(unsigned major) {
  // The file is read on every Open; when it cannot be read, the loop never runs and the device is
  // refused.
  std::ifstream devices("/proc/devices");
  std::string line;
  bool characters = false;
  while (std::getline(devices, line)) {
    if (line.rfind("Character devices", 0) == 0) characters = true;
    else if (line.rfind("Block devices", 0) == 0) characters = false;
    else if (characters) {
      std::istringstream fields(line);
      unsigned number = 0;
      std::string driver;
      // rfind at position 0 is a prefix test; a line such as "  5 /dev/tty" gives the number 5 and
      // the driver "/dev/tty", which matches.
      if (fields >> number >> driver && number == major &&
          (driver.rfind("tty", 0) == 0 || driver.rfind("pts", 0) == 0 || driver.rfind("/dev/tty", 0) == 0))
        return true;
    }
  }
  return false;
}

// Opens the device read-write only when it is a terminal's character device: a store
// entry naming a regular file, a FIFO or another device is refused before it is opened
// for anything but a look (O_PATH), and the look and the open reach the same file.
int OpenTerminal(const std::string &path) {
  // O_PATH opens no data channel, so a FIFO or device does not react to the look, and fstat then
  // examines the object actually opened rather than whatever the path names later.
  const int look = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (look < 0) return -1;
  struct stat st {};
  if (::fstat(look, &st) != 0 || !S_ISCHR(st.st_mode) || !TerminalMajor(major(st.st_rdev))) {
    ::close(look);
    errno = ENOENT;
    return -1;
  }
  // Reopening through /proc/self/fd reaches the inode the look checked, even if the path was
  // replaced meanwhile. O_NOCTTY keeps the port from becoming the controlling terminal, and
  // O_NONBLOCK keeps every read and write here from blocking.
  const int fd = ::open(("/proc/self/fd/" + std::to_string(look)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // close may change errno, so the open's own error is restored for the caller.
  const int saved = errno;
  ::close(look);
  errno = saved;
  return fd;
}

} // namespace

std::unique_ptr<CommPort> CommPort::Open(std::string_view name) {
  const std::string path = ComDevicePath(name);
  if (path.empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  const int fd = OpenTerminal(path);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  // Until the CommPort exists nothing else owns fd, so every early refusal must close it here.
  const auto refuse = [fd](uint32_t error) -> std::unique_ptr<CommPort> {
    ::close(fd);
    SetLastError(error);
    return nullptr;
  };
  termios t{};
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return refuse(kErrorFileNotFound);
  // Not shared: a second open, from this program or another, is refused.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(errno == EWOULDBLOCK ? kErrorAccessDenied : ErrorFromErrno(errno));
  // Starting from the current attributes keeps the speed the device already has; only input and
  // output processing is turned off.
  MakeRaw(t);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return refuse(ErrorFromErrno(errno));
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) return refuse(ErrorFromErrno(errno));
  // From here the port owns both descriptors and its destructor closes them. The thread gets a raw
  // pointer, which stays valid because the destructor joins the thread before any member goes
  // away.
  std::unique_ptr<CommPort> port(new CommPort(fd, wakeFd));
  try {
    port->service_ = std::thread([p = port.get()] { p->Service(); });
  } catch (const std::system_error &) {
    return nullptr; // the destructor closes both descriptors
  }
  // Success is set explicitly, so a caller reading the last error after a successful Open does not
  // see an earlier failure.
  SetLastError(kErrorSuccess);
  return port;
}

CommPort::CommPort(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}

CommPort::~CommPort() {
  {
    // Aborting under the lock first means no pending record is left unsignalled; a write still
    // reports the bytes that went out.
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
    Finish(wait_, kErrorOperationAborted, 0);
    Finish(read_, kErrorOperationAborted, 0);
    Finish(write_, kErrorOperationAborted, writeDone_);
  }
  // Wake pulls the thread out of poll so it sees closing_ and returns. The join comes before the
  // closes, so the thread never polls a closed or reused descriptor.
  Wake();
  if (service_.joinable()) service_.join();
  ::close(wakeFd_);
  ::close(fd_);
}

void CommPort::Wake() {
  const uint64_t one = 1;
  // The result is ignored: if the counter cannot take more, it is already nonzero and the poll is
  // already woken.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// Taking the slot by reference and nulling it frees the slot for the next operation and makes a
// second Finish on it do nothing. pending_ is cleared before the event is set, so a woken waiter
// sees the result.
void CommPort::Finish(Overlapped *&overlapped, uint32_t error, uint32_t bytes) {
  if (!overlapped) return;
  overlapped->pending_ = false;
  overlapped->error_ = error;
  overlapped->bytes_ = bytes;
  overlapped->event_.Set();
  overlapped = nullptr;
}

bool CommPort::LineUsable() {
  // Only LineFailedLocked sets lineError_ and nothing here clears it, so a failed line stays
  // failed until the port is destroyed.
  if (lineError_ == 0) return true;
  SetLastError(lineError_);
  return false;
}

std::optional<CommPort::Clock::time_point> CommPort::Deadline(uint32_t multiplier, uint32_t constant,
                                                              uint32_t length) const {
  // The 64-bit product keeps a large multiplier from wrapping. For example, multiplier 10,
  // constant 100 and length 20 give 300 ms from now; a total of 0 gives no deadline, so the
  // operation waits until it completes.
  const uint64_t ms = uint64_t(multiplier) * length + constant;
  if (ms == 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(ms);
}

void CommPort::Service() {
  for (;;) {
    // Each round snapshots what to wait for under the lock, polls without it so callers can
    // proceed, then handles the results under the lock again.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, 0, 0}};
    int timeoutMs = -1;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (closing_) return;
      if (lineError_ == 0) {
        // While the queue is full the line is not asked for input, so arriving bytes stay with the
        // driver until Read or Purge drains the queue and wakes this thread.
        if (input_.size() < kInputQueue) fds[1].events |= POLLIN;
        if (write_) fds[1].events |= POLLOUT;
      }
      // poll() reports a hang-up even when nothing is asked; leave the line out then.
      if (fds[1].events == 0) fds[1].fd = -1;
      std::optional<Clock::time_point> next;
      for (const auto &d : {readDeadline_, writeDeadline_})
        if (d && (!next || *d < *next)) next = d;
      if (next) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        // Rounding up avoids waking just before the deadline and spinning; 2.3 ms left gives 3. A
        // passed deadline gives 0, and the 60 s cap only bounds one round, since the timeout is
        // recomputed each time.
        timeoutMs = int(std::clamp<int64_t>(left, 0, 60000));
      }
    }
    const int ready = ::poll(fds, 2, timeoutMs);
    // A poll failure other than EINTR would repeat at once, so a 1 ms sleep keeps the loop from
    // spinning.
    if (ready < 0 && errno != EINTR) ::usleep(1000);
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      // Draining the counter lets the next poll block again.
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    std::lock_guard<std::mutex> guard(lock_);
    // The destructor may have set closing_ while this thread was polling.
    if (closing_) return;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const size_t before = input_.size();
      PullLocked();
      // A hang-up that reads as "nothing yet" would wake this loop for ever.
      if ((fds[1].revents & (POLLHUP | POLLERR)) && input_.size() == before) LineFailedLocked();
    }
    if (fds[1].revents & POLLOUT) PushLocked();
    const auto now = Clock::now();
    // An expired read finishes with whatever is queued, possibly fewer bytes than asked or none.
    if (read_ && readDeadline_ && *readDeadline_ <= now) SatisfyReadLocked(true);
    if (write_ && writeDeadline_ && *writeDeadline_ <= now) {
      writeRest_.clear();
      writeDeadline_.reset();
      Finish(write_, kErrorSuccess, writeDone_); // a write time-out ends it with what went out
    }
  }
}

void CommPort::PullLocked() {
  if (lineError_ != 0) return;
  bool got = false, eventChar = false;
  while (input_.size() < kInputQueue) {
    uint8_t chunk[512];
    // Chunks are capped by the queue's room, so the queue never exceeds kInputQueue: with 3800
    // bytes queued, at most 296 are read.
    const size_t room = std::min(sizeof chunk, kInputQueue - input_.size());
    const ssize_t n = ::read(fd_, chunk, room);
    if (n > 0) {
      input_.insert(input_.end(), chunk, chunk + n);
      // Each chunk is scanned for the event character kept in state_.
      eventChar = eventChar || std::find(chunk, chunk + n, uint8_t(state_.eventChar)) != chunk + n;
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the driver holds nothing more; a return of 0 or any other error means the line
    // is gone.
    if (n < 0 && errno == EAGAIN) break;
    LineFailedLocked(); // hung up or gone
    return;
  }
  if (got) ReceivedLocked(eventChar);
}

void CommPort::ReceivedLocked(bool eventChar) {
  // Events outside the mask are dropped: with mask kEvRxChar, an arriving event character yields
  // only kEvRxChar.
  const uint32_t happened = (kEvRxChar | (eventChar ? kEvRxFlag : 0)) & mask_;
  if (happened) {
    if (wait_) {
      *waitEvents_ = happened;
      Finish(wait_, kErrorSuccess, 0);
    } else {
      // With no wait pending, events collect in history_ until the next WaitEvent or SetMask.
      history_ |= happened;
    }
  }
  // A read that was pending before these bytes arrived may now have its full length.
  if (read_) SatisfyReadLocked(false);
}

void CommPort::SatisfyReadLocked(bool expired) {
  // Without expiry a read finishes only on its full length; with expiry it takes what is there, so
  // readLength_ 10 with 4 queued finishes with 4.
  if (!read_ || (!expired && input_.size() < readLength_)) return;
  const auto n = uint32_t(std::min<size_t>(readLength_, input_.size()));
  std::copy_n(input_.begin(), n, readBuffer_);
  input_.erase(input_.begin(), input_.begin() + n);
  readDeadline_.reset();
  Finish(read_, kErrorSuccess, n);
}

void CommPort::PushLocked() {
  // Runs until the rest is out, the driver is full, or the line fails. On EAGAIN the write stays
  // pending for the next POLLOUT; only a drained rest finishes the write.
  while (write_ && !writeRest_.empty()) {
    const ssize_t n = ::write(fd_, writeRest_.data(), writeRest_.size());
    if (n > 0) {
      writeRest_.erase(writeRest_.begin(), writeRest_.begin() + n);
      writeDone_ += uint32_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      LineFailedLocked();
      return;
    }
  }
  writeDeadline_.reset();
  Finish(write_, kErrorSuccess, writeDone_);
}

void CommPort::LineFailedLocked() {
  // Every pending operation fails with the same error; the write still reports the bytes that went
  // out before the failure.
  lineError_ = kErrorGenFailure;
  Finish(wait_, lineError_, 0);
  Finish(read_, lineError_, 0);
  Finish(write_, lineError_, writeDone_);
  readDeadline_.reset();
  writeDeadline_.reset();
  writeRest_.clear();
}

bool CommPort::SetTimeouts(const CommTimeouts &timeouts) {
  // An armed fault fires before the line is checked, so it is used up even on a failed line.
  if (Fault(CommCall::SetTimeouts)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (!LineUsable()) return false;
  timeouts_ = timeouts;
  return true;
}

bool CommPort::GetTimeouts(CommTimeouts *timeouts) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!LineUsable()) return false;
  *timeouts = timeouts_;
  return true;
}

bool CommPort::SetMask(uint32_t mask) {
  if (Fault(CommCall::SetMask)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (!LineUsable()) return false;
  mask_ = mask;
  // Clearing the history keeps events gathered under the old mask from finishing the next wait.
  history_ = 0;
  if (wait_) {
    *waitEvents_ = 0;
    Finish(wait_, kErrorSuccess, 0);
  }
  return true;
}

bool CommPort::GetMask(uint32_t *mask) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!LineUsable()) return false;
  *mask = mask_;
  return true;
}

bool CommPort::GetState(CommState *state) {
  if (Fault(CommCall::GetState)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (!LineUsable()) return false;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return Fail(ErrorFromErrno(errno));
  // termios supplies data bits, parity, stop bits and CTS flow; the speed comes from TtySpeed and
  // the remaining fields from the copy SetState stored.
  CommState s = state_;
  s.baudRate = TtySpeed(fd_);
  switch (t.c_cflag & CSIZE) {
  case CS5: s.byteSize = 5; break;
  case CS6: s.byteSize = 6; break;
  case CS7: s.byteSize = 7; break;
  default: s.byteSize = 8; break;
  }
  // CMSPAR makes the parity bit fixed: with PARODD it is mark, without it space.
  if (!(t.c_cflag & PARENB))
    s.parity = kNoParity;
  else if (t.c_cflag & CMSPAR)
    s.parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
  else
    s.parity = (t.c_cflag & PARODD) ? kOddParity : kEvenParity;
  // CSTOPB with 5 data bits reads back as 1.5 stop bits, mirroring SetState, which allows 1.5 only
  // with 5 data bits and 2 only with more.
  s.stopBits = !(t.c_cflag & CSTOPB) ? kOneStopBit : s.byteSize == 5 ? kOne5StopBits : kTwoStopBits;
  s.outxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
  *state = s;
  return true;
}

bool CommPort::SetState(const CommState &s) {
  if (Fault(CommCall::SetState)) return false;
  // Checked before any change, so an invalid block leaves the line as it was; for example, 5 data
  // bits with two stop bits is refused.
  const bool valid = s.baudRate > 0 && s.byteSize >= 5 && s.byteSize <= 8 && s.parity <= kSpaceParity &&
                     s.stopBits <= kTwoStopBits && (s.stopBits != kOne5StopBits || s.byteSize == 5) &&
                     (s.stopBits != kTwoStopBits || s.byteSize != 5);
  if (!valid) return Fail(kErrorInvalidParameter);
  std::lock_guard<std::mutex> guard(lock_);
  if (!LineUsable()) return false;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return Fail(ErrorFromErrno(errno));
  // Rebuilding from raw mode and clearing every field set below keeps earlier settings from
  // lingering.
  MakeRaw(t);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // byteSize 5 to 8 indexes kSizes 0 to 3, so 7 selects CS7.
  t.c_cflag |= kSizes[s.byteSize - 5];
  switch (s.parity) {
  case kOddParity: t.c_cflag |= PARENB | PARODD; break;
  case kEvenParity: t.c_cflag |= PARENB; break;
  case kMarkParity: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
  case kSpaceParity: t.c_cflag |= PARENB | CMSPAR; break;
  default: break;
  }
  if (s.stopBits != kOneStopBit) t.c_cflag |= CSTOPB;
  // Either form of hardware flow control maps onto CRTSCTS, which governs both RTS and CTS.
  if (s.outxCtsFlow || s.rtsControl == kRtsControlHandshake) t.c_cflag |= CRTSCTS;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return Fail(ErrorFromErrno(errno));
  if (const int error = SetTtySpeed(fd_, s.baudRate)) return Fail(ErrorFromErrno(error));
  // The modem lines: a pseudo-terminal has none, so their errors are not the caller's.
  int rts = TIOCM_RTS, dtr = TIOCM_DTR;
  // Under handshake, RTS belongs to CRTSCTS, so it is not forced here.
  if (s.rtsControl != kRtsControlHandshake) ::ioctl(fd_, s.rtsControl == kRtsControlEnable ? TIOCMBIS : TIOCMBIC, &rts);
  ::ioctl(fd_, s.dtrControl == kDtrControlEnable ? TIOCMBIS : TIOCMBIC, &dtr);
  // The block is stored only once termios and the speed are set; PullLocked takes its event
  // character from here.
  state_ = s;
  return true;
}

bool CommPort::Purge(uint32_t flags) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!LineUsable()) return false;
  // Aborting a write also drops its untransmitted rest; the record reports what had already gone
  // out.
  if (flags & kPurgeTxAbort) {
    writeRest_.clear();
    writeDeadline_.reset();
    Finish(write_, kErrorOperationAborted, writeDone_);
  }
  if (flags & kPurgeRxAbort) {
    readDeadline_.reset();
    Finish(read_, kErrorOperationAborted, 0);
  }
  if (flags & kPurgeTxClear) ::tcflush(fd_, TCOFLUSH);
  if (flags & kPurgeRxClear) {
    // A full queue had kept the line out of the service thread's poll; waking it lets reading
    // resume after the clear.
    if (input_.size() >= kInputQueue) Wake();
    input_.clear();
    ::tcflush(fd_, TCIFLUSH);
  }
  return true;
}

bool CommPort::ClearError(uint32_t *errors, CommStatus *status) {
  if (Fault(CommCall::ClearError)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // Pulling first counts bytes the driver still holds, up to the queue's room, and detects a line
  // that has gone.
  PullLocked();
  if (!LineUsable()) return false;
  // No line errors are tracked, so the error bits are always 0.
  if (errors) *errors = 0;
  if (status) {
    int unsent = 0;
    if (::ioctl(fd_, TIOCOUTQ, &unsent) != 0) unsent = 0;
    status->inQueue = uint32_t(input_.size());
    // The count is the bytes the driver has not yet sent plus those still held for a pending
    // write; a failed TIOCOUTQ counts as 0.
    status->outQueue = uint32_t(std::max(unsent, 0)) + uint32_t(writeRest_.size());
  }
  return true;
}

bool CommPort::WaitEvent(uint32_t *events, Overlapped &overlapped) {
  std::lock_guard<std::mutex> guard(lock_);
  // A wait still under way keeps its record and event as they are.
  if (wait_) return Fail(kErrorInvalidParameter);
  // Starting an operation clears its event, also when the start fails.
  overlapped.event_.Clear();
  if (Fault(CommCall::WaitEvent) || !LineUsable()) return false;
  if (mask_ == 0) return Fail(kErrorInvalidParameter);
  // Pulling first turns bytes already waiting in the driver into events before the history is
  // checked.
  PullLocked();
  if (!LineUsable()) return false;
  if (const uint32_t happened = history_ & mask_) {
    history_ = 0;
    *events = happened;
    // Finish nulls the pointer it is given, so a local one is used and the wait slot stays empty.
    Overlapped *now = &overlapped;
    Finish(now, kErrorSuccess, 0);
    return true;
  }
  *events = 0;
  // The wait is finished later by ReceivedLocked, by SetMask with no events, or with an error on
  // line failure, abort or close.
  overlapped.pending_ = true;
  wait_ = &overlapped;
  waitEvents_ = events;
  return Fail(kErrorIoPending);
}

bool CommPort::Read(uint8_t *buffer, uint32_t length, uint32_t *done, Overlapped &overlapped) {
  std::lock_guard<std::mutex> guard(lock_);
  if (read_) return Fail(kErrorInvalidParameter);
  overlapped.event_.Clear();
  if (Fault(CommCall::Read) || !LineUsable()) return false;
  PullLocked();
  if (!LineUsable()) return false;
  const bool returnAtOnce = timeouts_.readInterval == kNoIntervalWait && timeouts_.readTotalMultiplier == 0 &&
                            timeouts_.readTotalConstant == 0;
  // Example: length 8 with 3 queued and the return-at-once time-outs finishes now with 3; with
  // nothing queued, it finishes with 0.
  if (input_.size() >= length || returnAtOnce) {
    // A full queue kept the line out of the service thread's wait; let it look again.
    if (input_.size() >= kInputQueue) Wake();
    read_ = &overlapped;
    readBuffer_ = buffer;
    readLength_ = length;
    SatisfyReadLocked(true);
    if (done) *done = overlapped.bytes_;
    return true;
  }
  overlapped.pending_ = true;
  read_ = &overlapped;
  readBuffer_ = buffer;
  readLength_ = length;
  // The total time-out covers the whole length: multiplier 2, constant 50 and length 100 give 250
  // ms. With both 0 there is no deadline, so the read waits for all its bytes.
  readDeadline_ = Deadline(timeouts_.readTotalMultiplier, timeouts_.readTotalConstant, length);
  if (done) *done = 0;
  // Wake lets the service thread fold the new deadline into its poll timeout.
  Wake();
  return Fail(kErrorIoPending);
}

bool CommPort::Write(const uint8_t *data, uint32_t length, uint32_t *done, Overlapped &overlapped) {
  std::lock_guard<std::mutex> guard(lock_);
  if (write_) return Fail(kErrorInvalidParameter);
  overlapped.event_.Clear();
  if (Fault(CommCall::Write) || !LineUsable()) return false;
  uint32_t sent = 0;
  while (sent < length) {
    // The first attempt is made while holding lock_; only what the driver does not take is left
    // for the service thread.
    const ssize_t n = ::write(fd_, data + sent, length - sent);
    if (n > 0) {
      sent += uint32_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      // The error is taken before LineFailedLocked, which signals events, so the failure reported
      // is the write's own.
      const uint32_t error = ErrorFromErrno(errno);
      LineFailedLocked();
      return Fail(error);
    }
  }
  write_ = &overlapped;
  writeDone_ = sent;
  if (sent == length) {
    Finish(write_, kErrorSuccess, sent);
    if (done) *done = sent;
    return true;
  }
  overlapped.pending_ = true;
  // The rest is copied, so the caller's data need not outlive this call.
  writeRest_.assign(data + sent, data + length);
  // The deadline is measured on the full length, not on what remains.
  writeDeadline_ = Deadline(timeouts_.writeTotalMultiplier, timeouts_.writeTotalConstant, length);
  if (done) *done = 0;
  Wake();
  return Fail(kErrorIoPending);
}

bool CommPort::GetOverlappedResult(Overlapped &overlapped, uint32_t *bytes, bool wait) {
  if (Fault(CommCall::OverlappedResult)) return false;
  // The wait happens outside the lock, so the service thread can finish the operation meanwhile.
  if (wait) overlapped.event_.Wait();
  std::lock_guard<std::mutex> guard(lock_);
  if (overlapped.pending_) return Fail(kErrorIoIncomplete);
  // The count is written even on failure, so an aborted or failed write still reports what went
  // out.
  if (bytes) *bytes = overlapped.bytes_;
  if (overlapped.error_ != 0) return Fail(overlapped.error_);
  SetLastError(kErrorSuccess);
  return true;
}

} // namespace platform
