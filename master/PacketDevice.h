// The link layer under the master: an adapter bound to the master's device slot, with
// operations to open, close, send a frame and receive one. The EtherCAT socket of
// capture/ (opened by root itself, else by the capture helper) provides the real ones; the simulated segment provides in-process ones for tests.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/NetAdapter.h"

struct AdapterEntry;
struct FrameBuffer;
struct MasterDevice;

struct PacketDevice {
  uint32_t adapterIndex = 0;
  AdapterEntry *entry = nullptr;
  char name[16] = {}; // "ec%c%u": ecm0 is the main device of master 0
  platform::MacAddress mac{};
  std::function<int(FrameBuffer &, PacketDevice &)> send;
  std::function<int(PacketDevice &)> open;
  std::function<int(PacketDevice &)> stop;
  // Receives one frame: 1 with the frame's bytes (valid until the next call), else 0
  // or the capture library's negative error.
  std::function<int(PacketDevice &, const uint8_t **frame, uint32_t *length)> receive;
  MasterDevice *device = nullptr; // the slot that accepted this device
  // Set by the open operation when the receive operation delivers only frames that came
  // in (the capture's direction could be set). Otherwise the device also shows the master
  // its own transmissions, and frames carrying the adapter's address are skipped.
  bool incomingOnly = false;
  bool warnedOwnAddress = false; // the user was told once that answers will look like our own
};

// The one program-wide device.
PacketDevice &ThePacketDevice();

// Up to this many empty receive attempts per poll.
inline constexpr int kPollAttempts = 8;

int OpenAdapter(PacketDevice &device);
int CloseAdapter(PacketDevice &device);
int SendFrame(FrameBuffer &buffer, PacketDevice &device);
int ReceiveOneFrame(AdapterEntry &entry, const uint8_t **frame, uint32_t *length);
void PollDevice(PacketDevice &device);
MasterDevice *OfferDevice(PacketDevice &device);
// A locally administered address: the one a slave writes as source into its answers.
inline bool LocallyAdministered(const platform::MacAddress &mac) { return (mac[0] & 0x02) != 0; }
// Binds the adapter at `position` to the master, opens it and starts the worker thread.
int OpenAdapterForMaster(AdapterEntry &entry, uint32_t position);
// Binds an already filled device (the capture's or a simulated one) to the master, opens
// it and starts the worker thread; the common tail of OpenAdapterForMaster.
int AttachDeviceToMaster(PacketDevice &device);
// The same without starting the worker thread, for programs and tests that drive the
// link layer themselves.
int BindDeviceToMaster(PacketDevice &device);
// Fills the program-wide device with the capture operations for the adapter at `position`.
PacketDevice &FillCaptureDevice(AdapterEntry &entry, uint32_t position);
