/*
 * Builds and clears the master's device slot: setup allocates both transmit buffers, and clearing
 * stops an open device, marking it closed only when stop returns 0.
 */
#include "master/MasterDevice.h"

#include "master/FrameBuffer.h"
#include "master/PacketDevice.h"

int SetUpDeviceSlot(MasterDevice &slot, BusMaster *master) {
  slot = MasterDevice{};
  slot.master = master;
  for (auto &buffer : slot.tx) {
    buffer = CreateFrameBuffer();
    if (!buffer) {
      // Frees any buffer already allocated, so a failed setup leaves nothing behind.
      ClearDeviceSlot(slot);
      return -12;
    }
  }
  return 0;
}

void ClearDeviceSlot(MasterDevice &slot) {
  if (slot.open && slot.packetDevice && slot.packetDevice->stop) {
    if (slot.packetDevice->stop(*slot.packetDevice) == 0) slot.open = 0;
  }
  for (auto &buffer : slot.tx) {
    FreeFrameBuffer(buffer);
    buffer = nullptr;
  }
}
