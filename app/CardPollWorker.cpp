#include "app/CardPollWorker.h"

#include <atomic>

#include "app/IoSnapshot.h"
#include "master/BusMaster.h"
#include "master/RequestInterface.h"
#include "panels/CardObjects.h"
#include "platform/Clock.h"

namespace {

// Reads subindex 0 of `object` into `field`, which keeps its value when the read fails.
// A short answer replaces only the low bytes it brought, as a copy into the field would.
template <typename T> void ReadInto(BusMaster &master, uint16_t position, const CardObject &object, std::atomic<T> &field) {
  uint8_t bytes[sizeof(T)] = {};
  uint32_t read = 0, abortCode = 0;
  if (SdoUpload(master, position, object.index, object.subindex, bytes, sizeof(T), read, abortCode) != 0) return;
  T value = field.load();
  for (uint32_t i = 0; i < read && i < sizeof(T); ++i) {
    value = T(value & ~(T(0xFF) << (8 * i)));
    value = T(value | (T(bytes[i]) << (8 * i)));
  }
  field = value;
}

} // namespace

uint32_t SlaveCountOf(BusMaster &master) {
  platform::MutexGuard guard(*master.masterLock);
  return guard.Locked() ? master.slaveCount : 0;
}

void IoStatusPoll(CKDXThread &worker, BusMaster &master, uint16_t position) {
  IoSnapshot &s = TheIoSnapshot();
  struct Step {
    const CardObject &object;
    std::atomic<uint16_t> *word;
    std::atomic<uint32_t> *dword;
  };
  const Step steps[] = {
      {OBJ_DIGITAL_INPUTS, &s.value2000, nullptr}, {OBJ_DIGITAL_OUTPUTS, &s.value2300, nullptr},
      {OBJ_AD1, &s.value2010, nullptr},            {OBJ_AD2, &s.value2011, nullptr},
      {OBJ_DA1, &s.value2310, nullptr},            {OBJ_DA2, &s.value2311, nullptr},
      {OBJ_PWM1_FREQUENCY, nullptr, &s.value2320}, {OBJ_PWM2_FREQUENCY, nullptr, &s.value2321},
      {OBJ_PWM1_DUTY, &s.value2330, nullptr},      {OBJ_PWM2_DUTY, &s.value2331, nullptr},
      {OBJ_COUNTER1, nullptr, &s.value2030},       {OBJ_COUNTER2, nullptr, &s.value2031},
      {OBJ_ENCODER, nullptr, &s.value2020},
  };
  for (const Step &step : steps) {
    if (step.word) ReadInto(master, position, step.object, *step.word);
    else ReadInto(master, position, step.object, *step.dword);
    if (worker.Quit()) return;
  }
}

int CardPollWorker(CKDXThread &worker, MainWindowShared &window, const PollPasses &passes) {
  BusMaster *master = window.master.load();
  const int32_t selected = window.selectedSlave.load();
  if (!master || selected < 0 || uint32_t(selected) >= SlaveCountOf(*master)) return 0;
  while (!worker.Quit()) {
    // The selection may change while the worker runs; each pass reads the card selected now.
    const auto position = uint16_t(window.selectedSlave.load());
    const PollPass *pass = nullptr;
    // A production run tests every card; a read of the page shown would only slow it.
    const int32_t tab = window.exclusiveRun.load() ? -1 : window.currentTab.load();
    switch (tab) {
    case 0: pass = &passes.io; break;
    case 1: pass = &passes.serial; break;
    case 2: pass = &passes.modbus; break;
    default: break;
    }
    if (pass && *pass) {
      const uint32_t start = platform::TickCount();
      (*pass)(worker, *master, position);
      // Once transfers are fast, a pass that ends sooner waits out the rest of its
      // period rather than keep the bus and a core busy.
      const uint32_t took = platform::TickCount() - start;
      if (pass == &passes.io && took < kIoPassPeriodMs && !worker.Quit()) platform::SleepMs(kIoPassPeriodMs - took);
    } else {
      platform::SleepMs(1);
    }
  }
  return 0;
}
