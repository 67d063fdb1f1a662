// Mailbox framing (the write, check and fetch datagrams, the 6-byte header, reply
// validation) and the common head and executor of every mailbox machine.
#pragma once
#include <cstdint>
#include <span>

struct BusSlave;
struct Datagram;
struct MailboxMachine;

using MailboxState = void (*)(MailboxMachine &, Datagram &);

// The head every mailbox machine record starts with.
struct MailboxMachine {
  BusSlave *slave = nullptr;
  int32_t retries = 0;
  MailboxState state = nullptr;
  Datagram *datagram = nullptr; // the datagram used last
  uint32_t exchangeStart = 0;   // tick at which the current exchange began
  // A read of the read mailbox was lost: the response state to fetch into again, and
  // the repeat request bit asked of the slave (while waitingForAck).
  MailboxState fetchState = nullptr;
  uint8_t repeatBit = 0;
  uint8_t waitingForAck = 0;
  // Lost reads of the read mailbox recovered since the current message was written: a
  // link that keeps losing the long frames while the short ones pass must end too.
  uint8_t fetchRecoveries = 0;
  // A read of the read mailbox was lost and the message read after it was not the reply:
  // the lost read may have taken the reply, so the repeat request is due.
  uint8_t lostFetchUnresolved = 0;
  uint32_t offerStart = 0; // tick at which the current message was first offered to the slave
};

// Recoveries of lost mailbox reads per message before the transfer fails as lost on the link.
inline constexpr uint8_t kMaxFetchRecoveries = 10;

// Terminal states: the transfer succeeded / failed.
void MailboxEnd(MailboxMachine &machine, Datagram &datagram);
void MailboxError(MailboxMachine &machine, Datagram &datagram);

inline constexpr uint32_t kMailboxHeaderSize = 6;
inline constexpr uint8_t kMailboxTypeError = 0;
inline constexpr uint8_t kMailboxTypeCoe = 3;
inline constexpr uint16_t kMailboxProtocolCoe = 0x0004;
inline constexpr uint8_t kMailboxFullBit = 0x08; // status of the read mailbox's sync manager
inline constexpr uint8_t kRepeatBit = 0x02;      // repeat request (activate) and acknowledge (PDI control)
inline constexpr uint16_t kReadMailboxActivate = 0x080E; // sync manager 1's activate register

// The mailbox counter (header byte 5, bits 4-6) of the next new message to `slave`:
// 1, 2, ..., 7, 1, ... A repeat of a message keeps its counter, so that a slave that
// counts drops the repeat of a message it already took instead of executing it twice.
//
// The first message after a scan carries 0, "not counted": a slave still in PREOP
// remembers the counter of the last message any master wrote to it (before a rescan, or
// from a master that ran before this one), and a first message that happened to carry
// that value would be dropped as a repeat and never answered. After a 0 the slave's
// "message before" is 0 and the count starts afresh at 1. The price: a slave may execute
// that one message twice if its write is repeated; the scan's first message to a CoE
// slave is the upload of its PDO assignment, which is a read.
inline constexpr uint8_t kNoMailboxCounter = 0xFF;
uint8_t NextMailboxCounter(BusSlave &slave);

// An FPWR of the whole write mailbox with the header written, the next counter
// included; `payload` is where the message's payloadSize bytes go. 0, -123 (no mailbox),
// -139 (too big) or -12.
int PrepareMailboxWrite(Datagram &datagram, BusSlave &slave, uint8_t type, uint32_t payloadSize,
                        std::span<uint8_t> &payload);
// An FPRD of the read mailbox's sync manager registers (status at data byte 5, the
// activate register with the repeat request at 6, the PDI control register with the
// slave's repeat acknowledge at 7).
int PrepareMailboxCheck(const BusSlave &slave, Datagram &datagram);
// An FPRD of the whole read mailbox.
int PrepareMailboxFetch(const BusSlave &slave, Datagram &datagram);
// Validates a fetched reply: 0 with its type, length and payload, or -71 (longer than the
// read mailbox, or a mailbox error reply).
int ParseMailboxReply(const Datagram &datagram, const BusSlave &slave, uint8_t &type, uint16_t &length,
                      std::span<const uint8_t> &payload);
// Name of a mailbox error reply's detail code, or nullptr.
const char *MailboxErrorName(uint16_t code);

// Steps the machine with `datagram`: 1 when it put work into the datagram for the owner
// to queue, 0 when there is nothing to send now (still waiting, or ended).
int ExecuteMailboxMachine(MailboxMachine &machine, Datagram &datagram);

inline bool MailboxMachineEnded(const MailboxMachine &m) { return m.state == MailboxEnd || m.state == MailboxError; }

// Puts the last datagram's command into `datagram` again (a retry of a lost datagram).
bool ReissueDatagram(const Datagram &last, Datagram &datagram);
