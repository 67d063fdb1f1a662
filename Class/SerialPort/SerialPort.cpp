#include "Class/SerialPort/SerialPort.h"

#include <algorithm>
#include <cstdio>

#include "platform/LastError.h"

namespace {

constexpr uint32_t kPurgeAll =
    platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear | platform::kPurgeRxClear;

std::mutex &BoxLock() {
  static std::mutex m;
  return m;
}

SerialMessageBox &Box() {
  static SerialMessageBox box;
  return box;
}

void DefaultBox(const std::string &text, const std::string &caption) {
  std::fprintf(stderr, "[%s] %s", caption.c_str(), text.c_str());
}

// A notification or report on its way to the owner's thread; shared with the task, which
// may run after the monitor has stopped waiting for it.
struct Delivery {
  platform::Event done{platform::Event::Reset::Manual};
};

} // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
  StopMonitor();
  ClosePort();
  ++*openCount_; // deliveries still queued for the owner come to nothing
}

std::string CSerialPort::PortName() const {
  std::lock_guard<std::mutex> guard(nameLock_);
  return portName_;
}

std::string CSerialPort::FormatPortError(const std::string &operation, const std::string &systemText,
                                         const std::string &portName) {
  return "警告:  " + operation + " 失败! \n\n其原因是: \n" + systemText + "\n端口: " + portName + "\n";
}

void CSerialPort::SetMessageBox(SerialMessageBox box) {
  std::lock_guard<std::mutex> guard(BoxLock());
  Box() = std::move(box);
}

void CSerialPort::StopMonitor() {
  // Every wait of the monitor includes the stop event, so it ends without the help of
  // the thread that waits here.
  if (!monitor_.Running()) return;
  stopEvent_->Set();
  monitor_.Join();
}

void CSerialPort::ClosePort() {
  platform::MutexGuard guard(portLock_);
  portHandle_.reset();
  open_ = false;
}

bool CSerialPort::OpenPort(SerialPortOwner *owner, unsigned portNumber, uint32_t baudRate, uint8_t parity,
                           uint8_t dataBits, uint8_t stopBits) {
  if (owner == nullptr) {
    std::fprintf(stderr, "CSerialPort::OpenPort: pPortOwner != NULL\n");
    return false;
  }
  StopMonitor();
  thisOpen_ = ++*openCount_;

  for (std::unique_ptr<platform::Event> *e : {&portEvent_, &writeEvent_, &stopEvent_}) {
    if (*e)
      (*e)->Clear();
    else
      *e = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
  }
  if (!waitOverlapped_) waitOverlapped_ = std::make_unique<platform::Overlapped>(*portEvent_);
  waitSet_[0] = stopEvent_.get();
  waitSet_[1] = portEvent_.get();
  waitSet_[2] = writeEvent_.get();

  owner_ = owner;
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    writeBuffer_.assign(kWriteBufferSize, 0);
    sendBuffer_.assign(kWriteBufferSize, 0);
    writeBufferSize_ = kWriteBufferSize;
  }
  {
    std::lock_guard<std::mutex> guard(nameLock_);
    portName_ = "COM" + std::to_string(portNumber);
  }

  platform::MutexGuard guard(portLock_);
  portHandle_.reset();
  open_ = false;

  portHandle_ = platform::CommPort::Open("\\\\.\\COM" + std::to_string(portNumber));
  if (!portHandle_) {
    ReportPortError("打开串口");
    return false;
  }
  open_ = true;
  failed_ = false;

  timeouts_ = {kTimeoutMs, kTimeoutMs, kTimeoutMs, kTimeoutMs, kTimeoutMs};
  if (!portHandle_->SetTimeouts(timeouts_)) {
    ReportPortError("设置串口超时时间");
  } else if (!portHandle_->SetMask(platform::kEvRxChar)) {
    ReportPortError("设置串口掩码");
  } else if (!portHandle_->GetState(&lineSettings_)) {
    ReportPortError("获取串口属性");
  } else {
    lineSettings_.baudRate = baudRate;
    lineSettings_.rtsControl = platform::kRtsControlEnable;
    lineSettings_.byteSize = dataBits;
    lineSettings_.parity = parity;
    lineSettings_.stopBits = stopBits;
    lineSettings_.eventChar = kEventChar;
    if (!portHandle_->SetState(lineSettings_)) ReportPortError("设置串口属性");
  }
  portHandle_->Purge(kPurgeAll);

  if (failed_) {
    portHandle_.reset();
    open_ = false;
    return false;
  }
  return true;
}

bool CSerialPort::StartMonitor() {
  if (!IsOpen() || monitor_.Running()) return false;
  return monitor_.Start([this] { MonitorPort(); }) == 0;
}

void CSerialPort::QueueWrite(const uint8_t *bytes, uint32_t length) {
  std::lock_guard<std::mutex> guard(writeLock_);
  // Only a port that was opened has a buffer; a write racing with the monitor's close
  // is queued and never taken, like a write to a port that has just closed.
  if (writeBuffer_.empty() || !writeEvent_) return;
  writeLength_ = std::min(length, writeBufferSize_);
  if (writeLength_ > 0) std::copy_n(bytes, writeLength_, writeBuffer_.begin());
  writePending_ = true;
  writeEvent_->Set();
}

void CSerialPort::RequestStop() {
  if (stopEvent_) stopEvent_->Set();
}

void CSerialPort::MonitorPort() {
  monitorId_ = std::this_thread::get_id();
  {
    platform::MutexGuard guard(portLock_);
    if (portHandle_) portHandle_->Purge(kPurgeAll);
  }
  // Alive once the line is empty: what arrives from now on is delivered.
  monitorAlive_ = 1;
  for (;;) {
    bool waiting = false;
    {
      platform::MutexGuard guard(portLock_);
      if (portHandle_ && portHandle_->WaitEvent(&waitEvents_, *waitOverlapped_)) {
        platform::CommStatus status;
        if (portHandle_->ClearError(nullptr, &status) && status.inQueue == 0) continue;
        waiting = true;
      }
    }
    if (!waiting) {
      const uint32_t error = platform::GetLastError();
      if (error != platform::kErrorInvalidParameter && error != platform::kErrorIoPending) {
        SendToOwner(WM_SERIAL_WAIT_FAILED, {});
        platform::SetLastError(error);
        ReportPortError("WaitCommEvent()");
      }
    }

    const platform::WaitAnyResult r = platform::WaitAny(waitSet_);
    if (r.result != platform::WaitResult::Success) continue;
    switch (r.index) {
    case 0:
      ClosePort();
      monitorId_ = std::thread::id{};
      writePending_ = false;
      monitorAlive_ = 0;
      return;
    case 1: {
      uint32_t mask = 0;
      {
        platform::MutexGuard guard(portLock_);
        if (portHandle_) portHandle_->GetMask(&mask);
      }
      DrainReceived(); // the mask holds the received-byte event alone
      break;
    }
    case 2:
      PerformWrite();
      break;
    default:
      break;
    }
  }
}

bool CSerialPort::AwaitIo(platform::Event &ioEvent, uint32_t abortFlag) {
  platform::Event *const set[] = {stopEvent_.get(), &ioEvent};
  if (platform::WaitAny(set).index == 1) return true;
  portHandle_->Purge(abortFlag); // finishes the operation, aborted
  return false;
}

void CSerialPort::DrainReceived() {
  while (!failed_) {
    if (stopEvent_->Wait(0) == platform::WaitResult::Success) return;
    uint32_t got = 0;
    const char *failedOperation = nullptr;
    {
      platform::MutexGuard guard(portLock_);
      platform::CommStatus status;
      if (!portHandle_ || !portHandle_->ClearError(nullptr, &status) || status.inQueue == 0) return;
      // Everything that has come, in one read: it is there, so the read ends at once.
      readBuffer_.resize(std::min<size_t>(status.inQueue, platform::CommPort::kInputQueue));
      uint32_t done = 0;
      if (portHandle_->Read(readBuffer_.data(), uint32_t(readBuffer_.size()), &done, readOverlapped_)) {
        got = done;
      } else if (platform::GetLastError() == platform::kErrorIoPending) {
        if (!AwaitIo(readEvent_, platform::kPurgeRxAbort)) return;
        if (portHandle_->GetOverlappedResult(readOverlapped_, &done, true))
          got = done;
        else
          failedOperation = "GetOverlappedResults() in ReadFile()";
      } else {
        failedOperation = "ReadFile()";
      }
    }
    if (failedOperation) ReportPortError(failedOperation);
    if (got > 0 && !SendToOwner(WM_SERIAL_BYTE_RECEIVED, std::span(readBuffer_).first(got))) return;
  }
}

void CSerialPort::PerformWrite() {
  uint32_t length;
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    writeEvent_->Clear();
    length = writeLength_;
    std::copy_n(writeBuffer_.begin(), length, sendBuffer_.begin());
  }
  const char *failedOperation = nullptr;
  {
    platform::MutexGuard guard(portLock_);
    if (!portHandle_) {
      writePending_ = false;
      return;
    }
    // No purge first: it would throw away bytes an earlier write handed to the line that
    // the far end has not taken yet, and bytes received that were not delivered yet.
    uint32_t done = 0;
    if (!portHandle_->Write(sendBuffer_.data(), length, &done, writeOverlapped_)) {
      if (platform::GetLastError() != platform::kErrorIoPending) {
        failedOperation = "WriteFile()";
      } else if (AwaitIo(writeIoEvent_, platform::kPurgeTxAbort) &&
                 !portHandle_->GetOverlappedResult(writeOverlapped_, &done, true)) {
        failedOperation = "GetOverlappedResults() in WriteFile()";
      }
    }
  }
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    if (writeEvent_->Wait(0) != platform::WaitResult::Success) writePending_ = false; // none queued since
  }
  if (failedOperation) ReportPortError(failedOperation);
}

bool CSerialPort::SendToOwner(uint32_t message, std::span<const uint8_t> bytes) {
  auto delivery = std::make_shared<Delivery>();
  owner_->PostToOwnerThread([owner = owner_, delivery, message, bytes = std::vector<uint8_t>(bytes.begin(), bytes.end()),
                             name = PortName(), openCount = openCount_, open = thisOpen_] {
    if (openCount->load() == open) {
      if (bytes.empty()) owner->OnSerialMessage(message, 0, name);
      for (const uint8_t b : bytes) owner->OnSerialMessage(message, b, name);
    }
    delivery->done.Set();
  });
  platform::Event *const set[] = {stopEvent_.get(), &delivery->done};
  return platform::WaitAny(set).index == 1;
}

void CSerialPort::ReportPortError(const char *operation) {
  const std::string text = FormatPortError(operation, platform::SystemErrorText(platform::GetLastError()), PortName());
  // Set before the box is shown: no byte is delivered while the user reads it.
  failed_ = true;
  ShowReport(text);
}

void CSerialPort::ShowReport(const std::string &text) {
  SerialMessageBox box;
  {
    std::lock_guard<std::mutex> guard(BoxLock());
    box = Box() ? Box() : DefaultBox;
  }
  if (std::this_thread::get_id() != monitorId_.load() || !owner_) {
    box(text, "错误");
    return;
  }
  // On the monitor thread: shown on the owner's thread, and waited for like a modal box,
  // unless a stop request comes first.
  auto delivery = std::make_shared<Delivery>();
  owner_->PostToOwnerThread([box, text, delivery] {
    box(text, "错误");
    delivery->done.Set();
  });
  platform::Event *const set[] = {stopEvent_.get(), &delivery->done};
  platform::WaitAny(set);
}
