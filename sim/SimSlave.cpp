#include "sim/SimSlave.h"

#include <utility>

#include "master/WireBytes.h"
#include "sim/SiiImage.h"

namespace sim {
namespace {

bool Covers(uint32_t offset, size_t count, uint32_t address) { return address >= offset && address - offset < count; }

bool Overlaps(uint32_t offset, size_t count, uint32_t first, uint32_t size) {
  return offset < first + size && first < offset + count;
}

// An access must stay inside the 64 KiB space; a real controller does not wrap around.
bool InSpace(uint16_t offset, size_t count) { return wire::Fits(SimSlave::kMemorySize, offset, count); }

// Status register of sync manager 1, which the master polls for a waiting reply.
constexpr uint32_t kReadMailboxStatus = reg::kSyncManager + 8 + 5;

} // namespace

SimSlave::SimSlave(const SlaveConfig &config)
    : memory_(kMemorySize, 0), sii_(memory_, config.sii, config.siiBusyReads), al_(memory_, sii_.Words(), config.al),
      processingDelayNs_(config.processingDelayNs), downstreamPort_(config.downstreamPort),
      extraLinks_(config.extraLinks) {
  const EscInfo &info = config.info;
  wire::PutU8(memory_, reg::kType, info.type);
  wire::PutU8(memory_, reg::kRevision, info.revision);
  wire::PutU16(memory_, reg::kBuild, info.build);
  wire::PutU8(memory_, reg::kFmmuCount, info.fmmus);
  wire::PutU8(memory_, reg::kSyncManagerCount, info.syncManagers);
  wire::PutU8(memory_, reg::kRamSize, info.ramKiB);
  wire::PutU8(memory_, reg::kPortDescriptor, info.portDescriptor);
  wire::PutU16(memory_, reg::kFeatures, info.features);
  // Power-on: the controller loads the alias from the EEPROM.
  const std::span<const uint16_t> image = sii_.Words();
  wire::PutU16(memory_, reg::kStationAlias, image.size() > sii::kAlias ? image[sii::kAlias] : config.alias);
  wire::PutU16(memory_, reg::kAlControl, uint8_t(AlState::Init));
  SetAlStatus(uint8_t(AlState::Init), 0);
  SetPortLinks({true, false, false, false});
}

uint16_t SimSlave::StationAddress() const { return wire::GetU16(memory_, reg::kStationAddress); }

uint8_t SimSlave::AlStatus() const { return uint8_t(wire::GetU16(memory_, reg::kAlStatus) & 0x0F); }

void SimSlave::SetAlStatus(uint8_t state, uint16_t statusCode) {
  wire::PutU16(memory_, reg::kAlStatus, state);
  wire::PutU16(memory_, reg::kAlStatusCode, statusCode);
}

bool SimSlave::PortExists(size_t port) const {
  return port < 4 && ((wire::GetU8(memory_, reg::kPortDescriptor) >> (2 * port)) & 0x03) != 0;
}

bool SimSlave::HasDc() const { return wire::GetU16(memory_, reg::kFeatures) & kFeatureDc; }

void SimSlave::SetPortLinks(std::array<bool, 4> links) {
  for (size_t i = 0; i < 4; ++i) {
    links[i] = (links[i] || (extraLinks_ >> i & 1)) && PortExists(i);
    if (links_[i] && !links[i]) CountAt(uint16_t(reg::kLostLinkCounters + i));
  }
  links_ = links;
  // Bit 0: the PDI is operational (the EEPROM was loaded). Per port i: link at bit 4+i;
  // a port without link has its loop closed (bit 8+2i), one with link communicates (9+2i).
  uint16_t status = 0x0001;
  for (size_t i = 0; i < 4; ++i) {
    if (links[i])
      status |= uint16_t((1u << (4 + i)) | (1u << (9 + 2 * i)));
    else
      status |= uint16_t(1u << (8 + 2 * i));
  }
  wire::PutU16(memory_, reg::kDlStatus, status);
}

void SimSlave::CountAt(uint16_t address) {
  if (memory_[address] != 0xFF) ++memory_[address];
}

void SimSlave::CountInvalidFrame(size_t port) { CountAt(uint16_t(reg::kRxErrorCounters + 2 * (port & 3))); }

void SimSlave::CountForwardedError(size_t port) { CountAt(uint16_t(reg::kForwardedErrorCounters + (port & 3))); }

// A write to the counters clears them rather than storing: any write to the receive
// error counters clears all of them (forwarded ones too), one to the lost link counters
// all four, and the processing unit and PDI counters each their own.
void SimSlave::ClearCounters(uint16_t offset, size_t count) {
  const auto clear = [&](uint16_t first, size_t size) {
    if (Overlaps(offset, count, first, uint32_t(size)))
      for (size_t i = 0; i < size; ++i) memory_[first + i] = 0;
  };
  clear(reg::kRxErrorCounters, 12);
  clear(reg::kProcessingUnitErrors, 1);
  clear(reg::kPdiErrors, 1);
  clear(reg::kLostLinkCounters, 4);
}

bool SimSlave::TakeFrameLoss() { return std::exchange(loseFrame_, false); }

bool SimSlave::IsReadOnly(uint32_t address) {
  const bool syncManagerStatus = address >= reg::kSyncManager && address < reg::kSyncManager + 0x80 &&
                                 (address - reg::kSyncManager) % 8 == 5;
  return syncManagerStatus || address < 0x000C                                              // ESC information
         || (address >= reg::kDlStatus && address < reg::kDlStatus + 2) // DL status
         || (address >= reg::kAlStatus && address < reg::kAlStatus + 6) // AL status and its code
         || (address >= reg::kReceiveTimes && address < reg::kReceiveTimes + 16)
         || (address >= reg::kRxErrorCounters && address < reg::kLostLinkCounters + 4); // error counters
}

bool SimSlave::Read(uint16_t offset, std::span<uint8_t> out) {
  if (!InSpace(offset, out.size()) || !mailbox_.AllowsRead(offset, out.size())) return false;
  if (!HasDc() && Overlaps(offset, out.size(), reg::kDcArea, reg::kDcAreaSize)) return false;
  if (Overlaps(offset, out.size(), reg::kAlStatus, 2)) {
    if (alStatusSilent_) return false;
    al_.BeforeStatusRead();
  }
  if (Overlaps(offset, out.size(), reg::kSiiControl, 2)) sii_.BeforeStatusRead();
  if (Overlaps(offset, out.size(), reg::kSystemTime, 8)) RefreshSystemTime();
  wire::CopyBytes(out, 0, memory_, offset, out.size());
  if (mailbox_.AfterRead(offset, out.size())) OnReadMailboxEmptied();
  if (Covers(offset, out.size(), kReadMailboxStatus)) OnMailboxCheck();
  return true;
}

bool SimSlave::Write(uint16_t offset, std::span<const uint8_t> in) {
  if (!InSpace(offset, in.size()) || !mailbox_.AllowsWrite(offset, in.size())) return false;
  if (!HasDc() && Overlaps(offset, in.size(), reg::kDcArea, reg::kDcAreaSize)) return false;
  for (size_t i = 0; i < in.size(); ++i) {
    if (!IsReadOnly(offset + i)) memory_[offset + i] = in[i];
  }
  // The write is complete before the slave reacts to it, as the register triggers act
  // on the whole value written.
  if (Covers(offset, in.size(), reg::kReceiveTimes)) LatchReceiveTimes();
  ClearCounters(offset, in.size());
  if (Covers(offset, in.size(), reg::kAlControl)) OnAlControl(wire::GetU16(memory_, reg::kAlControl));
  if (Overlaps(offset, in.size(), reg::kSiiControl, 2)) OnSiiControl(wire::GetU16(memory_, reg::kSiiControl));
  if (mailbox_.AfterWrite(offset, in.size())) OnMailboxReceived();
  return true;
}

void SimSlave::OnAlControl(uint16_t control) { al_.OnControl(control); }

void SimSlave::OnSiiControl(uint16_t) { sii_.OnControlWritten(); }

void SimSlave::LatchReceiveTimes() {
  for (size_t port = 0; port < passTimes_.size(); ++port)
    wire::PutU32(memory_, reg::kReceiveTimes + 4 * port, uint32_t(passTimes_[port]));
}

void SimSlave::RefreshSystemTime() {
  const uint64_t systemTime = passTimes_[0] + wire::GetU64(memory_, reg::kSystemTimeOffset);
  // A 32-bit clock has no upper half: those bytes read 0.
  if (wire::GetU16(memory_, reg::kFeatures) & kFeatureDc64)
    wire::PutU64(memory_, reg::kSystemTime, systemTime);
  else
    wire::PutU64(memory_, reg::kSystemTime, uint32_t(systemTime));
}

} // namespace sim
