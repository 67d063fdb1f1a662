// The master's device slot: the adapter it accepted, its receive operation, whether it
// is open and its link up, and the two transmit buffers used in turn.
#pragma once
#include <cstdint>

struct BusMaster;
struct PacketDevice;
struct FrameBuffer;

struct MasterDevice {
  BusMaster *master = nullptr;
  PacketDevice *packetDevice = nullptr; // null until a device is accepted
  void (*poll)(PacketDevice &) = nullptr;
  uint8_t open = 0;
  uint8_t linkUp = 0;
  FrameBuffer *tx[2] = {nullptr, nullptr};
  uint32_t lastBuffer = 0;
  uint32_t lastPollTime = 0; // millisecond tick
};

// Prepares an empty slot with its two transmit buffers; 0 or -12 (nothing left allocated).
int SetUpDeviceSlot(MasterDevice &slot, BusMaster *master);
// Stops an open attached device and frees both transmit buffers.
void ClearDeviceSlot(MasterDevice &slot);
