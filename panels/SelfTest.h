// The production self-test of one Quarn card with the loopback plug in (each output
// wired to its input, counter 1 and 2 driven by outputs 14 and 15, each analog output
// wired to its analog input): identity, digital loopback, counters, analog loopback and
// PWM, each with the values it measured. The card's outputs, analog outputs, PWM and
// settings are put back as they were, also when a check fails or the run is stopped;
// the counters, which cannot be set, are left cleared.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "panels/CardIdentity.h"
#include "panels/SelfTestReport.h"

struct BusMaster;

struct SelfTestOptions {
  // The checks to run besides identity (which always runs: it names the card and keeps
  // the test from writing to a slave that is not a Quarn card); empty: all.
  std::vector<SelfTestCheck> only;
  double toleranceVolts = 0.05;
  // Whole pulses per counter and mode; half a pulse more shows which edge was counted.
  uint32_t pulses = 10;
  // How long the card's inputs are given to follow its outputs before they are read.
  uint32_t digitalSettleMs = 2;
  uint32_t analogSettleMs = 20;
  unsigned adSamples = 4; // averaged per analog reading
  // A transfer the link lost is tried again, up to this many attempts in all, each once
  // the slave can serve transfers again (waited for up to slaveBackMs). Beyond that the
  // link is bad and the test stops.
  unsigned transferAttempts = 4;
  uint32_t slaveBackMs = 3000;
  // How long to wait for the scan to read the slave's identity (a lost frame may have
  // cut its scan short) before the link is called bad.
  uint32_t identityWaitMs = 10000;
  // Looked at between steps; when set, the run stops, restores the card and reports
  // itself interrupted. May be set from a signal handler.
  const std::atomic<bool> *stop = nullptr;
  // Told as each check begins, for showing progress.
  std::function<void(SelfTestCheck)> onCheck;
};

SelfTestReport RunSelfTest(BusMaster &master, uint16_t position, const SelfTestOptions &options = {});
