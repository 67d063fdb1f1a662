/*
 * Builds the main window's card list: it takes the slave count once, asks the master for each
 * position's info and skips a position whose query fails, so the list can have gaps. A slave whose
 * identity was not read gets a fixed label; others get their printable name, or "Slave ", then the
 * vendor and product ids.
 */
#include "app/CardList.h"

#include <cstdio>

#include "app/CardPollWorker.h"
#include "master/RequestInterface.h"
#include "platform/AnsiText.h"
#include "platform/PrintableText.h"

namespace {
// Widens each byte to one char16_t, so it only serves ASCII text such as digits and the id field.
std::u16string FromAscii(const char *text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }
} // namespace

std::vector<CardListEntry> ListCards(BusMaster &master) {
  std::vector<CardListEntry> entries;
  const uint32_t count = SlaveCountOf(master);
  for (uint32_t i = 0; i < count; ++i) {
    SlaveInfo info;
    if (GetSlaveInfo(master, uint16_t(i), info) != 0) continue; // gone since it was counted
    std::u16string text = u"(" + FromAscii(std::to_string(i).c_str()) + u") ";
    if (!info.identityRead) {
      // Its scan was cut short (the master scans it again): zeros are no identity.
      entries.push_back({text + u"Slave (identity not read)", int32_t(i)});
      continue;
    }
    char ids[48];
    // For example, vendor 2 and product 0x1A give "(VID:00000002, PID:0000001A)".
    std::snprintf(ids, sizeof ids, "(VID:%08X, PID:%08X)", info.vendorId, info.productCode);
    if (!info.name.empty())
      text += platform::PrintableText(platform::TextFromAnsi(info.name));
    else
      text += u"Slave ";
    text += FromAscii(ids);
    entries.push_back({std::move(text), int32_t(i)});
  }
  return entries;
}
