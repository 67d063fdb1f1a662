// A serial port opened the way a Windows program opens a COM port for overlapped I/O:
// by its COM name (ComDevices.h), exclusively, with the port's time-outs, event mask,
// device control block, purge and error/status calls, and reads, writes and event waits
// that may finish later on an Overlapped record's event.
//
// Every call returns true on success, or false with the calling thread's last error
// (LastError.h) set to a Windows error number. A read, write or event wait that is
// under way fails with kErrorIoPending; it finishes on its record, whose event is then
// signalled, and GetOverlappedResult tells how. A record stays in use, and so does the
// buffer of a read, until its operation has finished; closing the port finishes every
// pending operation with kErrorOperationAborted.
//
// The port's service thread stands for the driver: it takes arriving bytes into the
// port's input queue (4096 bytes; what does not fit waits on the line), finishes pending
// operations and signals their events. A line that fails (a device unplugged, a
// pseudo-terminal whose other end is gone) fails every later call with kErrorGenFailure.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Event.h"

namespace platform {

// Event mask bits.
inline constexpr uint32_t kEvRxChar = 0x0001; // a byte was received
inline constexpr uint32_t kEvRxFlag = 0x0002; // the event character was received

// Purge flags.
inline constexpr uint32_t kPurgeTxAbort = 0x0001;
inline constexpr uint32_t kPurgeRxAbort = 0x0002;
inline constexpr uint32_t kPurgeTxClear = 0x0004;
inline constexpr uint32_t kPurgeRxClear = 0x0008;

inline constexpr uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4;
inline constexpr uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;
inline constexpr uint8_t kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2;
inline constexpr uint8_t kDtrControlDisable = 0, kDtrControlEnable = 1;

// Time-outs in ms. A read finishes when it has all its bytes, or after
// readTotalMultiplier x length + readTotalConstant with what has come (no limit when
// both are 0); readInterval = 0xFFFFFFFF with both totals 0 returns at once with what
// is queued. A write that has not gone out after writeTotalMultiplier x length +
// writeTotalConstant finishes with the count that did.
struct CommTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

// The device control block: the line settings a program reads, changes and writes back.
struct CommState {
  uint32_t baudRate = 9600;
  uint8_t byteSize = 8;  // 5..8
  uint8_t parity = kNoParity;
  uint8_t stopBits = kOneStopBit; // 1.5 only with 5 data bits, 2 not with 5
  uint8_t rtsControl = kRtsControlEnable;
  uint8_t dtrControl = kDtrControlEnable;
  bool outxCtsFlow = false;
  char eventChar = 0;
};

// ClearCommError's status: bytes received and not yet read, bytes not yet sent.
struct CommStatus {
  uint32_t inQueue = 0;
  uint32_t outQueue = 0;
};

class CommPort;

// One overlapped operation's record: the event it signals when it finishes (manual
// reset; cleared when an operation starts on the record) and how it ended.
class Overlapped {
public:
  explicit Overlapped(Event &event) : event_(event) {}
  Overlapped(const Overlapped &) = delete;
  Overlapped &operator=(const Overlapped &) = delete;
  Event &GetEvent() { return event_; }

private:
  friend class CommPort;
  Event &event_;
  bool pending_ = false;
  uint32_t error_ = 0;
  uint32_t bytes_ = 0;
};

// Calls whose next use a test can make fail (CommPort::FailNext).
enum class CommCall : uint8_t {
  SetTimeouts, SetMask, GetState, SetState, WaitEvent, Read, Write, OverlappedResult, ClearError, kCount
};

class CommPort {
public:
  static constexpr size_t kInputQueue = 4096;

  // Opens "\\.\COMn" (or "COMn"); null with the last error set when it cannot:
  // kErrorFileNotFound for a port that does not exist or is not a serial line,
  // kErrorAccessDenied for one another program holds.
  static std::unique_ptr<CommPort> Open(std::string_view name);
  ~CommPort();
  CommPort(const CommPort &) = delete;
  CommPort &operator=(const CommPort &) = delete;

  bool SetTimeouts(const CommTimeouts &timeouts);
  bool GetTimeouts(CommTimeouts *timeouts);
  // Setting the mask finishes a pending event wait with no events.
  bool SetMask(uint32_t mask);
  bool GetMask(uint32_t *mask);
  bool GetState(CommState *state);
  bool SetState(const CommState &state);
  bool Purge(uint32_t flags);
  bool ClearError(uint32_t *errors, CommStatus *status);

  // Waits for an event of the mask. Events that happened since the last wait finish it
  // at once; a second wait while one is pending fails with kErrorInvalidParameter.
  // `events` is written when the wait finishes, so it must stay valid until then.
  bool WaitEvent(uint32_t *events, Overlapped &overlapped);
  bool Read(uint8_t *buffer, uint32_t length, uint32_t *done, Overlapped &overlapped);
  bool Write(const uint8_t *data, uint32_t length, uint32_t *done, Overlapped &overlapped);
  // How the record's last operation ended; with `wait`, waits for it first.
  bool GetOverlappedResult(Overlapped &overlapped, uint32_t *bytes, bool wait);

  // Makes the next call of that kind (on any port) fail with `error`, for tests.
  static void FailNext(CommCall call, uint32_t error);

private:
  using Clock = std::chrono::steady_clock;

  CommPort(int fd, int wakeFd);
  static bool Fault(CommCall call);
  bool LineUsable(); // false (last error set) after a line failure; call under lock_
  void Service();
  void Wake();
  void PullLocked();
  void ReceivedLocked(bool eventChar);
  void SatisfyReadLocked(bool expired);
  void PushLocked();
  void LineFailedLocked();
  static void Finish(Overlapped *&overlapped, uint32_t error, uint32_t bytes);
  std::optional<Clock::time_point> Deadline(uint32_t multiplier, uint32_t constant, uint32_t length) const;

  const int fd_;
  const int wakeFd_;
  std::mutex lock_;
  bool closing_ = false;
  uint32_t lineError_ = 0;
  std::deque<uint8_t> input_;
  CommTimeouts timeouts_;
  CommState state_; // what termios does not hold: modem line controls, event character
  uint32_t mask_ = 0;
  uint32_t history_ = 0;

  Overlapped *wait_ = nullptr;
  uint32_t *waitEvents_ = nullptr;

  Overlapped *read_ = nullptr;
  uint8_t *readBuffer_ = nullptr;
  uint32_t readLength_ = 0;
  std::optional<Clock::time_point> readDeadline_;

  Overlapped *write_ = nullptr;
  std::vector<uint8_t> writeRest_;
  uint32_t writeDone_ = 0;
  std::optional<Clock::time_point> writeDeadline_;

  std::thread service_;
};

} // namespace platform
