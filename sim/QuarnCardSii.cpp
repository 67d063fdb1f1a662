/*
 * Builds the card's SII description. It starts from CoeCardSii's mailbox setup and replaces the
 * identity with the configured one. It then adds the string table, the general category, the
 * process-data sync manager lengths and one fixed receive PDO and one fixed transmit PDO.
 */
#include "sim/QuarnCardSii.h"

namespace sim {
namespace {

// CoE data types of the PDO entries.
constexpr uint8_t kInt32 = 4;
constexpr uint8_t kUnsigned16 = 6;

// String numbers (1-based) of the strings category below.
enum : uint8_t {
  // These numbers must follow the order of the strings assigned below, starting at 1.
  kVendorString = 1,
  kNameString,
  kOrderString,
  kOutputsString,
  kInputsString,
  kDigitalOutputsString,
  kDa1String,
  kDa2String,
  kDigitalInputsString,
  kAd1String,
  kAd2String,
  kEncoderString,
  kCounter1String,
  kCounter2String,
};

} // namespace

SiiDescription QuarnCardSii(const QuarnCardConfig &config) {
  SiiDescription d = CoeCardSii(config.coe);
  d.vendorId = config.vendorId;
  d.productCode = config.productCode;
  d.revision = config.revision;
  d.serial = config.serial;
  d.strings = {"Quarn", kQuarnCardName, "QC-1610", "Outputs", "Inputs", "Digital outputs", "DA1", "DA2",
               "Digital inputs", "AD1", "AD2", "Encoder", "Counter 1", "Counter 2"};
  // CoE with SDO transfers and readable PDO assignment; powered from its own supply.
  d.general = SiiGeneral{kVendorString, 0, kOrderString, kNameString, 0x0F, 0x05, 0x01, 0, sii::kGeneralBytes};
  // These lengths match the PDOs below: 3 × 16 bits make 6 bytes of outputs, and 3 × 16 + 3 × 32
  // bits make 18 bytes of inputs.
  d.syncManagers[2].length = 6;
  d.syncManagers[3].length = 18;
  d.rxPdos = {{0x1600,
               2,
               kOutputsString,
               {{0x2300, 0, kDigitalOutputsString, kUnsigned16, 16},
                {0x2310, 0, kDa1String, kUnsigned16, 16},
                {0x2311, 0, kDa2String, kUnsigned16, 16}},
               {}}};
  d.txPdos = {{0x1A00,
               3,
               kInputsString,
               {{0x2000, 0, kDigitalInputsString, kUnsigned16, 16},
                {0x2010, 0, kAd1String, kUnsigned16, 16},
                {0x2011, 0, kAd2String, kUnsigned16, 16},
                {0x2020, 0, kEncoderString, kInt32, 32},
                {0x2030, 0, kCounter1String, kInt32, 32},
                {0x2031, 0, kCounter2String, kInt32, 32}},
               {}}};
  return d;
}

} // namespace sim
