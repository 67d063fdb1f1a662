// The commands of quarnctl. Each prints its result (text or JSON) and returns the exit
// code, or throws Failure; arguments arrive checked, so a command that opens the bus
// never does so for a command line it would refuse.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/quarnctl/CardSetting.h"
#include "cli/quarnctl/GlobalOptions.h"
#include "cli/quarnctl/ValueCodec.h"
#include "panels/RackPositions.h"
#include "panels/SelfTest.h"

// One object of one slave.
struct ObjectAddress {
  uint32_t position = 0;
  uint16_t index = 0;
  uint8_t subindex = 0;
};

int RunAdapters(const GlobalOptions &options);
int RunSlaves(const GlobalOptions &options);
// `dumpFile` empty: no dump.
int RunSii(const GlobalOptions &options, uint32_t position, const std::string &dumpFile);
int RunPdos(const GlobalOptions &options, uint32_t position);
// Without a type the bytes are shown in hex.
int RunUpload(const GlobalOptions &options, const ObjectAddress &object, std::optional<ValueType> type);
// `value` holds the bytes already encoded (and range-checked) for `type`.
int RunDownload(const GlobalOptions &options, const ObjectAddress &object, ValueType type,
                const std::string &valueText, const std::vector<uint8_t> &value);
int RunCard(const GlobalOptions &options, uint32_t position);
// `count` 0: until Ctrl-C.
int RunCardWatch(const GlobalOptions &options, uint32_t position, uint32_t intervalMs, uint32_t count);
int RunCardSet(const GlobalOptions &options, uint32_t position, const std::string &what, const CardSetting &setting);
// `write` empty: read `size` bytes.
int RunRegisters(const GlobalOptions &options, uint32_t position, uint16_t address, uint32_t size,
                 const std::vector<uint8_t> &write);
int RunErrors(const GlobalOptions &options, uint32_t seconds, bool clear);
struct SiiWriteOptions {
  std::string file;
  bool fixChecksum = false;
};
int RunSiiWrite(const GlobalOptions &options, uint32_t position, const SiiWriteOptions &write);
// The production self-test of the Quarn card at `position`; `logFile` empty: no log.
int RunTest(const GlobalOptions &options, uint32_t position, const SelfTestOptions &test, const std::string &logFile);
// The same test of every Quarn card among `positions`, all at once; other slaves are
// skipped.
int RunRackTest(const GlobalOptions &options, const RackPositions &positions, const SelfTestOptions &test,
                const std::string &logFile);
// The test's options from the command line: `only` a comma-separated list of check
// names (empty: all); throws a usage failure for an unknown name or a tolerance that is
// not above 0 V and at most 10 V.
SelfTestOptions SelfTestOptionsFrom(const std::string &only, double toleranceVolts);
