#include "master/PacketDevice.h"

#include <cstdio>
#include <cstring>
#include <pcap/pcap.h>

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
#include "platform/Readiness.h"

namespace {

constexpr platform::MacAddress kAnyMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t kReadTimeoutMs = 1; // the capture's read time-out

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

int OpenAdapter(PacketDevice &device) {
  AdapterTable &table = Adapters();
  if (table.count == 0) EnumerateAdapters();
  if (device.adapterIndex >= table.count) return 7;
  AdapterEntry &entry = table.entries[device.adapterIndex];
  entry.receiveLimitMs = 10;
  if (entry.openCount == 0) {
    char error[PCAP_ERRBUF_SIZE] = {};
    entry.captureError = 0;
    entry.captureErrorText.clear();
    pcap_t *handle = pcap_create(entry.name.c_str(), error);
    if (!handle) {
      entry.captureErrorText = error;
      return 6;
    }
    // Immediate mode hands each frame over as soon as it arrives; it must be chosen
    // before activation.
    int activation = 0;
    if (pcap_set_snaplen(handle, 65536) != 0 || pcap_set_promisc(handle, 0) != 0 ||
        pcap_set_timeout(handle, int(kReadTimeoutMs)) != 0 || pcap_set_immediate_mode(handle, 1) != 0 ||
        (activation = pcap_activate(handle)) < 0) {
      entry.captureError = activation < 0 ? activation : 0;
      entry.captureErrorText = pcap_geterr(handle);
      pcap_close(handle);
      return 6;
    }
    // Non-blocking reads with our own 1 ms wait: in immediate mode the capture library
    // does not end a read when its time-out passes, so a silent bus would block for ever.
    if (pcap_setnonblock(handle, 1, error) != 0) {
      pcap_close(handle);
      return 6;
    }
    // Incoming frames only: the master's own transmissions never reach the receive step,
    // so no answer is taken for one of them, whatever the adapter's address.
    entry.incomingOnly = pcap_setdirection(handle, PCAP_D_IN) == 0;
    bpf_program filter{};
    if (pcap_compile(handle, &filter, "ether proto 0x88A4", 1, 0xFFFFFF) == 0) {
      pcap_setfilter(handle, &filter);
      pcap_freecode(&filter);
    }
    entry.captureHandle = handle;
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
  const bool locked = entry.adapterMutex && entry.adapterMutex->Lock(1000) == platform::WaitResult::Success;
  if (entry.captureHandle) pcap_close(entry.captureHandle);
  entry.captureHandle = nullptr;
  if (locked) entry.adapterMutex->Unlock();
  return 0;
}

int SendFrame(FrameBuffer &buffer, PacketDevice &device) {
  if (buffer.fillLength == 0 || !device.entry || !device.entry->captureHandle) return 0;
  // Send errors are not reported: the datagrams then simply time out.
  pcap_sendpacket(device.entry->captureHandle, buffer.block, int(buffer.fillLength));
  return 0;
}

int ReceiveOneFrame(AdapterEntry &entry, const uint8_t **frame, uint32_t *length) {
  const bool locked = entry.adapterMutex && entry.adapterMutex->Lock(1000) == platform::WaitResult::Success;
  const AdapterTable &table = Adapters();
  int result = 0;
  if (entry.captureHandle) {
    pcap_t *handle = entry.captureHandle;
    result = ReadWithin(
        entry.receiveLimitMs, kReadTimeoutMs,
        [&] {
          const u_char *bytes = nullptr;
          const int r = pcap_next_ex(handle, &entry.packetHeader, &bytes);
          if (r == 1) {
            // The capture may hold fewer bytes than went over the wire; only what it holds can be read.
            *frame = bytes;
            *length = entry.packetHeader->caplen;
          }
          return r;
        },
        [&](CaptureWait kind, uint32_t ms) {
          if (kind == CaptureWait::Readable)
            platform::WaitReadable(pcap_get_selectable_fd(handle), ms);
          else
            platform::SleepMs(ms);
        },
        [&] { return ElapsedMs(table); });
  }
  if (locked) entry.adapterMutex->Unlock();
  return result;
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
    if (ParseFrame(*device.device, bytes.subspan(kEthernetHeaderSize)) > 0) return;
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
