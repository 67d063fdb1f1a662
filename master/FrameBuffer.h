// A transmit buffer of one Ethernet frame: a 14-byte Ethernet header (broadcast
// destination, the adapter's MAC as source, EtherType 0x88A4) followed by the EtherCAT part.
#pragma once
#include <cstdint>
#include <span>

#include "platform/NetAdapter.h"

struct PacketDevice;

struct FrameBuffer {
  PacketDevice *device = nullptr;
  uint32_t fillLength = 0; // bytes to send, Ethernet header included
  uint8_t *block = nullptr; // owned, kMaxFrameSize bytes
  uint32_t end = 0;          // the block's size

  std::span<uint8_t> Block() { return {block, block ? end : 0}; }
  std::span<const uint8_t> Frame() const { return {block, block ? fillLength : 0}; }
};

// A new buffer with the Ethernet header prepared and a zero source, or null when out of memory.
FrameBuffer *CreateFrameBuffer();
void FreeFrameBuffer(FrameBuffer *buffer);
void SetFrameSource(FrameBuffer &buffer, const platform::MacAddress &mac);
