// errors [--seconds N] [--clear]: for every slave the controller's error counters
// (0x0300-0x0313) at the start and after N seconds of bus traffic, with the changes, and
// the master's own counters over the same time.
#include <cstdio>

#include "bus/AlStatusCodes.h"
#include "bus/BusSlave.h"
#include "cli/quarnctl/BusSession.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/SlaveText.h"
#include "cli/quarnctl/TransferErrors.h"
#include "platform/Clock.h"

namespace {

// Start of the counter block, which is read and cleared as one piece of kErrorCountersSize bytes.
constexpr uint16_t kErrorCounters = 0x0300;
constexpr uint32_t kErrorCountersSize = 0x14; // to the last lost link counter, 0x0313

// Offsets in the counter block.
uint32_t InvalidFrames(unsigned port) { return 2 * port; }
// Each port's invalid-frame and physical-error bytes sit side by side: port 1 uses offsets 2 and
// 3, port 3 uses 6 and 7.
uint32_t PhysicalErrors(unsigned port) { return 2 * port + 1; }
// Port 2's forwarded errors are at offset 0x0A.
uint32_t ForwardedErrors(unsigned port) { return 0x08 + port; }
constexpr uint32_t kProcessingUnitErrors = 0x0C;
constexpr uint32_t kPdiErrors = 0x0D;
// Port 3's lost links are at 0x13, the last byte of the 0x14-byte block, so every offset stays
// inside the bytes read.
uint32_t LostLinks(unsigned port) { return 0x10 + port; }

// Each counter is one byte of the block. The change is end minus start as a signed int: start 2
// and end 5 give 3, and a counter lower at the end gives a negative change.
Json Change(const Transfer &start, const Transfer &end, uint32_t offset) {
  const int a = start.bytes[offset], b = end.bytes[offset];
  return {{"start", a}, {"end", b}, {"change", b - a}};
}

Json SlaveDocument(BusSession &bus, uint32_t position, const Transfer &start, const Transfer &end) {
  struct Facts {
    std::string name;
    bool ports[4];
    ::SlaveCounters counters;
    uint16_t alStatusCode;
  };
  // The slave's facts are copied into Facts inside WithSlave, and the document is built from that
  // copy after the callback returns.
  const Facts facts = bus.WithSlave(position, [](const BusSlave &s) {
    const char *name = SiiString(s.sii, s.sii.name);
    // A slave with no name string gets an empty name, which the text prints as "(no name)".
    Facts f{name ? name : "", {}, s.counters, s.alStatusCode};
    // A port counts as present when its portType is not zero; only present ports get a row.
    for (unsigned p = 0; p < 4; ++p) f.ports[p] = s.ports[p].portType != 0;
    return f;
  });
  const char *codeText = AlStatusCodeText(facts.alStatusCode);
  Json doc{{"position", position},
           {"name", facts.name},
           {"refusedStateChanges", facts.counters.refusedStateChanges},
           {"lastAlStatusCode", {{"code", facts.alStatusCode}, {"text", codeText ? codeText : "(unknown code)"}}},
           {"sdoAborts", facts.counters.sdoAborts},
           {"mailboxErrors", facts.counters.mailboxErrors}};
  // With either read failed no change can be computed. The start read's reason is given when it
  // failed, else the end read's. The counter fields are set to null so the document keeps the same
  // keys.
  if (!start.Ok() || !end.Ok()) {
    doc["error"] = "the error counters could not be read: " + ErrorNumberText(start.Ok() ? end.result : start.result);
    doc["ports"] = nullptr;
    doc["processingUnitErrors"] = nullptr;
    doc["pdiErrors"] = nullptr;
    return doc;
  }
  Json ports = Json::array();
  for (unsigned p = 0; p < 4; ++p) {
    if (!facts.ports[p]) continue;
    ports.push_back({{"port", p},
                     {"invalidFrames", Change(start, end, InvalidFrames(p))},
                     {"physicalErrors", Change(start, end, PhysicalErrors(p))},
                     {"forwardedErrors", Change(start, end, ForwardedErrors(p))},
                     {"lostLinks", Change(start, end, LostLinks(p))}});
  }
  doc["ports"] = ports;
  doc["processingUnitErrors"] = Change(start, end, kProcessingUnitErrors);
  doc["pdiErrors"] = Change(start, end, kPdiErrors);
  return doc;
}

// Differences between the two snapshots. These are taken after the start reads and before the end
// reads, so the counter reads themselves are left out.
Json MasterDocument(const MasterCountersSnapshot &a, const MasterCountersSnapshot &b) {
  return {{"framesSent", b.framesSent - a.framesSent},
          {"framesReceived", b.framesReceived - a.framesReceived},
          {"datagramsTimedOut", b.datagramsTimedOut - a.datagramsTimedOut},
          {"framesForeign", b.framesForeign - a.framesForeign},
          {"framesUnmatched", b.framesUnmatched - a.framesUnmatched},
          {"linkLosses", b.linkLosses - a.linkLosses},
          {"datagramsRepeated", b.datagramsRepeated - a.datagramsRepeated},
          {"busReadsLost", b.busReadsLost - a.busReadsLost},
          {"mailboxRepeatsByCounter", b.mailboxRepeatsByCounter - a.mailboxRepeatsByCounter},
          {"repeatRequestsSent", b.repeatRequestsSent - a.repeatRequestsSent},
          {"repeatRequestsAcknowledged", b.repeatRequestsAcknowledged - a.repeatRequestsAcknowledged}};
}

// End value and signed change: end 7 with change 3 prints "7 (+3)".
std::string CountText(const Json &c) {
  char text[32];
  std::snprintf(text, sizeof text, "%d (%+d)", c["end"].get<int>(), c["change"].get<int>());
  return text;
}

// Prints only from the document, so the text shows the same values as the JSON output.
void PrintErrors(const Json &doc) {
  const Json &m = doc["master"];
  std::printf("error counters on %s over %u s, %zu slave(s)%s\n", TextOf(doc, "adapter").c_str(),
              doc["seconds"].get<unsigned>(), doc["slaves"].size(), doc["cleared"].get<bool>() ? ", cleared first" : "");
  std::printf("master   frames sent %llu, received %llu; datagrams timed out %llu; frames skipped: foreign %llu, "
              "unmatched %llu; link losses %llu\n",
              m["framesSent"].get<unsigned long long>(), m["framesReceived"].get<unsigned long long>(),
              m["datagramsTimedOut"].get<unsigned long long>(), m["framesForeign"].get<unsigned long long>(),
              m["framesUnmatched"].get<unsigned long long>(), m["linkLosses"].get<unsigned long long>());
  std::printf("         lost frames made good: datagrams repeated %llu, bus status reads lost %llu; mailbox: "
              "writes repeated by counter %llu, repeat requests sent %llu, acknowledged %llu\n",
              m["datagramsRepeated"].get<unsigned long long>(), m["busReadsLost"].get<unsigned long long>(),
              m["mailboxRepeatsByCounter"].get<unsigned long long>(), m["repeatRequestsSent"].get<unsigned long long>(),
              m["repeatRequestsAcknowledged"].get<unsigned long long>());
  for (const Json &s : doc["slaves"]) {
    std::printf("\nslave %u  %s\n", s["position"].get<unsigned>(),
                TextOf(s, "name").empty() ? "(no name)" : TextOf(s, "name").c_str());
    // A slave whose counters could not be read shows its error in place of the port table. Its
    // refused state changes and AL status code still follow.
    if (s.contains("error")) {
      std::printf("  %s\n", TextOf(s, "error").c_str());
    } else {
      std::printf("  %-5s %-15s %-16s %-17s %s\n", "port", "invalid frames", "physical errors", "forwarded errors",
                  "lost links");
      for (const Json &p : s["ports"])
        std::printf("  %-5u %-15s %-16s %-17s %s\n", p["port"].get<unsigned>(), CountText(p["invalidFrames"]).c_str(),
                    CountText(p["physicalErrors"]).c_str(), CountText(p["forwardedErrors"]).c_str(),
                    CountText(p["lostLinks"]).c_str());
      std::printf("  processing unit errors %s, PDI errors %s\n", CountText(s["processingUnitErrors"]).c_str(),
                  CountText(s["pdiErrors"]).c_str());
    }
    const Json &code = s["lastAlStatusCode"];
    std::printf("  refused state changes %u, SDO aborts %u, mailbox errors %u, last AL status code %s %s\n",
                s["refusedStateChanges"].get<unsigned>(), s["sdoAborts"].get<unsigned>(),
                s["mailboxErrors"].get<unsigned>(), Hex(code["code"].get<unsigned>(), 4).c_str(),
                TextOf(code, "text").c_str());
  }
}

} // namespace

int RunErrors(const GlobalOptions &options, uint32_t seconds, bool clear) {
  BusSession bus(options);
  const uint32_t count = bus.SlaveCount();
  // Clearing comes before the start reads, so start values are those just after the clear. The
  // first slave that fails to clear stops the command before anything is measured.
  if (clear) {
    // A write to the counters clears them; what is written does not matter.
    const std::vector<uint8_t> zeros(kErrorCountersSize, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const Transfer t = bus.WriteRegisters(i, kErrorCounters, zeros);
      if (!t.Ok())
        throw Failure("the error counters of slave " + std::to_string(i) + " could not be cleared: " +
                          ErrorNumberText(t.result),
                      kExitFailure, {{"position", i}, {"errorNumber", t.result}});
    }
  }
  std::vector<Transfer> start;
  // A failed start read is kept as its Transfer and reported in that slave's document rather than
  // stopping the command.
  for (uint32_t i = 0; i < count; ++i) start.push_back(bus.ReadRegisters(i, kErrorCounters, kErrorCountersSize));
  const MasterCountersSnapshot masterStart = bus.Counters();
  // The wait is seconds * 1000 ms; with 0 the start and end reads follow each other directly.
  platform::SleepMs(seconds * 1000);
  const MasterCountersSnapshot masterEnd = bus.Counters();
  Json slaves = Json::array();
  bool anyFailed = false;
  for (uint32_t i = 0; i < count; ++i) {
    // End reads happen slave by slave in position order, each followed by that slave's document.
    const Transfer end = bus.ReadRegisters(i, kErrorCounters, kErrorCountersSize);
    slaves.push_back(SlaveDocument(bus, i, start[i], end));
    anyFailed = anyFailed || slaves.back().contains("error");
  }
  Json doc{{"adapter", bus.AdapterName()},
           {"seconds", seconds},
           {"cleared", clear},
           {"master", MasterDocument(masterStart, masterEnd)},
           {"slaves", slaves}};
  // A failed read still yields a full document, with an error and exit code added. The error line
  // goes to stderr only after the document is printed.
  if (anyFailed) {
    doc["error"] = "the error counters of some slaves could not be read";
    doc["exitCode"] = kExitFailure;
  }
  Emit(options, doc, PrintErrors);
  if (anyFailed) std::fprintf(stderr, "quarnctl: %s\n", TextOf(doc, "error").c_str());
  return anyFailed ? kExitFailure : 0;
}
