// Bytes per second from the far end of a pseudo-terminal to the owner of a CSerialPort:
// one notification per byte, handled on the owner's thread (this program's main thread)
// in tasks the monitor posts with every byte it has read, as the serial page gets them.
// The fastest rate the page offers, 128000 bit/s, carries 12800 bytes/s.
//
//   bench_serial_delivery [BYTES]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Class/SerialPort/SerialPort.h"
#include "platform/ComDevices.h"

namespace {

class Owner : public SerialPortOwner {
public:
  void PostToOwnerThread(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
  }
  intptr_t OnSerialMessage(uint32_t message, uintptr_t, const std::string &) override {
    if (message == WM_SERIAL_BYTE_RECEIVED) ++received;
    return 0;
  }
  // Runs tasks until `count` bytes have come or the line has been quiet for 2 s.
  void RunUntil(size_t count) {
    while (received < count) {
      std::unique_lock<std::mutex> lock(lock_);
      if (!posted_.wait_for(lock, std::chrono::seconds(2), [&] { return !tasks_.empty(); })) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
  }
  size_t received = 0;

private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

} // namespace

int main(int argc, char **argv) {
  const size_t bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const int far = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128] = {};
  if (far < 0 || ::grantpt(far) != 0 || ::unlockpt(far) != 0 || ::ptsname_r(far, name, sizeof name) != 0) {
    std::perror("pseudo-terminal");
    return 1;
  }
  const std::string path = name;
  platform::SetComDeviceLookup([path](unsigned n) { return n == 1 ? path : std::string{}; });

  Owner owner;
  CSerialPort port;
  if (!port.OpenPort(&owner, 1, 115200, 0, 8, 0) || !port.StartMonitor()) return 1;
  while (!port.MonitorAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    std::string chunk(256, '\0');
    for (size_t sent = 0; sent < bytes;) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(sent + i);
      const ssize_t n = ::write(far, chunk.data(), std::min(chunk.size(), bytes - sent));
      if (n <= 0) break;
      sent += size_t(n);
    }
  });
  owner.RunUntil(bytes);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer.join();
  std::printf("serial delivery: %zu of %zu bytes in %.3f s: %.0f bytes/s, %.2f us per byte "
              "(115200 bit/s carries 11520 bytes/s)\n",
              owner.received, bytes, seconds, double(owner.received) / seconds,
              seconds * 1e6 / double(owner.received ? owner.received : 1));
  port.RequestStop();
  owner.RunUntil(0);
  ::close(far);
  return owner.received == bytes ? 0 : 1;
}
