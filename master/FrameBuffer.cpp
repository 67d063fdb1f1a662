#include "master/FrameBuffer.h"

#include <new>

#include "master/Allocation.h"
#include "master/Datagram.h"
#include "master/WireBytes.h"

FrameBuffer *CreateFrameBuffer() {
  if (!AllocationAllowed()) return nullptr;
  auto *buffer = new (std::nothrow) FrameBuffer;
  if (!buffer) return nullptr;
  buffer->block = AllocateBytes(kMaxFrameSize);
  if (!buffer->block) {
    delete buffer;
    return nullptr;
  }
  buffer->end = kMaxFrameSize;
  auto bytes = buffer->Block();
  for (int i = 0; i < 6; ++i) bytes[i] = 0xFF;
  bytes[12] = 0x88; // EtherType 0x88A4, network byte order
  bytes[13] = 0xA4;
  return buffer;
}

void FreeFrameBuffer(FrameBuffer *buffer) {
  if (!buffer) return;
  FreeBytes(buffer->block);
  delete buffer;
}

void SetFrameSource(FrameBuffer &buffer, const platform::MacAddress &mac) {
  wire::CopyBytes(buffer.Block(), 6, mac, 0, mac.size());
}
