// The card's IO objects as the poll worker last read them, for the IO page to copy on
// its timer: each the raw value of the object's subindex 0. One instance for the whole
// program; every value is a single word, written by the worker and read by the page
// without a lock.
#pragma once
#include <atomic>
#include <cstdint>

struct IoSnapshot {
  std::atomic<uint16_t> value2000{0}; // digital inputs
  std::atomic<uint16_t> value2300{0}; // digital outputs
  std::atomic<uint16_t> value2010{0}; // AD1
  std::atomic<uint16_t> value2011{0}; // AD2
  std::atomic<uint16_t> value2310{0}; // DA1
  std::atomic<uint16_t> value2311{0}; // DA2
  std::atomic<uint32_t> value2320{0}; // PWM1 frequency
  std::atomic<uint32_t> value2321{0}; // PWM2 frequency
  std::atomic<uint16_t> value2330{0}; // PWM1 duty
  std::atomic<uint16_t> value2331{0}; // PWM2 duty
  std::atomic<uint32_t> value2030{0}; // counter 1
  std::atomic<uint32_t> value2031{0}; // counter 2
  std::atomic<uint32_t> value2020{0}; // encoder
};

IoSnapshot &TheIoSnapshot();
