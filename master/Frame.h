// Packing queued datagrams into EtherCAT frames and matching a returning frame's
// datagrams back to the ones that wait for it.
#pragma once
#include <cstdint>
#include <span>

struct BusMaster;
struct MasterDevice;

// Packs every Queued datagram of the device slot into as many frames as needed and sends
// them; the packed datagrams become Sent and stay in the queue. Runs under ioLock.
void BuildAndSendFrames(BusMaster &master, uint32_t deviceIndex);

// Matches the datagrams of one received frame (the bytes after the Ethernet header) to
// the sent datagrams by index, command, size and address (the register always; the
// station or logical address for the commands that slaves do not count up). Parsing
// stops at the first datagram that would reach past the end of the frame.
// Returns how many waiting datagrams the frame answered (0 for a late, repeated or
// stale frame).
unsigned ParseFrame(MasterDevice &device, std::span<const uint8_t> frame);
