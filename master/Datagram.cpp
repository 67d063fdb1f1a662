/*
 * Prepares datagrams for single commands and manages their data buffers. Each Prepare helper packs
 * the slave address and register into one 32-bit address, makes sure the buffer is large enough,
 * and resets index, working counter and state so the datagram can be queued again. A buffer is
 * either owned, allocated through AllocateBytes and freed here, or lent through UseForeignBuffer,
 * which the datagram never resizes or frees.
 */
#include "master/Datagram.h"

#include <cstring>

#include "master/Allocation.h"

namespace {
// Indexed by the DatagramType code: entry 0 names None, entries 1 to 14 follow the enum order.
const char *const kTypeNames[] = {"?",   "APRD", "APWR", "APRW", "FPRD", "FPWR", "FPRW", "BRD",
                                  "BWR", "BRW",  "LRD",  "LWR",  "LRW",  "ARMW", "FRMW"};

// Returns -12 before touching any field when the buffer cannot be grown, so a failed prepare
// leaves type, address and state as they were.
int Prepare(Datagram &d, DatagramType type, uint32_t address, uint32_t size) {
  if (int rc = EnsureDatagramBuffer(d, size); rc != 0) return rc;
  d.index = 0;
  d.workingCounter = 0;
  d.state = DatagramState::Init;
  d.type = type;
  d.address = address;
  d.dataSize = size;
  return 0;
}

// Example: station 0x1001 and register 0x0130 give 0x01301001.
uint32_t Address(uint16_t adp, uint16_t ado) { return uint32_t(adp) | (uint32_t(ado) << 16); }
// Auto-increment addressing uses the two's complement of the ring position: position 0 gives 0,
// position 3 gives 0xFFFD.
uint16_t NegatedPosition(uint16_t position) { return uint16_t(0u - position); }
} // namespace

const char *DatagramTypeName(DatagramType type) {
  const auto code = uint32_t(type);
  return code < std::size(kTypeNames) ? kTypeNames[code] : "?";
}

Datagram::Datagram()
    : deviceIndex(0), type(DatagramType::None), address(0), data(nullptr), dataOrigin(0), memSize(0), dataSize(0),
      index(0), workingCounter(0), state(DatagramState::Init), sentTime(0), receivedTime(0), name{} {}

// Unlinks from the queue and from a frame's sent list first, so no list keeps a pointer to a
// destroyed record.
Datagram::~Datagram() {
  if (queueLink.Linked()) queueLink.Unlink();
  if (sentLink.Linked()) sentLink.Unlink();
  FreeDatagramBuffer(*this);
}

void SetDatagramName(Datagram &d, const char *name) {
  // strncpy leaves no terminator when the name fills all copied bytes, hence the explicit last
  // byte; a null name gives an empty one.
  std::strncpy(d.name, name ? name : "", sizeof d.name - 1);
  d.name[sizeof d.name - 1] = '\0';
}

int EnsureDatagramBuffer(Datagram &d, uint32_t size) {
  // A foreign buffer is never replaced, even when smaller than size; an owned buffer already large
  // enough is kept with its contents. Growing frees the old block first, so old bytes are not
  // carried over.
  if (d.dataOrigin != 0 || d.memSize >= size) return 0;
  FreeDatagramBuffer(d);
  d.data = AllocateBytes(size);
  if (!d.data) return -12;
  d.memSize = size;
  return 0;
}

void FreeDatagramBuffer(Datagram &d) {
  if (d.dataOrigin == 0) FreeBytes(d.data);
  d.data = nullptr;
  d.memSize = 0;
  d.dataOrigin = 0;
}

// Frees any owned buffer first; dataOrigin 1 then makes EnsureDatagramBuffer and
// FreeDatagramBuffer leave this buffer alone.
void UseForeignBuffer(Datagram &d, uint8_t *buffer, uint32_t size) {
  FreeDatagramBuffer(d);
  d.data = buffer;
  d.memSize = size;
  d.dataOrigin = 1;
}

int PrepareApwr(Datagram &d, uint16_t ringPosition, uint16_t reg, uint32_t size) {
  return Prepare(d, DatagramType::APWR, Address(NegatedPosition(ringPosition), reg), size);
}
int PrepareFprd(Datagram &d, uint16_t station, uint16_t reg, uint32_t size) {
  return Prepare(d, DatagramType::FPRD, Address(station, reg), size);
}
int PrepareFpwr(Datagram &d, uint16_t station, uint16_t reg, uint32_t size) {
  return Prepare(d, DatagramType::FPWR, Address(station, reg), size);
}
int PrepareBrd(Datagram &d, uint16_t reg, uint32_t size) { return Prepare(d, DatagramType::BRD, Address(0, reg), size); }
int PrepareBwr(Datagram &d, uint16_t reg, uint32_t size) { return Prepare(d, DatagramType::BWR, Address(0, reg), size); }
int PrepareSiiStatusRead(Datagram &d, uint16_t ringPosition) {
  return Prepare(d, DatagramType::APRD, Address(NegatedPosition(ringPosition), 0x0502), 10);
}
