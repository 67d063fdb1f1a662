// CSerialPort: one serial port of the PC (a COM port) for the serial test page. It opens
// and configures the port, runs a monitor thread that waits for received bytes, stop
// requests and write requests (in that order of priority), hands every received byte
// to its owner as one notification, writes queued bytes, and reports every failed port
// operation in a message box that names the operation, the system's reason and the port.
//
// How the owner is reached: the monitor thread never calls into the owner's thread
// directly. It gives the owner a task to run on the owner's own thread (a window posts
// it to its message queue) and waits until the task has run, or until a stop is asked
// for. So a window thread that stops the port (OpenPort, the destructor) never waits
// for a monitor that waits for it. Each task carries every byte that had arrived when
// the monitor read, and hands them to the owner one notification per byte: one queued
// call per byte could not keep up with the fastest line. A task belongs to the open it
// was read in; one that runs after the port was opened again or destroyed (a stop cut
// its wait short) delivers nothing, so no stale byte lands in the next open.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommPort.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t WM_SERIAL_WAIT_FAILED = kWmUser + 4;   // wParam 0
inline constexpr uint32_t WM_SERIAL_BYTE_RECEIVED = kWmUser + 7; // wParam the byte, 0..255

// The window that owns a port.
class SerialPortOwner {
public:
  virtual ~SerialPortOwner() = default;
  // Runs `task` on the owner's thread, later. Called on the port's monitor thread; must
  // not wait for the owner's thread. A task still queued when the owner goes away is
  // dropped with it.
  virtual void PostToOwnerThread(std::function<void()> task) = 0;
  // A notification, on the owner's thread: WM_SERIAL_BYTE_RECEIVED or
  // WM_SERIAL_WAIT_FAILED, with the port's name ("COM3").
  virtual intptr_t OnSerialMessage(uint32_t message, uintptr_t wParam, const std::string &portName) = 0;
};

// Shows an error report: text, caption "错误", error icon, modal. Reports raised on the
// monitor thread are shown through the owner's thread, so a window may show them.
using SerialMessageBox = std::function<void(const std::string &text, const std::string &caption)>;

class CSerialPort {
public:
  static constexpr uint32_t kWriteBufferSize = 1024;
  static constexpr uint32_t kTimeoutMs = 1000;
  static constexpr char kEventChar = 0x71; // 'q'

  CSerialPort();
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort &) = delete;
  CSerialPort &operator=(const CSerialPort &) = delete;

  // Opens "\\.\COM<portNumber>" and configures it: parity 0 none, 1 odd, 2 even, 3 mark,
  // 4 space; data bits 5..8; stop bits 0 one, 1 one and a half, 2 two. Ends a running
  // monitor first. False (after a report) when the port is not open.
  bool OpenPort(SerialPortOwner *owner, unsigned portNumber, uint32_t baudRate, uint8_t parity, uint8_t dataBits,
                uint8_t stopBits);
  // Starts the monitor thread; the owner does this after OpenPort returned true.
  bool StartMonitor();
  // Queues up to 1024 bytes (the rest is dropped) for the monitor to write. A call
  // while the previous bytes are being written does not wait for that write and does
  // not touch its bytes; bytes queued and not yet taken are replaced.
  void QueueWrite(const uint8_t *bytes, uint32_t length);
  // Asks the monitor to close the port and end; does not wait.
  void RequestStop();
  // From QueueWrite until the monitor has handed those bytes to the line (or ended).
  bool WritePending() const { return writePending_.load(); }

  bool IsOpen() const { return open_.load(); }
  bool MonitorAlive() const { return monitorAlive_.load() != 0; }
  // Set by every error report until the port is opened again; received bytes are no
  // longer delivered while it is set.
  bool Failed() const { return failed_.load(); }
  std::string PortName() const;

  // The text of an error report.
  static std::string FormatPortError(const std::string &operation, const std::string &systemText,
                                     const std::string &portName);
  // Replaces the process's message box (an empty one restores the default, which
  // writes the report to standard error).
  static void SetMessageBox(SerialMessageBox box);

private:
  void MonitorPort();
  void DrainReceived();
  void PerformWrite();
  void ReportPortError(const char *operation);
  void ShowReport(const std::string &text);
  // Hands notifications (one per byte of `bytes`, or one with wParam 0 when there are
  // none) to the owner and waits until they have been handled; false when a stop
  // request cut the wait short.
  bool SendToOwner(uint32_t message, std::span<const uint8_t> bytes);
  // Waits for a pending read or write of the monitor, or for a stop request, which
  // cancels it; false when the stop came first.
  bool AwaitIo(platform::Event &ioEvent, uint32_t abortFlag);
  void StopMonitor();
  void ClosePort();

  uint32_t writeLength_ = 1;
  std::unique_ptr<platform::CommPort> portHandle_;
  std::atomic<bool> open_{false};
  std::atomic<bool> failed_{false};
  platform::Mutex portLock_;
  std::atomic<uint32_t> monitorAlive_{0};
  std::unique_ptr<platform::Event> writeEvent_;
  std::unique_ptr<platform::Event> stopEvent_;
  std::unique_ptr<platform::Event> portEvent_;
  platform::Event *waitSet_[3] = {};
  std::unique_ptr<platform::Overlapped> waitOverlapped_;
  uint32_t waitEvents_ = 0;
  platform::CommTimeouts timeouts_;
  platform::CommState lineSettings_;
  SerialPortOwner *owner_ = nullptr;
  std::string portName_;
  // Counts the opens (and the destruction); a delivery runs only while its open is the
  // port's latest. Shared with the deliveries, which may outlive the port.
  std::shared_ptr<std::atomic<uint64_t>> openCount_ = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t thisOpen_ = 0;
  std::vector<uint8_t> readBuffer_;
  mutable std::mutex nameLock_;
  // Filled by QueueWrite under writeLock_; the monitor copies it into sendBuffer_ under
  // the same lock and writes from there, so a queued write never changes bytes that
  // are being written.
  std::vector<uint8_t> writeBuffer_;
  uint32_t writeBufferSize_ = 0;
  std::mutex writeLock_;
  std::atomic<bool> writePending_{false};
  std::vector<uint8_t> sendBuffer_;

  // The read and the write have records of their own: the event wait's record stays
  // pending while they run.
  platform::Event readEvent_{platform::Event::Reset::Manual};
  platform::Event writeIoEvent_{platform::Event::Reset::Manual};
  platform::Overlapped readOverlapped_{readEvent_};
  platform::Overlapped writeOverlapped_{writeIoEvent_};

  platform::Thread monitor_;
  std::atomic<std::thread::id> monitorId_{};
};
