// sii POS --write FILE: an EEPROM image written word by word through the slave
// controller's SII interface (0x0502-0x0509), then read back word by word and compared.
// Every check that can refuse the image comes before the first write. The words from 8
// upward go first, the configuration words 0-6 after them and the checksum word 7 last of
// all, with Ctrl-C held off: a write cut short leaves the old header and checksum,
// which then do not match, rather than a new valid-looking header over old contents.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "bus/BusSlave.h"
#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/SiiImageFile.h"
#include "cli/quarnctl/TransferErrors.h"
#include "master/WireBytes.h"
#include "platform/Clock.h"
#include "platform/DeferredStop.h"

namespace {

constexpr uint16_t kSiiControl = 0x0502;
constexpr uint16_t kSiiData = 0x0508;
constexpr uint16_t kWriteEnable = 0x0001;
constexpr uint16_t kReadCommand = 0x0100;
constexpr uint16_t kWriteCommand = 0x0200;
constexpr uint16_t kCommandError = 0x2000;
constexpr uint16_t kWriteEnableError = 0x4000;
constexpr uint16_t kBusy = 0x8000;
// A real EEPROM takes a few milliseconds per written word.
constexpr uint32_t kBusyLimitMs = 100;
constexpr int kCommandAttempts = 10; // sends of one command whose answer the link keeps losing
// Larger than any EEPROM the size word can describe (64 KiBit is 8 KiB; the field allows 8 MiBit).
constexpr std::streamsize kMaxImageBytes = 1 << 20;

// Keeps the scan's SII reads off the slave for as long as it lives.
class SiiReadsHeld {
public:
  SiiReadsHeld(BusMaster &master, uint32_t position) : master_(master) { HoldSiiReads(master_, int32_t(position)); }
  ~SiiReadsHeld() { HoldSiiReads(master_, -1); }
  SiiReadsHeld(const SiiReadsHeld &) = delete;
  SiiReadsHeld &operator=(const SiiReadsHeld &) = delete;

private:
  BusMaster &master_;
};

class SiiInterface {
public:
  SiiInterface(BusSession &bus, uint32_t position) : bus_(bus), position_(position) {}

  void WriteWord(uint32_t address, uint16_t value) {
    WaitIdle();
    std::vector<uint8_t> data(2);
    wire::PutU16(data, 0, value);
    Check(bus_.WriteRegisters(position_, kSiiData, data), "write the data register");
    Command(uint16_t(kWriteEnable | kWriteCommand), address);
    const uint16_t status = WaitIdle();
    if (status & (kCommandError | kWriteEnableError))
      Fail("the EEPROM refused to write word " + std::to_string(address) + " (status " + Hex(status, 4) + ")");
    ++wordsWritten_;
  }

  // Two words from `address`.
  std::pair<uint16_t, uint16_t> ReadWords(uint32_t address) {
    WaitIdle();
    Command(kReadCommand, address);
    const uint16_t status = WaitIdle();
    if (status & kCommandError)
      Fail("the EEPROM refused to read word " + std::to_string(address) + " (status " + Hex(status, 4) + ")");
    const Transfer t = bus_.ReadRegisters(position_, kSiiData, 4);
    Check(t, "read the data register");
    return {wire::GetU16(t.bytes, 0), wire::GetU16(t.bytes, 2)};
  }

private:
  // The command goes out once per try: written again after its answer was lost, it may
  // reach an EEPROM busy with the first one and fail it. The status decides instead: once
  // idle, the command is given again (a word written or read twice is the same word).
  void Command(uint16_t control, uint32_t address) {
    std::vector<uint8_t> bytes(6);
    wire::PutU16(bytes, 0, control);
    wire::PutU32(bytes, 2, address);
    for (int attempt = 1;; ++attempt) {
      const Transfer t = bus_.WriteRegistersOnce(position_, kSiiControl, bytes);
      if (t.result != -int(kLostOnLinkError) || attempt >= kCommandAttempts) {
        Check(t, "give the EEPROM its command");
        return;
      }
      WaitIdle(); // taken or not, the EEPROM is free for the command once idle
    }
  }

  uint16_t WaitIdle() {
    const uint32_t start = platform::TickCount();
    for (;;) {
      const Transfer t = bus_.ReadRegisters(position_, kSiiControl, 2);
      Check(t, "read the SII status");
      const uint16_t status = wire::GetU16(t.bytes, 0);
      if (!(status & kBusy)) return status;
      if (platform::TickCount() - start > kBusyLimitMs) Fail("the EEPROM stayed busy for " + std::to_string(kBusyLimitMs) + " ms");
    }
  }

  void Check(const Transfer &t, const char *what) {
    if (!t.Ok()) Fail(std::string("could not ") + what + ": " + ErrorNumberText(t.result));
  }

  [[noreturn]] void Fail(const std::string &reason) {
    // A write that stops half way leaves the EEPROM half written: say how far it got.
    std::string far = std::to_string(wordsWritten_) + " word(s) written before";
    if (reachedConfiguration_)
      far += "; the configuration words 0-7 were being written: the header is mixed, write the image again";
    else if (wordsWritten_ > 0)
      far += ", all from word 8 upward; words 0-7 and the checksum are still the old ones";
    throw Failure("slave " + std::to_string(position_) + ": " + reason + " (" + far + ")", kExitFailure,
                  {{"position", position_},
                   {"wordsWritten", wordsWritten_},
                   {"configurationReached", reachedConfiguration_},
                   {"registerWrites", bus_.RegisterWrites()}});
  }

public:
  void EnterConfiguration() { reachedConfiguration_ = true; }

private:
  bool reachedConfiguration_ = false;

  BusSession &bus_;
  uint32_t position_;
  uint32_t wordsWritten_ = 0;
};

struct SlaveEeprom {
  std::vector<uint16_t> words;
  uint32_t vendorId = 0;
  uint32_t productCode = 0;
};

void PrintWrite(const Json &doc) {
  std::printf("SII of slave %u on %s: %u words in %s%s\n", doc["position"].get<unsigned>(),
              TextOf(doc, "adapter").c_str(), doc["words"].get<unsigned>(), TextOf(doc, "file").c_str(),
              doc["checksumFixed"].get<bool>() ? " (checksum in word 7 set)" : "");
  std::printf("written    %u word(s), %u already as in the file\n", doc["written"].get<unsigned>(),
              doc["unchanged"].get<unsigned>());
  if (doc["verified"].get<bool>())
    std::printf("verified   all %u words read back as written\n", doc["words"].get<unsigned>());
  for (const Json &m : doc["mismatches"])
    std::printf("MISMATCH   word %u: wrote %s, read %s\n", m["word"].get<unsigned>(),
                Hex(m["written"].get<unsigned>(), 4).c_str(), Hex(m["read"].get<unsigned>(), 4).c_str());
}

} // namespace

int RunSiiWrite(const GlobalOptions &options, uint32_t position, const SiiWriteOptions &write) {
  // The file first: a bad image is refused before the adapter is opened.
  std::ifstream file(write.file, std::ios::binary);
  if (!file) throw UsageFailure("the image file " + write.file + " cannot be read");
  std::vector<uint8_t> bytes;
  bytes.resize(size_t(kMaxImageBytes) + 1);
  file.read(reinterpret_cast<char *>(bytes.data()), kMaxImageBytes + 1);
  bytes.resize(size_t(file.gcount()));
  if (bytes.size() > size_t(kMaxImageBytes)) throw UsageFailure(write.file + " is larger than any SII EEPROM");
  SiiImageFile image;
  if (const std::string error = ReadSiiImage(bytes, write.fixChecksum, image); !error.empty())
    throw UsageFailure(write.file + ": " + error + "; nothing was written");

  BusSession bus(options);
  const SlaveEeprom eeprom = bus.WithIdentifiedSlave(position, [](const BusSlave &s) {
    return SlaveEeprom{s.eepromImage, s.sii.vendorId, s.sii.productCode};
  });
  const auto refuse = [&](const std::string &reason, nlohmann::ordered_json details) {
    details["position"] = position;
    details["registerWrites"] = bus.RegisterWrites();
    throw Failure("slave " + std::to_string(position) + ": " + reason + "; nothing was written", kExitFailure, details);
  };
  const uint32_t capacity = EepromBytes(eeprom.words);
  if (capacity == 0) refuse("the size of its EEPROM is not known (its SII was not read)", {});
  if (image.words.size() * 2 > capacity)
    refuse("the image has " + std::to_string(image.words.size() * 2) + " bytes, its EEPROM only " +
               std::to_string(capacity),
           {{"imageBytes", image.words.size() * 2}, {"eepromBytes", capacity}});
  if ((image.VendorId() != eeprom.vendorId || image.ProductCode() != eeprom.productCode) && !options.force)
    refuse("the image is for vendor " + Hex(image.VendorId(), 8) + ", product " + Hex(image.ProductCode(), 8) +
               ", the slave is vendor " + Hex(eeprom.vendorId, 8) + ", product " + Hex(eeprom.productCode, 8) +
               " (--force writes it anyway)",
           {{"imageVendorId", image.VendorId()},
            {"imageProductCode", image.ProductCode()},
            {"vendorId", eeprom.vendorId},
            {"productCode", eeprom.productCode}});

  // Words the scan read as they are in the file need no write. A rescan meanwhile must
  // not put its read commands between a data word and its write command.
  const SiiReadsHeld held(bus.Master(), position);
  SiiInterface sii(bus, position);
  uint32_t written = 0, unchanged = 0;
  std::vector<uint32_t> order;
  for (uint32_t w = 8; w < image.words.size(); ++w) order.push_back(w);
  for (uint32_t w = 0; w < 8 && w < image.words.size(); ++w) order.push_back(w); // 7, the checksum, last
  {
    const platform::DeferredStop holdOff;
    for (const uint32_t w : order) {
      if (w < eeprom.words.size() && eeprom.words[w] == image.words[w]) {
        ++unchanged;
        continue;
      }
      if (w < 8) sii.EnterConfiguration();
      sii.WriteWord(w, image.words[w]);
      ++written;
    }
    if (const int signal = platform::DeferredStop::Noted())
      std::fprintf(stderr, "quarnctl: %s held off until all %u word(s) were written; stopping now\n",
                   signal == SIGINT ? "Ctrl-C" : "SIGTERM", written);
  }
  Json mismatches = Json::array();
  for (uint32_t w = 0; w < image.words.size(); w += 2) {
    const auto [first, second] = sii.ReadWords(w);
    const uint16_t read[2] = {first, second};
    for (uint32_t i = 0; i < 2 && w + i < image.words.size(); ++i)
      if (read[i] != image.words[w + i])
        mismatches.push_back({{"word", w + i}, {"written", image.words[w + i]}, {"read", read[i]}});
  }
  Json doc{{"adapter", bus.AdapterName()},
           {"position", position},
           {"file", write.file},
           {"words", image.words.size()},
           {"checksumFixed", image.checksumFixed},
           {"written", written},
           {"unchanged", unchanged},
           {"verified", mismatches.empty()},
           {"mismatches", mismatches},
           {"registerWrites", bus.RegisterWrites()},
           {"framesSent", bus.Counters().framesSent}};
  if (!mismatches.empty()) {
    doc["error"] = std::to_string(mismatches.size()) + " word(s) read back differ from the image";
    doc["exitCode"] = kExitFailure;
  }
  Emit(options, doc, PrintWrite);
  if (mismatches.empty()) return 0;
  std::fprintf(stderr, "quarnctl: slave %u: %s\n", position, TextOf(doc, "error").c_str());
  return kExitFailure;
}
