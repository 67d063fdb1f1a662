#include "app/DeviceInfoRoutine.h"

#include <algorithm>

#include "app/CardPollWorker.h"
#include "master/RequestInterface.h"
#include "panels/CardObjects.h"
#include "panels/CardTexts.h"
#include "platform/AnsiText.h"
#include "platform/PrintableText.h"

namespace {

constexpr uint32_t kIdentityWaitMs = 5000;

std::u16string FromAscii(const std::string &text) { return std::u16string(text.begin(), text.end()); }

// A version text as the card sends it: the bytes read, up to a terminating zero if the
// card pads with zeros; control characters shown as '?'.
std::u16string VersionText(const uint8_t *bytes, uint32_t count) {
  const uint8_t *end = std::find(bytes, bytes + count, uint8_t(0));
  return platform::PrintableText(platform::TextFromAnsi(bytes, size_t(end - bytes)));
}

bool Upload(BusMaster &master, uint16_t position, const CardObject &object, uint8_t *buffer, uint32_t capacity,
            uint32_t &read) {
  uint32_t abortCode = 0;
  read = 0;
  return SdoUpload(master, position, object.index, object.subindex, buffer, capacity, read, abortCode) == 0;
}

// An answer of fewer than four bytes replaces only the low bytes of the value held, as
// the poll worker's reads do.
uint32_t Merged(uint32_t held, const uint8_t *bytes, uint32_t read) {
  for (uint32_t i = 0; i < read && i < 4; ++i) held = (held & ~(0xFFu << (8 * i))) | (uint32_t(bytes[i]) << (8 * i));
  return held;
}

} // namespace

int DeviceInfoRoutine(CKDXThread &worker, MainWindowShared &window, DeviceInfo &info, DeviceInfoView &view) {
  BusMaster *master = window.master.load();
  const int32_t selected = window.selectedSlave.load();
  if (!master || selected < 0 || uint32_t(selected) >= SlaveCountOf(*master)) {
    view.ShowMessage(kTextNoSlave);
    return 0;
  }
  const auto position = uint16_t(selected);
  // A scan cut short by a lost frame is done again: the card answers once it is read.
  WaitForSlaveIdentity(*master, position, kIdentityWaitMs);
  uint8_t text[kVersionTextMax] = {};
  uint32_t read = 0;
  if (!Upload(*master, position, OBJ_HARDWARE_VERSION, text, sizeof text, read)) {
    view.ShowMessage(kTextInfoFailed);
    return 0;
  }
  view.ShowInfoText(kIdHardwareVersion, VersionText(text, read));
  // A stop (another card was chosen, or the window closes) ends the pass between reads.
  if (worker.Quit()) return 0;
  if (Upload(*master, position, OBJ_SOFTWARE_VERSION, text, sizeof text, read))
    view.ShowInfoText(kIdSoftwareVersion, VersionText(text, read));
  if (worker.Quit()) return 0;

  uint8_t word[4] = {};
  if (Upload(*master, position, OBJ_PRODUCTION_DATE, word, sizeof word, read)) {
    info.dateValue = Merged(info.dateValue, word, read);
    view.ShowInfoText(kIdProductionDate, FromAscii(ProductionDateText(info.dateValue)));
  }
  if (worker.Quit()) return 0;
  if (Upload(*master, position, OBJ_SERIAL_NUMBER_HIGH, word, sizeof word, read))
    info.serialFirst = Merged(info.serialFirst, word, read);
  if (worker.Quit()) return 0;
  if (Upload(*master, position, OBJ_SERIAL_NUMBER_LOW, word, sizeof word, read)) {
    info.serialSecond = Merged(info.serialSecond, word, read);
    view.ShowInfoText(kIdSerialNumber, FromAscii(SerialNumberText(info.serialFirst, info.serialSecond)));
  }
  return 0;
}
