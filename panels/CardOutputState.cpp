/*
 * Reads and restores a card's output state one object at a time through CardLink, finding channel
 * 2's objects at the index after channel 1's. ReadCardOutputState stops at the first failed read
 * and names it, while RestoreCardOutputState writes every part and lists the ones that failed.
 */
#include "panels/CardOutputState.h"

#include <cstdio>
#include <type_traits>

#include "panels/CardLink.h"
#include "panels/CardObjects.h"

namespace {

// OBJ_DA1 at 0x2310 with channel 1 gives 0x2311, the index of OBJ_DA2; subindex and sizes are
// kept.
CardObject Channel(const CardObject &first, size_t channel) {
  CardObject object = first;
  object.index = uint16_t(first.index + channel);
  return object;
}

std::string Name(const CardObject &object) {
  char text[16];
  // E.g. index 0x2320 with subindex 0 gives "0x2320:00".
  std::snprintf(text, sizeof text, "0x%04X:%02X", unsigned(object.index), unsigned(object.subindex));
  return text;
}

} // namespace

std::optional<CardOutputState> ReadCardOutputState(CardLink &card, std::string &error) {
  CardOutputState state;
  bool ok = true;
  const auto read = [&](const CardObject &object, auto &into) {
    // After one failure every later read is skipped, so error names the first object that failed.
    if (!ok) return;
    const std::optional<uint32_t> value = card.Read(object.index, object.subindex, object.readSize);
    if (!value) {
      error = Name(object) + " could not be read";
      ok = false;
      return;
    }
    // The read value is narrowed to the field's type, so a 16-bit field keeps the low two bytes.
    into = static_cast<std::remove_reference_t<decltype(into)>>(*value);
  };
  read(OBJ_DIGITAL_OUTPUTS, state.outputs);
  for (size_t c = 0; c < 2; ++c) {
    read(Channel(OBJ_DA1, c), state.daCodes[c]);
    read(Channel(OBJ_PWM1_FREQUENCY, c), state.pwmFrequency[c]);
    read(Channel(OBJ_PWM1_DUTY, c), state.pwmDuty[c]);
  }
  read(OBJ_IO_SETTINGS, state.settings);
  if (!ok) return std::nullopt;
  return state;
}

std::string RestoreCardOutputState(CardLink &card, const CardOutputState &state) {
  std::string failed;
  const auto write = [&](const CardObject &object, uint32_t value) {
    if (card.Write(object.index, object.subindex, value, object.writeSize) != 0)
      failed += (failed.empty() ? "" : ", ") + Name(object);
  };
  write(OBJ_IO_SETTINGS, state.settings);
  write(OBJ_DIGITAL_OUTPUTS, state.outputs);
  for (size_t c = 0; c < 2; ++c) {
    write(Channel(OBJ_DA1, c), state.daCodes[c]);
    write(Channel(OBJ_PWM1_FREQUENCY, c), state.pwmFrequency[c]);
    write(Channel(OBJ_PWM1_DUTY, c), state.pwmDuty[c]);
  }
  // E.g. two failed writes give "0x2300:00, 0x2310:00 not written back".
  return failed.empty() ? std::string() : failed + " not written back";
}
