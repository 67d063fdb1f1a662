// Brings one slave to its requested state (PREOP) from INIT: clears its FMMUs, sync
// managers and clock activation, programs the two mailbox sync managers, then asks for
// PREOP through the state change machine.
#pragma once
#include <cstdint>

struct BusSlave;
struct ConfigMachine;
struct Datagram;
struct StateChangeMachine;

using ConfigState = void (*)(ConfigMachine &);

struct ConfigMachine {
  Datagram *datagram = nullptr;
  StateChangeMachine *stateChange = nullptr;
  BusSlave *slave = nullptr;
  ConfigState state = nullptr;
  int32_t retries = 0;
  uint8_t stampNext = 0;
  uint32_t startTime = 0;
};

inline constexpr uint32_t kMailboxSetLimitMs = 1000;

void StartConfiguration(ConfigMachine &machine, BusSlave &slave);

// States.
void ConfigBegin(ConfigMachine &m);
void ConfigToInit(ConfigMachine &m);
void ConfigFmmusCleared(ConfigMachine &m);
void ConfigSmsCleared(ConfigMachine &m);
void ConfigDcReset(ConfigMachine &m);
void ConfigMailboxSet(ConfigMachine &m);
void ConfigToPreop(ConfigMachine &m);
void ConfigEnd(ConfigMachine &m);
void ConfigError(ConfigMachine &m);

inline bool ConfigEnded(const ConfigMachine &m) { return m.state == ConfigEnd || m.state == ConfigError; }
