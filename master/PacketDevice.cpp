#include "master/PacketDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "capture/CaptureOpen.h"

#include "master/AdapterTable.h"
#include "master/BusMaster.h"
#include "master/CaptureRead.h"
#include "master/Datagram.h"
#include "master/DatagramQueue.h"
#include "master/Diagnostics.h"
#include "master/Frame.h"
#include "master/FrameBuffer.h"
#include "master/MasterLifecycle.h"
#include "master/MasterModule.h"
#include "platform/Clock.h"
#include "platform/LockFolder.h"
#include "platform/ProcessLock.h"
#include "platform/NetAdapter.h"
#include "platform/Readiness.h"

namespace {

constexpr platform::MacAddress kAnyMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t kReadTimeoutMs = 1; // longest wait for the socket between reads

int ReceiveFromCapture(PacketDevice &device, const uint8_t **frame, uint32_t *length) {
  if (!device.entry) return 0;
  return ReceiveOneFrame(*device.entry, frame, length);
}

uint64_t ElapsedMs(const AdapterTable &table) {
  const uint64_t freq = table.perfFrequency ? table.perfFrequency : 1;
  return (platform::PerfCounter() - table.perfStart) * 1000u / freq;
}

// Slaves answer with the sender's address marked locally administered. Where the own
// transmissions cannot be kept out of the capture, an adapter whose address already is
// locally administered sees every answer carry its own address and skips it.
void WarnIfAnswersLookOwn(PacketDevice &device) {
  if (device.incomingOnly || !LocallyAdministered(device.mac) || device.warnedOwnAddress) return;
  device.warnedOwnAddress = true;
  Warn("EtherCAT: the capture on %s cannot be limited to incoming frames and the adapter's address %s is "
       "locally administered: the slaves' answers carry that address and will not be seen. Give the adapter a "
       "universally administered address or use another adapter.\n",
       device.entry ? device.entry->name.c_str() : device.name, platform::MacToText(device.mac).c_str());
}

bool AnswersAwaited(const MasterDevice &slot) {
  if (!slot.master) return false;
  const ListNode &queue = slot.master->datagramQueue;
  for (const ListNode *node = queue.next; node != &queue; node = node->next)
    if (DatagramOfQueueLink(const_cast<ListNode *>(node))->state == DatagramState::Sent) return true;
  return false;
}

} // namespace

PacketDevice &ThePacketDevice() {
  static PacketDevice device;
  return device;
}

namespace {

// Frames are at most 1514 bytes; the rest of the room tells an oversized one apart.
constexpr size_t kReceiveRoom = 16384;

// Takes the adapter for this master, or says who has it.
bool TakeAdapter(AdapterEntry &entry, int interfaceIndex) {
  std::string error;
  const std::string folder = platform::SharedLockFolder(&error);
  platform::ProcessLock::Outcome outcome = platform::ProcessLock::Outcome::Failed;
  platform::LockHolder holder;
  if (!folder.empty())
    entry.masterLock =
        platform::ProcessLock::TryTake(folder, AdapterLockName(interfaceIndex), &outcome, &holder, &error);
  if (outcome == platform::ProcessLock::Outcome::Taken) return true;
  if (outcome == platform::ProcessLock::Outcome::Held) {
    entry.captureError = kCaptureInUse;
    entry.captureErrorText = "the adapter " + entry.name + " is in use by another master: " +
                             platform::LockHolderText(holder) + "; one master per adapter";
  } else {
    entry.captureErrorText = "the adapter " + entry.name + " cannot be locked for this master: " + error;
  }
  return false;
}

} // namespace

int OpenAdapter(PacketDevice &device) {
  AdapterTable &table = Adapters();
  if (table.count == 0) EnumerateAdapters();
  if (device.adapterIndex >= table.count) return 7;
  AdapterEntry &entry = table.entries[device.adapterIndex];
  entry.receiveLimitMs = 10;
  if (entry.openCount == 0) {
    entry.captureError = 0;
    entry.captureErrorText.clear();
    const int interfaceIndex = platform::InterfaceIndex(entry.name);
    if (interfaceIndex == 0) {
      entry.captureErrorText = "no interface " + entry.name + " any more";
      return 6;
    }
    // The lock first: a second master is refused before it sends or receives anything.
    if (!TakeAdapter(entry, interfaceIndex)) return 6;
    capture::OpenedCapture opened = capture::OpenCapture(entry.name);
    if (opened.fd < 0) {
      entry.masterLock.reset();
      const bool notPermitted = opened.failure == capture::CaptureFailure::NotInGroup ||
                                opened.failure == capture::CaptureFailure::NotInstalled;
      entry.captureError = notPermitted ? kCaptureNotPermitted : 0;
      entry.captureErrorText = opened.message;
      return 6;
    }
    entry.captureFd = opened.fd;
    entry.receiveBuffer.assign(kReceiveRoom, 0);
    // The socket is bound to the EtherType and filtered to incoming frames in the kernel:
    // the master's own transmissions never reach the receive step.
    entry.incomingOnly = true;
  }
  ++entry.openCount;
  device.incomingOnly = entry.incomingOnly;
  return 0;
}

int CloseAdapter(PacketDevice &device) {
  AdapterTable &table = Adapters();
  if (table.entries.empty() || device.adapterIndex >= table.count) return 0;
  AdapterEntry &entry = table.entries[device.adapterIndex];
  if (entry.openCount == 0) return 6;
  if (--entry.openCount > 0) return 0;
  if (entry.captureFd >= 0) ::close(entry.captureFd);
  entry.captureFd = -1;
  entry.masterLock.reset();
  return 0;
}

int SendFrame(FrameBuffer &buffer, PacketDevice &device) {
  if (buffer.fillLength == 0 || !device.entry || device.entry->captureFd < 0) return 0;
  // Send errors are not reported: the datagrams then simply time out.
  ssize_t sent;
  do sent = ::send(device.entry->captureFd, buffer.block, buffer.fillLength, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return 0;
}

int ReceiveOneFrame(AdapterEntry &entry, const uint8_t **frame, uint32_t *length) {
  const AdapterTable &table = Adapters();
  if (entry.captureFd < 0) return 0;
  const int fd = entry.captureFd;
  return ReadWithin(
      entry.receiveLimitMs, kReadTimeoutMs,
      [&] {
        const ssize_t got = ::recv(fd, entry.receiveBuffer.data(), entry.receiveBuffer.size(), MSG_DONTWAIT);
        if (got > 0) {
          // A frame longer than the room is cut to it; only what was received can be read.
          *frame = entry.receiveBuffer.data();
          *length = uint32_t(got);
          return 1;
        }
        if (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        return -1; // the adapter went down or away: pause instead of spinning
      },
      [&](CaptureWait kind, uint32_t ms) {
        if (kind == CaptureWait::Readable)
          platform::WaitReadable(fd, ms);
        else
          platform::SleepMs(ms);
      },
      [&] { return ElapsedMs(table); });
}

void PollDevice(PacketDevice &device) {
  int emptyAttempts = 0;
  while (emptyAttempts < kPollAttempts) {
    const uint8_t *frame = nullptr;
    uint32_t length = 0;
    const int result = device.receive ? device.receive(device, &frame, &length) : 0;
    if (result != 1 || !frame) {
      ++emptyAttempts;
      continue;
    }
    MasterCounters *counters = device.device && device.device->master ? &device.device->master->counters : nullptr;
    if (length < kEthernetHeaderSize) {
      if (counters) counters->framesForeign.Add();
      continue;
    }
    const std::span<const uint8_t> bytes(frame, length);
    if ((!device.incomingOnly && std::memcmp(bytes.data() + 6, device.mac.data(), 6) == 0) || // our own transmission
        bytes[12] != 0x88 || bytes[13] != 0xA4) {
      if (counters) counters->framesForeign.Add();
      continue;
    }
    if (!device.device) return;
    if (counters) counters->framesReceived.Add();
    // A frame that answers nothing while datagrams wait is a late, repeated or stale
    // answer (an old one whose index came round again). Ending the poll on it would
    // leave this pass's answer for the next poll, and so on: the link would stay one
    // frame behind for good. It uses up an attempt instead, so the poll stays bounded.
    // A pass may need several frames (a scan reading the PDOs of a dozen cards, transfers
    // of many cards at once): the poll reads on until every datagram it sent is answered,
    // or else the later frames' answers would be taken for lost and their commands sent
    // again, though the slaves executed them. Each matching frame answers at least one
    // waiting datagram, so this ends too.
    if (ParseFrame(*device.device, bytes.subspan(kEthernetHeaderSize)) > 0) {
      if (!AnswersAwaited(*device.device)) return;
      continue;
    }
    if (counters) counters->framesUnmatched.Add();
    if (!AnswersAwaited(*device.device)) return;
    ++emptyAttempts;
  }
}

MasterDevice *OfferDevice(PacketDevice &device) {
  BusMaster *master = Module().master;
  if (!master) return nullptr;
  if (!master->deviceLock || master->deviceLock->Lock() != platform::WaitResult::Success) return nullptr;
  MasterDevice &slot = master->device;
  const platform::MacAddress configured = master->mainMac ? *master->mainMac : platform::MacAddress{};
  if (!slot.packetDevice && (configured == device.mac || configured == kAnyMac)) {
    slot.packetDevice = nullptr;
    slot.poll = nullptr;
    slot.open = 0;
    slot.linkUp = 0;
    slot.packetDevice = &device;
    slot.poll = PollDevice;
    for (FrameBuffer *buffer : slot.tx) {
      if (!buffer) continue;
      buffer->device = &device;
      SetFrameSource(*buffer, device.mac);
    }
    master->deviceLock->Unlock();
    std::snprintf(device.name, sizeof device.name, "ec%c%u", 'm', master->index);
    return &slot;
  }
  master->deviceLock->Unlock();
  return nullptr;
}

int BindDeviceToMaster(PacketDevice &device) {
  device.device = OfferDevice(device);
  if (!device.device) return 0; // no slot took it: the master stays unbound
  MasterDevice &slot = *device.device;
  if (!slot.open) {
    slot.linkUp = 1;
    if (const int rc = device.open ? device.open(device) : 0; rc != 0) return rc;
    slot.open = 1;
    WarnIfAnswersLookOwn(device);
  }
  return 0;
}

int AttachDeviceToMaster(PacketDevice &device) {
  if (const int rc = BindDeviceToMaster(device); rc != 0) return rc;
  if (!device.device) return 0;
  // The master has a single device slot, so it is now fully open.
  return StartMasterThread(*device.device->master);
}

PacketDevice &FillCaptureDevice(AdapterEntry &entry, uint32_t position) {
  PacketDevice &device = ThePacketDevice();
  device.send = SendFrame;
  device.open = OpenAdapter;
  device.stop = CloseAdapter;
  device.receive = ReceiveFromCapture;
  device.entry = &entry;
  device.adapterIndex = position;
  device.mac = entry.mac;
  return device;
}

int OpenAdapterForMaster(AdapterEntry &entry, uint32_t position) {
  return AttachDeviceToMaster(FillCaptureDevice(entry, position));
}
