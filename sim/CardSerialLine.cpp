#include "sim/CardSerialLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include "platform/TtySpeed.h"

namespace sim {
namespace {

std::string Why(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

size_t Word(size_t n) {
  if (n >= CardSerialLine::kDataWords) throw std::out_of_range("the card has data words 0..7");
  return n;
}

} // namespace

CardSerialLine::CardSerialLine() {
  fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = Why("posix_openpt");
    return;
  }
  char name[128] = {};
  if (::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0 || ::ptsname_r(fd_, name, sizeof name) != 0) {
    error_ = Why("pseudo-terminal set-up");
  } else if ((peerFd_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    error_ = Why("open of the pseudo-terminal's other end");
  } else {
    // Both ends share one line setting. Raw, so that every byte passes as it is.
    termios t{};
    if (::tcgetattr(peerFd_, &t) == 0) {
      ::cfmakeraw(&t);
      t.c_cflag |= CREAD | CLOCAL;
      ::tcsetattr(peerFd_, TCSANOW, &t);
    }
    peerPath_ = name;
    SetBaudRate(settings_.baudRate);
    return;
  }
  if (peerFd_ >= 0) ::close(peerFd_);
  ::close(fd_);
  fd_ = peerFd_ = -1;
}

CardSerialLine::~CardSerialLine() {
  if (peerFd_ >= 0) ::close(peerFd_);
  if (fd_ >= 0) ::close(fd_);
}

size_t CardSerialLine::Send(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return bytes.size();
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break; // full: the peer does not read
    }
  }
  return sent;
}

size_t CardSerialLine::Receive(std::span<uint8_t> out) {
  if (fd_ < 0 || out.empty()) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n > 0) return size_t(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void CardSerialLine::DiscardReceived() {
  uint8_t scratch[256];
  while (Receive(scratch) > 0) {
  }
}

bool CardSerialLine::SetBaudRate(uint32_t baud) {
  if (peerFd_ < 0) return false;
  return platform::SetTtySpeed(peerFd_, baud) == 0;
}

uint32_t CardSerialLine::BaudRate() const { return peerFd_ < 0 ? 0 : platform::TtySpeed(peerFd_); }

CardSerialSettings CardSerialLine::Settings() const {
  std::lock_guard<std::mutex> guard(lock_);
  return settings_;
}

void CardSerialLine::SetSettings(const CardSerialSettings &settings) {
  std::lock_guard<std::mutex> guard(lock_);
  settings_ = settings;
}

uint32_t CardSerialLine::TxWord(size_t n) const {
  std::lock_guard<std::mutex> guard(lock_);
  return txWords_[Word(n)];
}

void CardSerialLine::SetTxWord(size_t n, uint32_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  txWords_[Word(n)] = value;
}

uint32_t CardSerialLine::RxWord(size_t n) const {
  std::lock_guard<std::mutex> guard(lock_);
  return rxWords_[Word(n)];
}

void CardSerialLine::SetRxWord(size_t n, uint32_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  rxWords_[Word(n)] = value;
}

} // namespace sim
