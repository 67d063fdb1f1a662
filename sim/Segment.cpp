#include "sim/Segment.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "master/Datagram.h"
#include "master/WireBytes.h"
#include "sim/SiiImage.h"

namespace sim {
namespace {

constexpr uint16_t kEtherTypeEtherCat = 0x88A4;
constexpr uint16_t kEtherCatTypeCommands = 1;
constexpr uint16_t kLengthMask = 0x07FF;
constexpr uint16_t kMoreFollows = 0x8000;
constexpr size_t kDatagramHeader = 10;
constexpr size_t kWorkingCounterSize = 2;

enum class Addressing { None, Position, Station, Broadcast, Logical };
enum class Access { None, Read, Write, ReadWrite, ReadMultiWrite };

struct Command {
  Addressing addressing = Addressing::None;
  Access access = Access::None;
};

Command CommandOf(uint8_t code) {
  switch (DatagramType(code)) {
  case DatagramType::APRD: return {Addressing::Position, Access::Read};
  case DatagramType::APWR: return {Addressing::Position, Access::Write};
  case DatagramType::APRW: return {Addressing::Position, Access::ReadWrite};
  case DatagramType::FPRD: return {Addressing::Station, Access::Read};
  case DatagramType::FPWR: return {Addressing::Station, Access::Write};
  case DatagramType::FPRW: return {Addressing::Station, Access::ReadWrite};
  case DatagramType::BRD: return {Addressing::Broadcast, Access::Read};
  case DatagramType::BWR: return {Addressing::Broadcast, Access::Write};
  case DatagramType::BRW: return {Addressing::Broadcast, Access::ReadWrite};
  case DatagramType::LRD: return {Addressing::Logical, Access::Read};
  case DatagramType::LWR: return {Addressing::Logical, Access::Write};
  case DatagramType::LRW: return {Addressing::Logical, Access::ReadWrite};
  case DatagramType::ARMW: return {Addressing::Position, Access::ReadMultiWrite};
  case DatagramType::FRMW: return {Addressing::Station, Access::ReadMultiWrite};
  default: return {};
  }
}

// Where one datagram lies in the frame; only datagrams that fit entirely are listed.
struct DatagramSpan {
  size_t offset = 0; // of the command byte
  size_t dataSize = 0;
};

// `complete` tells whether the frame's datagrams ran to the last one whole (a frame
// that stops short of it was damaged on the way).
std::vector<DatagramSpan> ListDatagrams(std::span<const uint8_t> frame, bool *complete = nullptr) {
  std::vector<DatagramSpan> list;
  if (complete) *complete = false;
  size_t offset = kEthernetHeaderSize + kEtherCatHeaderSize;
  while (wire::Fits(frame.size(), offset, kDatagramHeader)) {
    const uint16_t lengthField = wire::GetU16(frame, offset + 6);
    const size_t dataSize = lengthField & kLengthMask;
    // A datagram whose data or working counter would run past the frame ends the walk:
    // neither it nor anything behind it is touched.
    if (!wire::Fits(frame.size(), offset + kDatagramHeader, dataSize + kWorkingCounterSize)) break;
    list.push_back({offset, dataSize});
    if (!(lengthField & kMoreFollows)) {
      if (complete) *complete = true;
      break;
    }
    offset += kDatagramHeader + dataSize + kWorkingCounterSize;
  }
  return list;
}

// One slave's handling of one datagram as the frame passes it.
void PassDatagram(SimSlave &slave, std::span<uint8_t> frame, const DatagramSpan &d) {
  const Command command = CommandOf(wire::GetU8(frame, d.offset));
  const uint16_t adp = wire::GetU16(frame, d.offset + 2);
  const uint16_t ado = wire::GetU16(frame, d.offset + 4);
  bool addressed = false;
  switch (command.addressing) {
  case Addressing::Position:
    addressed = adp == 0;
    wire::PutU16(frame, d.offset + 2, uint16_t(adp + 1));
    break;
  case Addressing::Broadcast:
    addressed = true;
    wire::PutU16(frame, d.offset + 2, uint16_t(adp + 1));
    break;
  case Addressing::Station: addressed = adp == slave.StationAddress(); break;
  case Addressing::Logical: // no FMMU mapping yet: nobody takes a logical datagram
  case Addressing::None: return;
  }

  const std::span<uint8_t> data = frame.subspan(d.offset + kDatagramHeader, d.dataSize);
  const size_t wkcOffset = d.offset + kDatagramHeader + d.dataSize;
  std::array<uint8_t, kLengthMask + 1> scratch;
  const std::span<uint8_t> old(scratch.data(), d.dataSize);
  const bool broadcast = command.addressing == Addressing::Broadcast;
  // A broadcast read collects every slave's bits; an addressed read replaces the data.
  auto deliver = [&] {
    for (size_t i = 0; i < data.size(); ++i) data[i] = broadcast ? uint8_t(data[i] | old[i]) : old[i];
  };

  unsigned increment = 0;
  switch (command.access) {
  case Access::Read:
    if (addressed && slave.Read(ado, old)) {
      deliver();
      increment = 1;
    }
    break;
  case Access::Write:
    if (addressed && slave.Write(ado, data)) increment = 1;
    break;
  case Access::ReadWrite:
    if (addressed) {
      const bool read = slave.Read(ado, old);
      const bool written = slave.Write(ado, data);
      if (read) deliver();
      increment = (read ? 1 : 0) + (written ? 2 : 0);
    }
    break;
  case Access::ReadMultiWrite:
    // The addressed slave puts its value in the datagram; every other slave stores it.
    if (addressed) {
      if (slave.Read(ado, old)) {
        deliver();
        increment = 1;
      }
    } else if (slave.Write(ado, data)) {
      increment = 1;
    }
    break;
  case Access::None: break;
  }
  if (increment) wire::PutU16(frame, wkcOffset, uint16_t(wire::GetU16(frame, wkcOffset) + increment));
}

uint64_t SteadyNs() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

Segment::Segment(size_t slaveCount) : clock_(SteadyNs) {
  SlaveConfig config;
  config.sii = BuildSiiImage(DigitalIoSii());
  for (size_t i = 0; i < slaveCount; ++i) slaves_.push_back(std::make_unique<SimSlave>(config));
  UpdateLinks();
}

std::optional<std::vector<uint8_t>> Segment::Answer(std::span<const uint8_t> frame) {
  std::function<void(std::vector<uint8_t> &)> corrupt;
  std::vector<uint8_t> answer;
  {
    std::lock_guard guard(lock_);
    if (!linkUp_) return std::nullopt;
    if (frame.size() < kEthernetHeaderSize + kEtherCatHeaderSize) return std::nullopt;
    if (uint16_t(frame[12] << 8 | frame[13]) != kEtherTypeEtherCat) return std::nullopt;
    if ((wire::GetU16(frame, kEthernetHeaderSize) >> 12) != kEtherCatTypeCommands) return std::nullopt;
    if (dropCount_ > 0) {
      --dropCount_;
      return std::nullopt;
    }
    answer.assign(frame.begin(), frame.end());
    Process(answer);
    // A slave may lose the frame (a fault a test injects); every slave's flag is
    // cleared so that none carries over to the next frame.
    bool lost = false;
    for (auto &slave : slaves_) lost = slave->TakeFrameLoss() || lost;
    if (lost) return std::nullopt;
    corrupt = corrupt_;
  }
  // The locally administered bit tells the master an answer from its own transmission.
  answer[6] |= 0x02;
  // Outside the lock, so that a corrupter may look at the segment.
  if (corrupt) corrupt(answer);
  return answer;
}

void Segment::Process(std::span<uint8_t> frame) {
  bool complete = false;
  const std::vector<DatagramSpan> datagrams = ListDatagrams(frame, &complete);
  // A damaged frame counts where it came in on the first slave; the slaves behind see
  // it marked and count it as forwarded.
  if (!complete && !slaves_.empty()) {
    slaves_[0]->CountInvalidFrame(0);
    for (size_t k = 1; k < slaves_.size(); ++k) slaves_[k]->CountForwardedError(0);
  }
  SetPassTimes(clock_ ? clock_() : 0);
  // The frame passes the slaves one after the other; each handles every datagram.
  for (auto &slave : slaves_)
    for (const DatagramSpan &d : datagrams) PassDatagram(*slave, frame, d);
}

void Segment::SetPassTimes(uint64_t frameTimeNs) {
  // Port 0 sees the frame on its way out, the downstream port on its way back from the
  // slaves behind (the time model in Segment.h).
  const size_t count = slaves_.size();
  if (count == 0) return;
  std::vector<uint64_t> out(count);
  for (size_t k = 0; k < count; ++k)
    out[k] = k == 0 ? frameTimeNs : out[k - 1] + slaves_[k - 1]->ProcessingDelayNs() + cableDelayNs_;
  uint64_t leavesPort0 = out[count - 1] + slaves_[count - 1]->ProcessingDelayNs();
  for (size_t k = count; k-- > 0;) {
    std::array<uint64_t, 4> times{};
    times[0] = out[k];
    if (k + 1 < count) {
      const uint64_t back = leavesPort0 + cableDelayNs_;
      times[slaves_[k]->DownstreamPort() & 0x03] = back;
      leavesPort0 = back + slaves_[k]->ProcessingDelayNs();
    }
    slaves_[k]->SetPassTimes(times);
  }
}

void Segment::UpdateLinks() {
  for (size_t k = 0; k < slaves_.size(); ++k) {
    std::array<bool, 4> links{true, false, false, false};
    if (k + 1 < slaves_.size()) links[slaves_[k]->DownstreamPort() & 0x03] = true;
    slaves_[k]->SetPortLinks(links);
  }
}

void Segment::SetCableDelay(uint64_t ns) {
  std::lock_guard guard(lock_);
  cableDelayNs_ = ns;
}

void Segment::DropFrames(unsigned count) {
  std::lock_guard guard(lock_);
  dropCount_ = count;
}

void Segment::SetCorrupter(std::function<void(std::vector<uint8_t> &)> corrupt) {
  std::lock_guard guard(lock_);
  corrupt_ = std::move(corrupt);
}

void Segment::SetLinkUp(bool up) {
  std::lock_guard guard(lock_);
  linkUp_ = up;
  if (!up && !slaves_.empty()) {
    std::array<bool, 4> links{false, false, false, false};
    if (slaves_.size() > 1) links[slaves_[0]->DownstreamPort() & 0x03] = true;
    slaves_[0]->SetPortLinks(links);
  } else {
    UpdateLinks();
  }
}

std::unique_ptr<SimSlave> Segment::Unplug(size_t position) {
  std::lock_guard guard(lock_);
  if (position >= slaves_.size()) return nullptr;
  std::unique_ptr<SimSlave> slave = std::move(slaves_[position]);
  slaves_.erase(slaves_.begin() + std::ptrdiff_t(position));
  UpdateLinks();
  return slave;
}

void Segment::Plug(size_t position, std::unique_ptr<SimSlave> slave) {
  if (!slave) return;
  std::lock_guard guard(lock_);
  position = std::min(position, slaves_.size());
  slaves_.insert(slaves_.begin() + std::ptrdiff_t(position), std::move(slave));
  UpdateLinks();
}

size_t Segment::SlaveCount() const {
  std::lock_guard guard(lock_);
  return slaves_.size();
}

bool Segment::WithSlave(size_t position, const std::function<void(SimSlave &)> &use) {
  std::lock_guard guard(lock_);
  if (position >= slaves_.size()) return false;
  use(*slaves_[position]);
  return true;
}

void Segment::SetClock(std::function<uint64_t()> clockNs) {
  std::lock_guard guard(lock_);
  clock_ = clockNs ? std::move(clockNs) : std::function<uint64_t()>(SteadyNs);
}

} // namespace sim
