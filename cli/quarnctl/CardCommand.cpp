// card POS: the Quarn card's device information and one snapshot of its IO objects,
// each converted value beside its raw code; card POS --watch: the IO snapshot again and
// again; card POS set WHAT VALUE: the writes of the IO and settings pages.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "cli/quarnctl/BusSession.h"
#include "panels/CardTexts.h"
#include "cli/quarnctl/Commands.h"
#include "cli/quarnctl/Failure.h"
#include "cli/quarnctl/Output.h"
#include "cli/quarnctl/TransferErrors.h"
#include "master/WireBytes.h"
#include "panels/CardConversions.h"
#include "panels/CardObjects.h"
#include "panels/CardWrites.h"
#include "platform/Clock.h"

namespace {

// Reads the card's objects one by one; an object that cannot be read is noted in
// `errors` and shown as null, so that one bad object does not hide the others.
class CardReader {
public:
  // Holds the session by reference, so a reader must not outlive the BusSession it reads through.
  CardReader(BusSession &bus, uint32_t position) : bus_(bus), position_(position) {}

  // The object's bytes: exactly its size, or for a text at most its size.
  std::optional<std::vector<uint8_t>> Read(const CardObject &object, const char *name, bool text = false) {
    // Asks for readSize bytes. A failed upload comes back empty, and a number object that comes
    // back with any other size is an error as well, while a text may be shorter.
    const Transfer t = bus_.Upload(position_, object.index, object.subindex, object.readSize);
    std::string reason;
    if (!t.Ok()) reason = TransferFailureText(t.result, t.abortCode, t.report);
    else if (!text && t.bytes.size() != object.readSize)
      reason = "holds " + std::to_string(t.bytes.size()) + " byte(s), not " + std::to_string(object.readSize);
    if (reason.empty()) return t.bytes;
    // The error record holds the object, the caller's label and the reason; abortCode is added
    // only when the slave sent one.
    Json error{{"object", ObjectText(object.index, object.subindex)}, {"name", name}, {"error", reason}};
    if (t.abortCode) error["abortCode"] = t.abortCode;
    errors_.push_back(error);
    return std::nullopt;
  }

  std::optional<uint32_t> ReadNumber(const CardObject &object, const char *name) {
    const auto bytes = Read(object, name);
    if (!bytes) return std::nullopt;
    // Any readSize other than 2 is read as a 32-bit number; Read has already checked the size, so
    // both reads stay inside the bytes.
    return object.readSize == 2 ? wire::GetU16(*bytes, 0) : wire::GetU32(*bytes, 0);
  }

  const Json &Errors() const { return errors_; }

private:
  BusSession &bus_;
  uint32_t position_;
  Json errors_ = Json::array();
};

Json DeviceDocument(CardReader &card, uint32_t position) {
  Json doc;
  const auto hardware = card.Read(OBJ_HARDWARE_VERSION, "hardware version", true);
  // Without its hardware version the slave is not taken for a Quarn card.
  if (!hardware) {
    // The hardware version is the first object this fresh reader is asked for, so the only error
    // recorded so far is its own.
    const Json &e = card.Errors()[0];
    throw Failure("slave " + std::to_string(position) + " gave no device information: " + TextOf(e, "object") + " " +
                      TextOf(e, "error"),
                  kExitFailure, {{"errors", card.Errors()}});
  }
  doc["hardwareVersion"] = TextOfBytes(*hardware);
  const auto software = card.Read(OBJ_SOFTWARE_VERSION, "software version", true);
  doc["softwareVersion"] = software ? Json(TextOfBytes(*software)) : Json(nullptr);
  const auto date = card.ReadNumber(OBJ_PRODUCTION_DATE, "production date");
  doc["productionDate"] = date ? Json{{"text", ProductionDateText(*date)}, {"raw", *date}} : Json(nullptr);
  const auto first = card.ReadNumber(OBJ_SERIAL_NUMBER_HIGH, "serial number, first half");
  const auto second = card.ReadNumber(OBJ_SERIAL_NUMBER_LOW, "serial number, second half");
  // The serial number needs both halves: one missing half makes the whole field null, while each
  // half's error stays recorded.
  doc["serialNumber"] = first && second ? Json{{"text", SerialNumberText(*first, *second)}, {"first", *first}, {"second", *second}}
                                        : Json(nullptr);
  return doc;
}

Json DigitalDocument(std::optional<uint32_t> raw) {
  if (!raw) return nullptr;
  Json bits = Json::array();
  // Bit 0 comes first: raw 0x0005 gives true, false, true and then thirteen false.
  for (unsigned bit = 0; bit < 16; ++bit) bits.push_back(bool((*raw >> bit) & 1));
  return {{"raw", *raw}, {"bits", bits}};
}

Json VoltsDocument(std::optional<uint32_t> raw, double (*toVolts)(uint16_t)) {
  if (!raw) return nullptr;
  // Only the low 16 bits reach the conversion.
  return {{"raw", *raw}, {"volts", toVolts(uint16_t(*raw))}};
}

Json PwmDocument(std::optional<uint32_t> frequency, std::optional<uint32_t> duty) {
  // Frequency and duty become null independently, so a PWM with one unreadable half still shows
  // the other.
  return {{"frequency", frequency ? Json{{"raw", *frequency}, {"hz", PwmFrequencyCodeToHz(*frequency)}} : Json(nullptr)},
          {"duty", duty ? Json{{"raw", *duty}, {"percent", PwmDutyCodeToPercent(uint16_t(*duty))}} : Json(nullptr)}};
}

Json CountDocument(std::optional<uint32_t> raw) {
  if (!raw) return nullptr;
  // The same 32 bits read as signed: raw 0xFFFFFFFF gives the value -1.
  return {{"raw", *raw}, {"value", int32_t(*raw)}};
}

Json SettingsDocument(std::optional<uint32_t> raw) {
  if (!raw) return nullptr;
  Json bits = Json::array();
  for (const SettingBit &b : SettingsBits(uint16_t(*raw)))
    bits.push_back({{"bit", b.bit}, {"name", b.name}, {"set", b.set}, {"setting", b.setting}, {"meaning", b.meaning}});
  return {{"raw", *raw}, {"bits", bits}};
}

// Every IO object is read even after a failure; the errors collect in the reader in the order of
// these reads, which is also the order in which they are printed.
Json IoDocument(CardReader &card) {
  Json doc;
  doc["digitalInputs"] = DigitalDocument(card.ReadNumber(OBJ_DIGITAL_INPUTS, "digital inputs"));
  doc["digitalOutputs"] = DigitalDocument(card.ReadNumber(OBJ_DIGITAL_OUTPUTS, "digital outputs"));
  doc["ad1"] = VoltsDocument(card.ReadNumber(OBJ_AD1, "AD1"), AdCodeToVolts);
  doc["ad2"] = VoltsDocument(card.ReadNumber(OBJ_AD2, "AD2"), AdCodeToVolts);
  doc["da1"] = VoltsDocument(card.ReadNumber(OBJ_DA1, "DA1"), DaCodeToVolts);
  doc["da2"] = VoltsDocument(card.ReadNumber(OBJ_DA2, "DA2"), DaCodeToVolts);
  const auto frequency1 = card.ReadNumber(OBJ_PWM1_FREQUENCY, "PWM1 frequency");
  const auto duty1 = card.ReadNumber(OBJ_PWM1_DUTY, "PWM1 duty");
  doc["pwm1"] = PwmDocument(frequency1, duty1);
  const auto frequency2 = card.ReadNumber(OBJ_PWM2_FREQUENCY, "PWM2 frequency");
  const auto duty2 = card.ReadNumber(OBJ_PWM2_DUTY, "PWM2 duty");
  doc["pwm2"] = PwmDocument(frequency2, duty2);
  doc["encoder"] = CountDocument(card.ReadNumber(OBJ_ENCODER, "encoder"));
  doc["counter1"] = CountDocument(card.ReadNumber(OBJ_COUNTER1, "counter 1"));
  doc["counter2"] = CountDocument(card.ReadNumber(OBJ_COUNTER2, "counter 2"));
  doc["settings"] = SettingsDocument(card.ReadNumber(OBJ_IO_SETTINGS, "IO settings"));
  return doc;
}

const char *kUnread = "(not read)";

void PrintText(const char *label, const Json &value) {
  // Anything that is not a string, such as the null of an unread object, prints as kUnread.
  std::printf("  %-18s %s\n", label, value.is_string() ? value.get<std::string>().c_str() : kUnread);
}

void PrintDigital(const char *label, const char *prefix, const Json &d) {
  if (d.is_null()) return PrintText(label, d);
  const unsigned raw = d["raw"].get<unsigned>();
  std::string on;
  // Example: raw 0x0005 with prefix "IN" prints "on: IN0 IN2", and raw 0 prints "on: none".
  for (unsigned bit = 0; bit < 16; ++bit)
    if ((raw >> bit) & 1) on += " " + std::string(prefix) + std::to_string(bit);
  std::printf("  %-18s %s  %s  on:%s\n", label, BitsText(uint16_t(raw)).c_str(), Hex(raw, 4).c_str(),
              on.empty() ? " none" : on.c_str());
}

void PrintVolts(const char *label, const Json &v) {
  if (v.is_null()) return PrintText(label, v);
  std::printf("  %-18s %7.3f V    code %s\n", label, v["volts"].get<double>(), Hex(v["raw"].get<unsigned>(), 4).c_str());
}

void PrintPwm(const char *label, const Json &pwm) {
  const Json &f = pwm["frequency"];
  const Json &d = pwm["duty"];
  std::printf("  %-18s ", label);
  if (f.is_null()) std::printf("frequency %s", kUnread);
  else std::printf("%.3f Hz (code %s)", f["hz"].get<double>(), Hex(f["raw"].get<unsigned>(), 8).c_str());
  if (d.is_null()) std::printf(", duty %s\n", kUnread);
  else std::printf(", duty %.2f %% (code %s)\n", d["percent"].get<double>(), Hex(d["raw"].get<unsigned>(), 4).c_str());
}

void PrintCount(const char *label, const Json &c) {
  if (c.is_null()) return PrintText(label, c);
  std::printf("  %-18s %d    raw %s\n", label, c["value"].get<int>(), Hex(c["raw"].get<unsigned>(), 8).c_str());
}

void PrintSettings(const Json &settings) {
  if (settings.is_null()) return PrintText("settings", settings);
  std::printf("  %-18s %s\n", "settings", Hex(settings["raw"].get<unsigned>(), 4).c_str());
  for (const Json &b : settings["bits"])
    std::printf("    bit %-2u %-26s %d  %s (%s)\n", b["bit"].get<unsigned>(), TextOf(b, "name").c_str(),
                b["set"].get<bool>() ? 1 : 0, TextOf(b, "setting").c_str(), TextOf(b, "meaning").c_str());
}

void PrintIo(const Json &io) {
  std::printf("IO snapshot\n");
  PrintDigital("digital inputs", "IN", io["digitalInputs"]);
  PrintDigital("digital outputs", "OUT", io["digitalOutputs"]);
  PrintVolts("AD1", io["ad1"]);
  PrintVolts("AD2", io["ad2"]);
  PrintVolts("DA1", io["da1"]);
  PrintVolts("DA2", io["da2"]);
  PrintPwm("PWM1", io["pwm1"]);
  PrintPwm("PWM2", io["pwm2"]);
  PrintCount("ENC:", io["encoder"]);
  PrintCount("CNT1:", io["counter1"]);
  PrintCount("CNT2:", io["counter2"]);
  PrintSettings(io["settings"]);
}

void PrintErrors(const Json &errors) {
  for (const Json &e : errors)
    std::printf("  %s (%s) could not be read: %s\n", TextOf(e, "name").c_str(), TextOf(e, "object").c_str(),
                TextOf(e, "error").c_str());
}

void PrintCard(const Json &doc) {
  const Json &device = doc["device"];
  // quarnCard is false only when --force let through a slave that is not a Quarn card.
  if (doc["quarnCard"].get<bool>())
    std::printf("Quarn card at position %u on %s\n", doc["position"].get<unsigned>(), TextOf(doc, "adapter").c_str());
  else
    std::printf("slave %u on %s, not a Quarn card (read with --force)\n", doc["position"].get<unsigned>(),
                TextOf(doc, "adapter").c_str());
  PrintText("hardware version", device["hardwareVersion"]);
  PrintText("software version", device["softwareVersion"]);
  const Json &date = device["productionDate"];
  if (date.is_null()) PrintText("production date", date);
  else std::printf("  %-18s %s    raw %s\n", "production date", TextOf(date, "text").c_str(), Hex(date["raw"].get<unsigned>(), 8).c_str());
  const Json &serial = device["serialNumber"];
  if (serial.is_null()) PrintText("serial number", serial);
  else std::printf("  %-18s %s\n", "serial number", TextOf(serial, "text").c_str());

  PrintIo(doc["io"]);
  PrintErrors(doc["errors"]);
}

} // namespace


namespace {

// Called only with at least one error, so the character dropped at the end is the trailing ';'.
// With two errors: "2 card object(s) could not be read: AD1 (reason); DA2 (reason)".
std::string ReadErrorsText(const Json &errors) {
  std::string text = std::to_string(errors.size()) + " card object(s) could not be read:";
  for (const Json &e : errors) text += " " + TextOf(e, "name") + " (" + TextOf(e, "error") + ");";
  text.pop_back();
  return text;
}

// Set by the signal handler and read by the watch loop and WaitOrStop; nothing in this file clears
// it again.
std::atomic<bool> stopWatching{false};

void OnWatchSignal(int) { stopWatching.store(true); }

// Sleeps `ms` in short steps, so that Ctrl-C ends the wait at once; false when it came.
bool WaitOrStop(uint32_t ms) {
  // Example: a wait of 50 ms sleeps at most 20, 20 and then the remaining 10 ms, checking the flag
  // before each step.
  const uint32_t start = platform::TickCount();
  while (!stopWatching.load()) {
    const uint32_t waited = platform::TickCount() - start;
    if (waited >= ms) return true;
    platform::SleepMs(std::min<uint32_t>(ms - waited, 20));
  }
  return false;
}

} // namespace

int RunCard(const GlobalOptions &options, uint32_t position) {
  // Any failure of the adapter, the probe or the settling is thrown from here, before anything is
  // printed.
  BusSession bus(options);
  // Under --force this is false for a foreign slave, which is still read and marked as such in the
  // document.
  const bool quarnCard = bus.RequireCard(position);
  CardReader card(bus, position);
  Json doc{{"adapter", bus.AdapterName()}, {"position", position}, {"quarnCard", quarnCard}};
  // A failure to read the hardware version throws here, with nothing printed and before any IO
  // object is read.
  doc["device"] = DeviceDocument(card, position);
  doc["io"] = IoDocument(card);
  doc["errors"] = card.Errors();
  // Errors in single objects do not throw: the document is still emitted in full, with error and
  // exitCode set so a JSON reader sees the failure, and the same text then goes to stderr.
  if (!card.Errors().empty()) {
    doc["error"] = ReadErrorsText(card.Errors());
    doc["exitCode"] = kExitFailure;
  }
  Emit(options, doc, PrintCard);
  if (card.Errors().empty()) return 0;
  std::fprintf(stderr, "quarnctl: %s\n", TextOf(doc, "error").c_str());
  return kExitFailure;
}

int RunCardWatch(const GlobalOptions &options, uint32_t position, uint32_t intervalMs, uint32_t count) {
  BusSession bus(options);
  bus.RequireCard(position);
  // Ctrl-C ends the loop; the session then stops the master as after any command.
  struct sigaction action {};
  action.sa_handler = OnWatchSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  // SIGTERM is caught the same way, so a terminating process also leaves through the session's
  // destructor.
  sigaction(SIGTERM, &action, nullptr);

  // Redrawing in place needs a terminal; in JSON mode or when the output is piped, each snapshot
  // is appended instead.
  const bool inPlace = !options.json && isatty(STDOUT_FILENO);
  bool anyFailed = false;
  const uint32_t first = platform::TickCount();
  // A count of 0 means no limit; n is advanced inside the body so that the break below can skip
  // the wait after the last snapshot.
  for (uint32_t n = 0; (count == 0 || n < count) && !stopWatching.load();) {
    const uint32_t started = platform::TickCount();
    // A fresh reader for each snapshot keeps the errors of each snapshot apart; the device
    // information is not read in watch mode.
    CardReader card(bus, position);
    Json doc{{"adapter", bus.AdapterName()}, {"position", position}, {"snapshot", n}, {"elapsedMs", started - first}};
    doc["io"] = IoDocument(card);
    doc["errors"] = card.Errors();
    if (!card.Errors().empty()) {
      doc["error"] = ReadErrorsText(card.Errors());
      anyFailed = true;
    }
    if (options.json) {
      // Unlike RunCard's, this document has no exitCode; the return value at the end reports the
      // failures instead.
      EmitLine(doc);
    } else {
      // Back to the top left and clear, so that the snapshot replaces the last one.
      if (inPlace) std::printf("\033[H\033[J");
      else if (n) std::printf("\n");
      std::printf("card %u on %s, snapshot %u (every %u ms%s)\n", position, bus.AdapterName().c_str(), n + 1, intervalMs,
                  inPlace ? ", Ctrl-C ends" : "");
      PrintIo(doc["io"]);
      PrintErrors(doc["errors"]);
      std::fflush(stdout);
    }
    ++n;
    if (count && n >= count) break;
    const uint32_t took = platform::TickCount() - started;
    // The interval runs from the start of a snapshot: with 500 ms and a snapshot that took 120 ms
    // it waits 380 ms, and one that took 600 ms starts the next at once. A signal during the wait
    // ends the loop.
    if (!WaitOrStop(took < intervalMs ? intervalMs - took : 0)) break;
  }
  // One failed object in any snapshot fails the whole watch, even when later snapshots read
  // everything.
  return anyFailed ? kExitFailure : 0;
}

namespace {

// The card's refusal (its abort text) or the master's error, as the failure of the set.
Failure WriteFailure(const std::string &what, uint32_t position, int rc, uint32_t abortCode) {
  // abortCode goes into the details only when the card sent one.
  Json details{{"position", position}, {"set", what}, {"errorNumber", rc}};
  if (abortCode) details["abortCode"] = abortCode;
  return Failure("card " + std::to_string(position) + " refused 'set " + what + "': " +
                     TransferFailureText(rc, abortCode),
                 kExitFailure, details);
}

void PrintSet(const Json &doc) {
  std::printf("card %u on %s: %s written\n", doc["position"].get<unsigned>(), TextOf(doc, "adapter").c_str(),
              TextOf(doc, "text").c_str());
}

} // namespace

// Each kind writes through its own call, fills the summary text and the values for the JSON
// output, and leaves rc and abort for one check after the switch.
int RunCardSet(const GlobalOptions &options, uint32_t position, const std::string &what, const CardSetting &setting) {
  BusSession bus(options);
  bus.RequireCard(position);
  BusMaster &master = bus.Master();
  const auto at = uint16_t(position);
  uint32_t abort = 0;
  int rc = 0;
  // snprintf cuts a longer summary, such as one with a long setting name, at 95 characters.
  char text[96];
  Json values = Json::object();
  switch (setting.kind) {
  case CardSetting::Kind::Outputs:
    rc = WriteDigitalOutputs(master, at, uint16_t(setting.word), &abort);
    std::snprintf(text, sizeof text, "digital outputs %s", Hex(setting.word, 4).c_str());
    values["outputs"] = setting.word;
    break;
  case CardSetting::Kind::Output: {
    uint16_t word = 0;
    // The call fills word, which the text and the values then report.
    rc = SetDigitalOutput(master, at, setting.channel, setting.on, &abort, &word);
    std::snprintf(text, sizeof text, "OUT%d %s (digital outputs %s)", setting.channel, setting.on ? "on" : "off",
                  Hex(word, 4).c_str());
    values["output"] = setting.channel;
    values["on"] = setting.on;
    values["outputs"] = word;
    break;
  }
  case CardSetting::Kind::AnalogOutput:
    // The channel is zero-based in the call and one-based in the output: channel 0 is DA1.
    rc = WriteAnalogOutput(master, at, setting.volts, setting.channel, &abort);
    std::snprintf(text, sizeof text, "DA%d %.3f V (code %s)", setting.channel + 1, setting.volts,
                  Hex(DaVoltsToCode(setting.volts).value_or(0), 4).c_str());
    values["channel"] = setting.channel + 1;
    values["volts"] = setting.volts;
    break;
  case CardSetting::Kind::Pwm:
    rc = WritePwmFrequency(master, at, setting.hertz, setting.channel, &abort);
    // The duty is written only after the frequency was accepted, and as a fraction: 25 % goes in
    // as 0.25. When the frequency is refused, the duty is not written.
    if (rc == 0) rc = WritePwmDuty(master, at, setting.percent / 100.0, setting.channel, &abort);
    std::snprintf(text, sizeof text, "PWM%d %.3f Hz, duty %.2f %%", setting.channel + 1, setting.hertz,
                  setting.percent);
    values["channel"] = setting.channel + 1;
    values["hz"] = setting.hertz;
    values["percent"] = setting.percent;
    break;
  case CardSetting::Kind::ClearCounters:
    // Clearing the counters adds no values, so values stays an empty object.
    rc = ClearCounters(master, at, &abort);
    std::snprintf(text, sizeof text, "counter clear (0x0000, then 0xFFFF)");
    break;
  case CardSetting::Kind::SettingsBit:
    rc = SetIoSettingsBit(master, at, setting.family, setting.channel, setting.on ? 1 : 0, &abort);
    std::snprintf(text, sizeof text, "setting %s = %d", setting.name.c_str(), setting.on ? 1 : 0);
    values["setting"] = setting.name;
    values["value"] = setting.on ? 1 : 0;
    break;
  }
  // A refusal throws before anything is printed; the session's destructor still runs while the
  // failure unwinds.
  if (rc != 0) throw WriteFailure(what, position, rc, abort);
  // Printed only after the write succeeded, so written is always true in the output.
  Emit(options,
       Json{{"adapter", bus.AdapterName()}, {"position", position}, {"set", what}, {"values", values},
            {"text", text}, {"written", true}},
       PrintSet);
  return 0;
}
