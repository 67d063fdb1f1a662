// The datagram record that every state machine fills, the EtherCAT command codes, the
// datagram life states, and the helpers that prepare a datagram for one command.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "master/ListNode.h"

enum class DatagramType : uint32_t {
  None = 0,
  APRD = 1,
  APWR = 2,
  APRW = 3,
  FPRD = 4,
  FPWR = 5,
  FPRW = 6,
  BRD = 7,
  BWR = 8,
  BRW = 9,
  LRD = 10,
  LWR = 11,
  LRW = 12,
  ARMW = 13,
  FRMW = 14,
};

// "?" for 0 and any code outside the table.
const char *DatagramTypeName(DatagramType type);

enum class DatagramState : uint32_t { Init = 0, Queued = 1, Sent = 2, Received = 3, TimedOut = 4, Error = 5 };

// Whether a state machine may fill the datagram again.
inline bool DatagramReusable(DatagramState s) {
  return s == DatagramState::Init || s == DatagramState::Received || s == DatagramState::TimedOut ||
         s == DatagramState::Error;
}

// Frame limits: 1514 bytes of Ethernet frame without checksum, 1500 of EtherCAT part,
// 2047 data bytes by the length field, 1486 in practice (1500 - 2 - 10 - 2).
inline constexpr uint32_t kMaxFrameSize = 1514;
inline constexpr uint32_t kEthernetHeaderSize = 14;
inline constexpr uint32_t kMaxEtherCatPart = 1500;
inline constexpr uint32_t kEtherCatHeaderSize = 2;
inline constexpr uint32_t kDatagramOverhead = 12; // 10-byte header + 2-byte working counter
inline constexpr uint32_t kMaxDatagramData = kMaxEtherCatPart - kEtherCatHeaderSize - kDatagramOverhead;
inline constexpr uint32_t kMinEtherCatPart = 46; // pads the frame to Ethernet's 60-byte minimum

struct Datagram {
  ListNode queueLink;  // in the master's datagram queue
  ListNode sentLink;   // in the list of the frame being built
  uint32_t deviceIndex; // always 0: the main device
  DatagramType type;
  uint32_t address; // ADP in the low 16 bits, ADO in the high 16 bits
  uint8_t *data;
  uint32_t dataOrigin; // 0: the buffer is the datagram's own; 1: someone else's
  uint32_t memSize;
  uint32_t dataSize;
  uint16_t index;
  uint16_t workingCounter;
  DatagramState state;
  uint32_t sentTime;
  uint32_t receivedTime;
  char name[20];

  Datagram();
  ~Datagram();
  Datagram(const Datagram &) = delete;
  Datagram &operator=(const Datagram &) = delete;

  std::span<uint8_t> Bytes() { return {data, data ? dataSize : 0}; }
  std::span<const uint8_t> Bytes() const { return {data, data ? dataSize : 0}; }
  uint16_t Adp() const { return uint16_t(address); }
  uint16_t Ado() const { return uint16_t(address >> 16); }
};

inline Datagram *DatagramOfQueueLink(ListNode *node) { return RecordAt<Datagram>(node, offsetof(Datagram, queueLink)); }
inline Datagram *DatagramOfSentLink(ListNode *node) { return RecordAt<Datagram>(node, offsetof(Datagram, sentLink)); }

// Whether an answer came back, and whether exactly one slave took the datagram.
inline bool Received(const Datagram &d) { return d.state == DatagramState::Received; }
inline bool Answered(const Datagram &d) { return Received(d) && d.workingCounter == 1; }

// Zeroes the bytes a prepared datagram carries (the prepare family leaves them as they are).
inline void ZeroData(Datagram &d) {
  for (uint32_t i = 0; i < d.dataSize && d.data; ++i) d.data[i] = 0;
}

// Sets the datagram's name (truncated to fit, always terminated).
void SetDatagramName(Datagram &d, const char *name);

// Gives the datagram an owned buffer of at least `size` bytes; 0 or -12.
int EnsureDatagramBuffer(Datagram &d, uint32_t size);
// Frees an owned buffer; a foreign buffer is only forgotten.
void FreeDatagramBuffer(Datagram &d);
// Lends the datagram someone else's buffer, which it never resizes or frees.
void UseForeignBuffer(Datagram &d, uint8_t *buffer, uint32_t size);

// The prepare family: buffer of at least `size`, index, working counter and state
// cleared (Init), type, address and size set; data bytes are left as they are.
int PrepareApwr(Datagram &d, uint16_t ringPosition, uint16_t reg, uint32_t size);
int PrepareFprd(Datagram &d, uint16_t station, uint16_t reg, uint32_t size);
int PrepareFpwr(Datagram &d, uint16_t station, uint16_t reg, uint32_t size);
int PrepareBrd(Datagram &d, uint16_t reg, uint32_t size);
int PrepareBwr(Datagram &d, uint16_t reg, uint32_t size);
int PrepareSiiStatusRead(Datagram &d, uint16_t ringPosition);
