// The AD stability table and the AD clock formulas as the pages show them.
#include <atomic>
#include <deque>

#include <gtest/gtest.h>

#include "panels/AdStability.h"
#include "panels/AdcClock.h"

namespace {

AdRun Samples(std::initializer_list<std::optional<uint16_t>> samples) { return AdRun{samples}; }

TEST(AdStability, StatisticsOfTheSamplesAtFiveVolts) {
  const std::vector<std::string> cells = AdRunCells(Samples({2048, 2048, 2050, 2046}), 5.0);
  const std::vector<std::string> expected = {
      "2048(5.000V)", "2048(5.000V)", "2050(5.005V)", "2046(4.995V)",
      "2048.00(5.000V)", "2048.00(5.000V)", "0.00(0.000V)", "2050(5.005V)", "2046(4.995V)",
  };
  EXPECT_EQ(cells, expected);
  // Codes below 1000 keep the "%4d" padding.
  EXPECT_EQ(AdRunCells(Samples({7}), 0.0).front(), "   7(0.017V)");
}

TEST(AdStability, SlotsLeftUnreadByAStopAreEmptyAndOutOfTheStatistics) {
  const std::vector<std::string> cells = AdRunCells(Samples({2050, std::nullopt, 2046, std::nullopt}), 5.0);
  EXPECT_EQ(cells[1], "");
  EXPECT_EQ(cells[3], "");
  EXPECT_EQ(cells[4], "2048.00(5.000V)"); // the mean of the two read
  EXPECT_EQ(cells[7], "2050(5.005V)");
  EXPECT_EQ(cells[8], "2046(4.995V)");
  // Nothing read at all: the input value only, no average of nothing.
  const std::vector<std::string> none = AdRunCells(Samples({std::nullopt, std::nullopt}), 1.0);
  const std::vector<std::string> expected = {"", "", "", "409.60(1.000V)", "", "", ""};
  EXPECT_EQ(none, expected);
}

TEST(AdStability, RunReadsEachSlotUntilItSucceedsAndStopsWhenAsked) {
  std::deque<std::optional<uint16_t>> answers = {std::nullopt, 100, std::nullopt, std::nullopt, 200, 300};
  std::atomic<bool> stop{false};
  int reads = 0;
  const AdReadOnce read = [&]() -> std::optional<uint16_t> {
    ++reads;
    auto a = answers.front();
    answers.pop_front();
    if (answers.empty()) stop = true; // the user pressed "停止" during the last read
    return a;
  };
  const AdRun run = RunAdStability(read, 5, stop);
  ASSERT_EQ(run.samples.size(), 5u);
  EXPECT_EQ(run.samples[0], 100);
  EXPECT_EQ(run.samples[1], 200);
  EXPECT_EQ(run.samples[2], 300); // the read in progress still lands
  EXPECT_EQ(run.samples[3], std::nullopt);
  EXPECT_EQ(run.samples[4], std::nullopt);
  EXPECT_EQ(reads, 6);
}

TEST(AdStability, RunColumnsAndSampleRows) {
  AdStabilityTable table;
  ASSERT_TRUE(table.ResizeSampleRows(20));
  EXPECT_EQ(table.RowLabel(0), "1：");
  EXPECT_EQ(table.RowLabel(19), "20：");
  EXPECT_EQ(table.RowLabel(20), "平均值：");
  EXPECT_EQ(table.RowLabel(24), "最小值：");

  AdRun run;
  for (uint16_t i = 0; i < 20; ++i) run.samples.push_back(uint16_t(2000 + i));
  for (int n = 1; n <= 3; ++n) table.AddRun(run, 5.0);
  EXPECT_EQ(table.RunCount(), 3);
  EXPECT_EQ(AdStabilityTable::RunHeading(3), "第3次");

  // 20 -> 5 rows: the statistics move up with their labels, the runs keep their cells.
  ASSERT_TRUE(table.ResizeSampleRows(5));
  EXPECT_EQ(table.RowCount(), 10);
  EXPECT_EQ(table.RowLabel(5), "平均值：");
  EXPECT_EQ(table.Cell(2, 4), "2004(4.893V)");
  EXPECT_EQ(table.Cell(2, 5), "2009.50(4.906V)");
  EXPECT_EQ(table.Cell(2, 8), "2019(4.929V)"); // the maximum of all 20 samples read
  EXPECT_EQ(table.Cell(2, 9), "2000(4.883V)"); // the minimum, the first sample
  // Growing again leaves the new rows empty in the old runs.
  ASSERT_TRUE(table.ResizeSampleRows(6));
  EXPECT_EQ(table.Cell(1, 5), "");
  EXPECT_EQ(table.Cell(1, 6), "2009.50(4.906V)");

  // Counts that change nothing.
  for (const char *text : {"0", "-3", "abc", "", "6", "6x"})
    EXPECT_FALSE(table.ResizeSampleRows(ParseReadCount(text))) << text;
  EXPECT_EQ(ParseReadCount(" 12 "), 12);
  EXPECT_EQ(ParseReadCount("99999999999"), 0);

  table.ClearRuns();
  EXPECT_EQ(table.RunCount(), 0);
  table.AddRun(run, 5.0);
  EXPECT_EQ(table.RunCount(), 1); // heading 第1次 again
  // A run of 20 slots in a table of 6 rows (the count changed while it ran) shows its
  // first 6 samples; the statistics are those of all 20.
  EXPECT_EQ(table.Cell(1, 5), "2005(4.895V)");
  EXPECT_EQ(table.Cell(1, 6), "2009.50(4.906V)");
}

TEST(AdcClock, RangeChecksStopAtTheFirstFailure) {
  struct Case {
    int32_t m, n, p;
    const char *message; // null: accepted
  };
  const Case cases[] = {
      {5, 80, 5, nullptr},
      {5, 81, 5, "PLL2时钟频率超过80M"},
      {3, 20, 2, "PLL2时钟频率超过80M"},
      {0, 80, 5, "PLLM设置值超出范围(1 ~ 63)"},
      {64, 80, 5, "PLLM设置值超出范围(1 ~ 63)"},
      {5, 513, 5, "PLLN设置值超出范围(4 ~ 512)"},
      {5, 3, 5, "PLLN设置值超出范围(4 ~ 512)"},
      {5, 80, 129, "PLLP设置值超出范围(1 ~ 128)"},
      {5, 80, 0, "PLLP设置值超出范围(1 ~ 128)"},
      {0, 0, 0, "PLLM设置值超出范围(1 ~ 63)"},
  };
  for (const Case &c : cases) {
    const char *got = CheckPll2(c.m, c.n, c.p);
    EXPECT_STREQ(got ? got : "", c.message ? c.message : "") << c.m << " " << c.n << " " << c.p;
  }
}

TEST(AdcClock, ClockTextsNeverShowAnUndefinedNumber) {
  EXPECT_EQ(MhzText(Pll2Clock(5, 80, 5)), "80.000 M");
  EXPECT_EQ(MhzText(Pll2Clock(3, 20, 2)), "83.333 M");
  EXPECT_EQ(MhzText(Pll2Clock(0, 80, 5)), "0 M");
  EXPECT_EQ(MhzText(Pll2Clock(5, 80, 0)), "0 M");
  EXPECT_EQ(MhzText(ChannelSampleRate(25.0, 1, 1)), "0.022 M");
  EXPECT_EQ(MhzText(ChannelSampleRate(25.0, 0, 1)), "0 M");
  EXPECT_EQ(MhzText(ChannelSampleRate(std::nullopt, 4, 8)), "0 M");
  EXPECT_EQ(MhzText(std::numeric_limits<double>::infinity()), "0 M");
}

TEST(AdcClock, ListTablesBothWays) {
  EXPECT_EQ(PrescalerFromIndex(3), 6u);
  EXPECT_EQ(PrescalerFromIndex(12), 4u);
  EXPECT_EQ(PrescalerFromIndex(-1), 4u);
  EXPECT_EQ(SampleTimeCodeFromIndex(7), 810u);
  EXPECT_EQ(SampleTimeCodeFromIndex(8), 8u);
  EXPECT_EQ(PrescalerIndex(256), 11);
  EXPECT_EQ(PrescalerIndex(3), 2);
  EXPECT_EQ(PrescalerIndex(512), 2);
  EXPECT_EQ(SampleTimeIndex(387), 6);
  EXPECT_EQ(SampleTimeIndex(9), 2);
}

TEST(AdcClock, FormFollowsTheHandlers) {
  AdcClockForm form;
  // The card reported divider 3: the list shows "4" but 3 stays in use.
  form.prescaler = 3;
  EXPECT_EQ(PrescalerIndex(form.prescaler), 2);
  form.SelectSampleTime(0);
  form.SelectSource(0, 0, 0, 0);
  EXPECT_EQ(form.RateText(), MhzText(25.0 / 3 / 9 / 128));
  // PLL2 with M = 0: no clock, and no undefined rate either.
  form.SelectSource(1, 0, 80, 5);
  EXPECT_EQ(form.AdclkText(), "0 M");
  EXPECT_EQ(form.RateText(), "0 M");
  form.Compute(5, 80, 5);
  EXPECT_EQ(form.AdclkText(), "80.000 M");
  EXPECT_EQ(form.RateText(), MhzText(80.0 / 3 / 9 / 128));
  // With the fixed clock, computing shows ADCLK but keeps the rate on 25 MHz.
  form.SelectSource(0, 0, 0, 0);
  form.Compute(5, 40, 5);
  EXPECT_EQ(form.AdclkText(), "40.000 M");
  EXPECT_EQ(form.RateText(), MhzText(25.0 / 3 / 9 / 128));
}

} // namespace
