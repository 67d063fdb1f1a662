/*
 * Turns the AL status code a slave reports into readable text for diagnostics. A static table
 * pairs each known code with a fixed string. AlStatusCodeText walks the table from the start until
 * it reaches the 0xFFFF sentinel row, so each lookup costs time in proportion to the table and
 * allocates nothing.
 */
#include "bus/AlStatusCodes.h"

namespace {
// One table row. The text points at a string literal that lives for the whole program, so callers
// never free it.
struct CodeText {
  uint16_t code;
  const char *text;
};
// Closed by 0xFFFF.
const CodeText kAlStatusCodes[] = {
  {0x0000, "No error"},
  {0x0001, "Unspecified error"},
  {0x0002, "No Memory"},
  {0x0011, "Invalid requested state change"},
  {0x0012, "Unknown requested state"},
  {0x0013, "Bootstrap not supported"},
  {0x0014, "No valid firmware"},
  {0x0015, "Invalid mailbox configuration"},
  {0x0016, "Invalid mailbox configuration"},
  {0x0017, "Invalid sync manager configuration"},
  {0x0018, "No valid inputs available"},
  {0x0019, "No valid outputs"},
  {0x001A, "Synchronization error"},
  {0x001B, "Sync manager watchdog"},
  {0x001C, "Invalid sync manager types"},
  {0x001D, "Invalid output configuration"},
  {0x001E, "Invalid input configuration"},
  {0x001F, "Invalid watchdog configuration"},
  {0x0020, "Slave needs cold start"},
  {0x0021, "Slave needs INIT"},
  {0x0022, "Slave needs PREOP"},
  {0x0023, "Slave needs SAFEOP"},
  {0x0024, "Invalid Input Mapping"},
  {0x0025, "Invalid Output Mapping"},
  {0x0026, "Inconsistent Settings"},
  {0x0027, "Freerun not supported"},
  {0x0028, "Synchronization not supported"},
  {0x0029, "Freerun needs 3 Buffer Mode"},
  {0x002A, "Background Watchdog"},
  {0x002B, "No Valid Inputs and Outputs"},
  {0x002C, "Fatal Sync Error"},
  {0x002D, "No Sync Error"},
  {0x0030, "Invalid DC SYNCH configuration"},
  {0x0031, "Invalid DC latch configuration"},
  {0x0032, "PLL error"},
  {0x0033, "DC Sync IO Error"},
  {0x0034, "DC Sync Timeout Error"},
  {0x0035, "DC Invalid Sync Cycle Time"},
  {0x0036, "DC Sync0 Cycle Time"},
  {0x0037, "DC Sync1 Cycle Time"},
  {0x0041, "MBX_AOE"},
  {0x0042, "MBX_EOE"},
  {0x0043, "MBX_COE"},
  {0x0044, "MBX_FOE"},
  {0x0045, "MBX_SOE"},
  {0x004F, "MBX_VOE"},
  {0x0050, "EEPROM No Access"},
  {0x0051, "EEPROM Error"},
  {0x0060, "Slave Restarted Locally"},
  {0xFFFF, nullptr},
};
} // namespace

const char *AlStatusCodeText(uint16_t code) {
  // The sentinel stops the walk before its own code is compared. Asking for 0xFFFF therefore
  // yields nullptr, like any unlisted code such as 0x002E, while 0x001B yields "Sync manager
  // watchdog".
  for (const CodeText *c = kAlStatusCodes; c->code != 0xFFFF; ++c)
    if (c->code == code) return c->text;
  return nullptr;
}
