/*
 * Works out the ADC clock and the per-channel sample rate, and keeps the form's settings in step
 * with the card. ReadFromCard loads the fields. SelectSource and Compute take the typed PLL values
 * and recompute adcClockMhz. WriteToCard checks them, then writes every object with the apply key
 * last.
 */
#include "panels/AdcClock.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <type_traits>

#include "panels/CardLink.h"
#include "panels/CardObjects.h"

namespace {

constexpr int kFallbackIndex = 2;

// An out-of-range index falls back to entry 2, and IndexOf maps an unknown value to index 2, so
// each table needs at least three entries.
template <size_t N> uint32_t FromIndex(const uint32_t (&table)[N], int index) {
  return index >= 0 && size_t(index) < N ? table[index] : table[kFallbackIndex];
}

template <size_t N> int IndexOf(const uint32_t (&table)[N], uint32_t value) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == value) return int(i);
  return kFallbackIndex;
}

} // namespace

std::optional<double> Pll2Clock(int32_t m, int32_t n, int32_t p) {
  if (m == 0 || p == 0) return std::nullopt;
  // With m 25, n 160 and p 2: 25 / 25 * 160 / 2 = 80.0.
  return 25.0 / m * n / p;
}

std::optional<double> ChannelSampleRate(std::optional<double> adcClockMhz, uint32_t prescaler,
                                        uint32_t sampleTimeCode) {
  if (!adcClockMhz || prescaler == 0) return std::nullopt;
  // A clock of 80.0 with prescaler 2 and code 0 gives 80 / 2 / 8 / 128 = 0.039.
  return *adcClockMhz / prescaler / (sampleTimeCode + 0.5 + 7.5) / 128;
}

std::string MhzText(std::optional<double> mhz) {
  // A missing clock, as from m or p of 0, shows as "0 M".
  if (!mhz || !std::isfinite(*mhz)) return "0 M";
  char text[48];
  std::snprintf(text, sizeof text, "%0.03f M", *mhz);
  return text;
}

uint32_t PrescalerFromIndex(int index) { return FromIndex(kAdcPrescalers, index); }
uint32_t SampleTimeCodeFromIndex(int index) { return FromIndex(kAdcSampleTimeCodes, index); }
int PrescalerIndex(uint32_t prescaler) { return IndexOf(kAdcPrescalers, prescaler); }
int SampleTimeIndex(uint32_t code) { return IndexOf(kAdcSampleTimeCodes, code); }

const char *CheckPll2(int32_t m, int32_t n, int32_t p) {
  if (m < 1 || m > 63) return "PLLM设置值超出范围(1 ~ 63)";
  if (n < 4 || n > 512) return "PLLN设置值超出范围(4 ~ 512)";
  if (p < 1 || p > 128) return "PLLP设置值超出范围(1 ~ 128)";
  // The range checks above make m and p nonzero, so the clock is there to read, and exactly 80.0
  // passes.
  if (*Pll2Clock(m, n, p) > 80.0) return "PLL2时钟频率超过80M";
  return nullptr;
}

void AdcClockForm::ReadFromCard(CardLink &card) {
  const auto read = [&](const CardObject &o, auto &field) {
    if (const std::optional<uint32_t> v = card.Read(o.index, o.subindex, o.readSize))
      field = static_cast<std::remove_reference_t<decltype(field)>>(*v);
  };
  read(OBJ_ADC_PLLM, pllM);
  read(OBJ_ADC_PLLN, pllN);
  read(OBJ_ADC_PLLP, pllP);
  read(OBJ_ADC_SAMPLE_TIME, sampleTimeCode);
  read(OBJ_ADC_PRESCALER, prescaler);
  read(OBJ_ADC_CLOCK_SOURCE, clockSource);
  // Fields whose read fails keep their previous values, and any nonzero source means PLL2.
  adcClockMhz = clockSource ? Pll2Clock(pllM, pllN, pllP) : std::optional<double>(kFixedClockMhz);
}

void AdcClockForm::TakeEdits(int32_t m, int32_t n, int32_t p) {
  pllM = m;
  pllN = n;
  pllP = p;
}

void AdcClockForm::SelectSource(int index, int32_t m, int32_t n, int32_t p) {
  clockSource = uint32_t(index);
  if (clockSource) {
    TakeEdits(m, n, p);
    adcClockMhz = Pll2Clock(pllM, pllN, pllP);
  } else {
    adcClockMhz = kFixedClockMhz;
  }
}

void AdcClockForm::Compute(int32_t m, int32_t n, int32_t p) {
  TakeEdits(m, n, p);
  if (clockSource) adcClockMhz = Pll2Clock(pllM, pllN, pllP);
}

const char *AdcClockForm::WriteToCard(CardLink &card, int32_t m, int32_t n, int32_t p) {
  // With the fixed source the arguments are ignored, and the stored PLL values are written
  // unchecked.
  if (clockSource) {
    TakeEdits(m, n, p);
    // A refused setting returns before anything is written, though the edits are already kept in
    // the fields.
    if (const char *refusal = CheckPll2(pllM, pllN, pllP)) return refusal;
  }
  bool failed = false;
  // Every object is written even after one fails, and the apply key goes last.
  const auto write = [&](const CardObject &o, uint32_t value) {
    if (card.Write(o.index, o.subindex, value, o.writeSize) != 0) failed = true;
  };
  write(OBJ_ADC_PLLM, uint32_t(pllM));
  write(OBJ_ADC_PLLN, uint32_t(pllN));
  write(OBJ_ADC_PLLP, uint32_t(pllP));
  write(OBJ_ADC_SAMPLE_TIME, sampleTimeCode);
  write(OBJ_ADC_PRESCALER, prescaler);
  write(OBJ_ADC_CLOCK_SOURCE, clockSource);
  write(OBJ_ADC_CLOCK_APPLY, kAdcClockApplyKey);
  return failed ? kAdcClockWriteFailed : nullptr;
}
