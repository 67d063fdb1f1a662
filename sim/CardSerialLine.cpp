/*
 * Runs a card's serial port over a pseudo-terminal: the card uses the master end fd_, and the PC
 * side opens the other end by peerPath_. Bytes going either way pass through ReceiveAtSpeed with
 * the sender's and the receiver's baud rates, so each side hears what a real line at those speeds
 * would carry. lock_ guards the settings and the data words, receiveLock_ guards the heard bytes,
 * and the card's baud rate is atomic. If set-up fails, both descriptors are -1 and error_ holds
 * the reason.
 */
#include "sim/CardSerialLine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include "platform/TtySpeed.h"
#include "sim/UartSampling.h"

namespace sim {
namespace {

std::string Why(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

size_t Word(size_t n) {
  // Data word indices run from 0 to kDataWords-1; any other index throws.
  if (n >= CardSerialLine::kDataWords) throw std::out_of_range("the card has data words 0..7");
  return n;
}

} // namespace

CardSerialLine::CardSerialLine() {
  // Non-blocking, so a read with nothing waiting returns at once and a write to a full buffer
  // stops instead of waiting.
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
    platform::SetTtySpeed(peerFd_, settings_.baudRate);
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
  // Without a line, the bytes are reported as sent, as if the card talked to no one.
  if (fd_ < 0) return bytes.size();
  // What the other end reads of the card's bits, at its own speed.
  const uint32_t peer = PeerBaudRate();
  // A peer speed of 0 means the card's own speed is used on both sides.
  const std::vector<uint8_t> heard = ReceiveAtSpeed(bytes, baud_.load(), peer ? peer : baud_.load());
  size_t sent = 0;
  while (sent < heard.size()) {
    const ssize_t n = ::write(fd_, heard.data() + sent, heard.size() - sent);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break; // full: the peer does not read
    }
  }
  // There can be more or fewer heard bytes than the card sent, so a complete write reports every
  // input byte and a partial one at most bytes.size().
  return sent == heard.size() ? bytes.size() : std::min(sent, bytes.size());
}

std::vector<uint8_t> CardSerialLine::Heard(std::span<const uint8_t> raw) const {
  const uint32_t peer = PeerBaudRate();
  return ReceiveAtSpeed(raw, peer ? peer : baud_.load(), baud_.load());
}

size_t CardSerialLine::Receive(std::span<uint8_t> out) {
  if (fd_ < 0 || out.empty()) return 0;
  std::lock_guard<std::mutex> guard(receiveLock_);
  // Loops because raw bytes can yield no heard bytes; a read that is empty or fails, EAGAIN
  // included, ends with 0.
  while (heard_.empty()) {
    uint8_t raw[256];
    const ssize_t n = ::read(fd_, raw, std::min(sizeof raw, out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    const std::vector<uint8_t> heard = Heard(std::span<const uint8_t>(raw, size_t(n)));
    heard_.insert(heard_.end(), heard.begin(), heard.end());
  }
  // Heard bytes that do not fit stay for the next call: 6 heard with room for 4 returns 4 and
  // keeps 2.
  const size_t n = std::min(out.size(), heard_.size());
  std::copy_n(heard_.begin(), n, out.begin());
  heard_.erase(heard_.begin(), heard_.begin() + ptrdiff_t(n));
  return n;
}

void CardSerialLine::DiscardReceived() {
  uint8_t scratch[256];
  while (Receive(scratch) > 0) {
  }
}

void CardSerialLine::SetBaudRate(uint32_t baud) { baud_ = baud; }

uint32_t CardSerialLine::BaudRate() const { return baud_.load(); }

uint32_t CardSerialLine::PeerBaudRate() const { return peerFd_ < 0 ? 0 : platform::TtySpeed(peerFd_); }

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
