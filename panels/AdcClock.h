// The AD clock dialog's logic: the PLL2 and sampling-rate formulas, the list tables,
// the range checks, and reading and writing the card's AD clock objects. A divisor of 0
// in a formula gives no clock, shown as "0 M", never an infinite or undefined number.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

class CardLink;

// 25 MHz / M x N / P; nothing when M or P is 0.
std::optional<double> Pll2Clock(int32_t m, int32_t n, int32_t p);
// The sampling frequency of one channel in MHz: clock / prescaler / (sample time code
// + 0.5 + 7.5) / 128; nothing without a clock or with a prescaler of 0.
std::optional<double> ChannelSampleRate(std::optional<double> adcClockMhz, uint32_t prescaler,
                                        uint32_t sampleTimeCode);
// "%0.03f M", or "0 M" for no clock.
std::string MhzText(std::optional<double> mhz);

// The lists' items, and the values behind them.
inline constexpr const char *kClockSourceItems[] = {"CKPER=25M", "PLL2"};
inline constexpr const char *kPrescalerItems[] = {"1", "2", "4", "6", "8", "10", "12", "16", "32", "64", "128", "256"};
inline constexpr const char *kSampleTimeItems[] = {"1.5", "2.5", "8.5", "16.5", "32.5", "64.5", "387.5", "810.5"};
// A list index outside the table gives the value at index 2.
uint32_t PrescalerFromIndex(int index);
uint32_t SampleTimeCodeFromIndex(int index);
// The index showing a card value; index 2 when the value is not in the table.
int PrescalerIndex(uint32_t prescaler);
int SampleTimeIndex(uint32_t code);

// Why the PLL2 settings cannot be written (the first failing check), or nothing.
const char *CheckPll2(int32_t m, int32_t n, int32_t p);

inline constexpr double kFixedClockMhz = 25.0;
inline constexpr const char *kAdcClockWriteFailed = "设置失败！";

// The dialog's fields and what its handlers do to them. The window passes in the
// numbers of its edits and list selections and shows the texts.
struct AdcClockForm {
  int32_t pllM = 0, pllN = 0, pllP = 0;
  uint32_t clockSource = 0; // 0: fixed 25 MHz, else PLL2
  // The values the lists fall back to, until the card's are read.
  uint32_t sampleTimeCode = 8;
  uint32_t prescaler = 4;
  std::optional<double> adcClockMhz = kFixedClockMhz;

  // Reads the card's settings, each in turn; a failed read leaves its field as it was.
  void ReadFromCard(CardLink &card);
  void SelectSource(int index, int32_t m, int32_t n, int32_t p);
  void SelectPrescaler(int index) { prescaler = PrescalerFromIndex(index); }
  void SelectSampleTime(int index) { sampleTimeCode = SampleTimeCodeFromIndex(index); }
  // The "计算ADCLK" button: takes the edits, and with PLL2 uses their clock.
  void Compute(int32_t m, int32_t n, int32_t p);
  // The "修改时钟" button. With PLL2 the edits are taken and checked first: the refusal
  // message is returned and nothing is written. Otherwise every object is written in
  // order and the apply key last, each whatever became of the one before (the card
  // keeps what it takes); when any of them failed, kAdcClockWriteFailed is returned.
  const char *WriteToCard(CardLink &card, int32_t m, int32_t n, int32_t p);

  int SourceIndex() const { return clockSource ? 1 : 0; }
  std::string AdclkText() const { return MhzText(Pll2Clock(pllM, pllN, pllP)); }
  std::string RateText() const { return MhzText(ChannelSampleRate(adcClockMhz, prescaler, sampleTimeCode)); }

private:
  void TakeEdits(int32_t m, int32_t n, int32_t p);
};
