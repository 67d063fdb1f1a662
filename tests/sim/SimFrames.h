// Builds EtherCAT frames for the simulator tests and reads the answers, byte by byte
// with WireBytes, independently of the master's own frame code.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "master/Datagram.h"
#include "master/WireBytes.h"
#include "sim/Segment.h"

namespace simtest {

inline constexpr std::array<uint8_t, 6> kMasterMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

struct Dgram {
  DatagramType type;
  uint16_t adp = 0;
  uint16_t ado = 0;
  std::vector<uint8_t> data;
  uint16_t wkc = 0;
};

inline size_t DatagramOffset(size_t number, const std::vector<Dgram> &datagrams) {
  size_t offset = 16;
  for (size_t i = 0; i < number; ++i) offset += 12 + datagrams[i].data.size();
  return offset;
}

inline std::vector<uint8_t> BuildFrame(const std::vector<Dgram> &datagrams) {
  size_t payload = 0;
  for (const Dgram &d : datagrams) payload += 12 + d.data.size();
  std::vector<uint8_t> frame(std::max<size_t>(60, 16 + payload), 0);
  for (size_t i = 0; i < 6; ++i) {
    frame[i] = 0xFF;
    frame[6 + i] = kMasterMac[i];
  }
  frame[12] = 0x88;
  frame[13] = 0xA4;
  wire::PutU16(frame, 14, uint16_t(payload | 0x1000));
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const Dgram &d = datagrams[i];
    const size_t at = DatagramOffset(i, datagrams);
    const bool more = i + 1 < datagrams.size();
    wire::PutU8(frame, at, uint8_t(d.type));
    wire::PutU8(frame, at + 1, uint8_t(i));
    wire::PutU16(frame, at + 2, d.adp);
    wire::PutU16(frame, at + 4, d.ado);
    wire::PutU16(frame, at + 6, uint16_t(d.data.size() | (more ? 0x8000 : 0)));
    wire::CopyBytes(frame, at + 10, d.data, 0, d.data.size());
    wire::PutU16(frame, at + 10 + d.data.size(), d.wkc);
  }
  return frame;
}

// Reads the answer back with the layout of the request (sizes do not change on the way).
inline std::vector<Dgram> ReadFrame(const std::vector<uint8_t> &frame, const std::vector<Dgram> &sent) {
  std::vector<Dgram> out;
  for (size_t i = 0; i < sent.size(); ++i) {
    const size_t at = DatagramOffset(i, sent);
    Dgram d{DatagramType(wire::GetU8(frame, at)), wire::GetU16(frame, at + 2), wire::GetU16(frame, at + 4), {}, 0};
    d.data.resize(sent[i].data.size());
    wire::CopyBytes(d.data, 0, frame, at + 10, d.data.size());
    d.wkc = wire::GetU16(frame, at + 10 + d.data.size());
    out.push_back(d);
  }
  return out;
}

// One datagram alone in a frame through the segment, and what came back of it.
inline Dgram ExchangeOne(sim::Segment &segment, const Dgram &sent) {
  const auto answer = segment.Answer(BuildFrame({sent}));
  EXPECT_TRUE(answer.has_value());
  return answer ? ReadFrame(*answer, {sent})[0] : Dgram{};
}

} // namespace simtest
