// One simulated EtherCAT slave controller: a 64 KiB register and memory space that the
// segment reads and writes on behalf of the datagrams addressed to it. Registers with a
// behaviour of their own (read-only areas, the AL state machine, the SII EEPROM,
// receive-time latching, system time, the mailbox sync managers) are handled inside Read
// and Write.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/AlStateMachine.h"
#include "sim/Mailbox.h"
#include "sim/SiiEeprom.h"

namespace sim {

// Register offsets the simulator gives a behaviour to.
namespace reg {
inline constexpr uint16_t kType = 0x0000;
inline constexpr uint16_t kRevision = 0x0001;
inline constexpr uint16_t kBuild = 0x0002;
inline constexpr uint16_t kFmmuCount = 0x0004;
inline constexpr uint16_t kSyncManagerCount = 0x0005;
inline constexpr uint16_t kRamSize = 0x0006;
inline constexpr uint16_t kPortDescriptor = 0x0007;
inline constexpr uint16_t kFeatures = 0x0008;
inline constexpr uint16_t kStationAddress = 0x0010;
inline constexpr uint16_t kStationAlias = 0x0012;
inline constexpr uint16_t kDlStatus = 0x0110;
inline constexpr uint16_t kAlControl = 0x0120;
inline constexpr uint16_t kAlStatus = 0x0130;
inline constexpr uint16_t kAlStatusCode = 0x0134;
inline constexpr uint16_t kRxErrorCounters = 0x0300;     // per port: invalid frames, physical-layer errors
inline constexpr uint16_t kForwardedErrorCounters = 0x0308; // one byte per port
inline constexpr uint16_t kProcessingUnitErrors = 0x030C;
inline constexpr uint16_t kPdiErrors = 0x030D;
inline constexpr uint16_t kLostLinkCounters = 0x0310;       // one byte per port
inline constexpr uint16_t kSiiConfig = 0x0500;
inline constexpr uint16_t kSiiControl = 0x0502;
inline constexpr uint16_t kSiiAddress = 0x0504;
inline constexpr uint16_t kSiiData = 0x0508;
inline constexpr uint16_t kFmmu = 0x0600;
inline constexpr uint16_t kSyncManager = 0x0800;
inline constexpr uint16_t kReceiveTimes = 0x0900;
inline constexpr uint16_t kSystemTime = 0x0910;
inline constexpr uint16_t kSystemTimeOffset = 0x0920;
inline constexpr uint16_t kCyclicUnitControl = 0x0980;
inline constexpr uint16_t kDcArea = 0x0900; // up to 0x09FF: absent without distributed clocks
inline constexpr uint16_t kDcAreaSize = 0x0100;
} // namespace reg

// ESC feature bits (0x0008).
inline constexpr uint16_t kFeatureDc = 0x0004;
inline constexpr uint16_t kFeatureDc64 = 0x0008;

// AL states as they appear in the low 4 bits of AL control and AL status.
enum class AlState : uint8_t { Init = 1, PreOp = 2, Boot = 3, SafeOp = 4, Op = 8 };

// What the ESC information registers 0x0000-0x000B report.
struct EscInfo {
  uint8_t type = 0x04;
  uint8_t revision = 0x01;
  uint16_t build = 0x0001;
  uint8_t fmmus = 3;
  uint8_t syncManagers = 4;
  uint8_t ramKiB = 8;
  uint8_t portDescriptor = 0x0F; // ports 0 and 1 MII, ports 2 and 3 not implemented
  uint16_t features = 0x000C;    // distributed clocks with 64-bit system time
};

struct SlaveConfig {
  EscInfo info;
  uint16_t alias = 0; // loaded into 0x0012 when the SII image has no word 4
  // The SII EEPROM's words (see SiiImage.h); word 4 is loaded into 0x0012 at power-on.
  std::vector<uint16_t> sii;
  // Reads of 0x0502 that still see an SII read busy.
  unsigned siiBusyReads = 1;
  AlBehaviour al;
  // Time (ns) the frame spends inside this slave on each pass through it.
  uint64_t processingDelayNs = 0;
  // The port the next slave of the line is connected to.
  uint8_t downstreamPort = 1;
  // Ports that report a link although nothing answers behind them (bit i: port i).
  uint8_t extraLinks = 0;
};

class SimSlave {
public:
  static constexpr size_t kMemorySize = 0x10000;

  explicit SimSlave(const SlaveConfig &config = {});
  virtual ~SimSlave() = default;
  SimSlave(const SimSlave &) = delete;
  SimSlave &operator=(const SimSlave &) = delete;

  // A master's read of `out.size()` bytes at `offset`. False (nothing read, working
  // counter untouched) when the access is refused, e.g. it runs past 0xFFFF.
  virtual bool Read(uint16_t offset, std::span<uint8_t> out);
  // A master's write. Bytes of read-only registers are not stored. False when refused.
  virtual bool Write(uint16_t offset, std::span<const uint8_t> in);

  // The slave's own view of its memory (what its processor would see), bypassing the
  // register behaviour: for setting up a test and for checking what was stored.
  std::span<uint8_t> Memory() { return memory_; }
  std::span<const uint8_t> Memory() const { return memory_; }

  // The mailbox sync managers, as the slave's processor sees them: the request the
  // master wrote, the reply to post. Also for setting them up in a test.
  Mailbox &Mailboxes() { return mailbox_; }
  const Mailbox &Mailboxes() const { return mailbox_; }

  // True (once) when the frame just processed is to be lost: the segment then gives no
  // answer for it.
  bool TakeFrameLoss();

  uint16_t StationAddress() const;
  uint8_t AlStatus() const;

  // Set by the segment: which ports have a link (port 0 upstream, the downstream port to
  // the next slave). The slave adds its extra links; a port that does not exist has none.
  void SetPortLinks(std::array<bool, 4> links);
  bool PortExists(size_t port) const;

  bool HasDc() const;
  uint64_t ProcessingDelayNs() const { return processingDelayNs_; }
  uint8_t DownstreamPort() const { return downstreamPort_; }
  std::span<const uint16_t> SiiWords() const { return sii_.Words(); }

  // Error counters, as a controller keeps them (each stops at 255): a frame that came in
  // on `port` damaged, one that was already marked damaged by a slave before.
  void CountInvalidFrame(size_t port);
  void CountForwardedError(size_t port);

  // While set, reads of AL status are not taken (working counter unchanged): a slave
  // that stopped answering its state read.
  void SetAlStatusSilent(bool silent) { alStatusSilent_ = silent; }
  // Set by the segment before each frame: the local time (ns) at which the frame passes
  // each port, latched into 0x0900 by a write there and the base of the system time.
  void SetPassTimes(const std::array<uint64_t, 4> &timesNs) { passTimes_ = timesNs; }

protected:
  // A master wrote the AL control register: the AL state machine takes the request.
  virtual void OnAlControl(uint16_t control);
  // A master wrote the SII control/status register: the EEPROM takes the command.
  virtual void OnSiiControl(uint16_t control);

  // The master's write filled the write mailbox. Nothing by default: without a program
  // in the slave the request stays there and the mailbox stays full.
  virtual void OnMailboxReceived() {}
  // The master's read emptied the read mailbox: room for the next message.
  virtual void OnReadMailboxEmptied() {}
  // The master read the read mailbox's status register (after it was served): the pace
  // at which the slave sees the master waiting for a reply.
  virtual void OnMailboxCheck() {}

  void SetAlStatus(uint8_t state, uint16_t statusCode);
  // The frame under way gets no answer (see TakeFrameLoss).
  void LoseFrame() { loseFrame_ = true; }

private:
  static bool IsReadOnly(uint32_t address);
  void LatchReceiveTimes();
  void CountAt(uint16_t address);
  void ClearCounters(uint16_t offset, size_t count);
  void RefreshSystemTime();

  std::vector<uint8_t> memory_;
  Mailbox mailbox_{memory_};
  SiiEeprom sii_;
  AlStateMachine al_;
  std::array<uint64_t, 4> passTimes_{};
  uint64_t processingDelayNs_ = 0;
  uint8_t downstreamPort_ = 1;
  uint8_t extraLinks_ = 0;
  std::array<bool, 4> links_{}; // as last set: a link that goes counts as lost
  bool alStatusSilent_ = false;
  bool loseFrame_ = false;
};

} // namespace sim
