/*
 * Runs the AD stability test and builds its table. RunAdStability fills a run's slots by repeated
 * reads. AdRunStatistics and AdRunCells turn a run into a column of text. AdStabilityTable keeps
 * those columns at the current number of sample rows.
 */
#include "panels/AdStability.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "panels/CardConversions.h"
#include "panels/CardLink.h"
#include "panels/CardObjects.h"

namespace {

constexpr double kCodesPerVolt = 409.6;

template <typename... Args> std::string Format(const char *format, Args... args) {
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

} // namespace

AdRun RunAdStability(const AdReadOnce &read, int count, const std::atomic<bool> &stop) {
  AdRun run;
  if (count <= 0) return run;
  run.samples.resize(size_t(count));
  // A read that keeps failing keeps this loop spinning until stop is set, so a slot stays empty
  // only once stopped.
  for (std::optional<uint16_t> &slot : run.samples) {
    while (!slot && !stop.load(std::memory_order_relaxed)) slot = read();
  }
  return run;
}

AdRun RunAdStability(CardLink &card, int channel, int count, const std::atomic<bool> &stop) {
  // Any channel other than 1 reads AD1, and the value read is cut to 16 bits below.
  const CardObject &input = channel == 1 ? OBJ_AD2 : OBJ_AD1;
  return RunAdStability(
      [&]() -> std::optional<uint16_t> {
        const std::optional<uint32_t> code = card.Read(input.index, input.subindex, input.readSize);
        if (!code) return std::nullopt;
        return uint16_t(*code);
      },
      count, stop);
}

std::optional<AdStatistics> AdRunStatistics(const AdRun &run) {
  AdStatistics s;
  // The sum is 64-bit so many large codes cannot overflow it, and min starts at 65535 so the first
  // code read replaces it.
  uint64_t sum = 0;
  s.max = 0;
  s.min = std::numeric_limits<uint16_t>::max();
  for (const std::optional<uint16_t> &code : run.samples) {
    if (!code) continue;
    sum += *code;
    if (*code > s.max) s.max = *code;
    if (*code < s.min) s.min = *code;
    ++s.count;
  }
  // Unread slots are skipped, so a run stopped before its first read gives no statistics.
  if (s.count == 0) return std::nullopt;
  s.mean = double(sum) / s.count;
  return s;
}

std::vector<std::string> AdRunCells(const AdRun &run, double expectedVolts) {
  std::vector<std::string> cells;
  cells.reserve(run.samples.size() + kAdStatisticsRows);
  for (const std::optional<uint16_t> &code : run.samples)
    cells.push_back(code ? Format("%4d(%0.03fV)", int(*code), AdCodeToVolts(*code)) : std::string());
  const std::optional<AdStatistics> s = AdRunStatistics(run);
  // The input value in codes and volts: 2.5 V gives 1024.00 codes.
  const std::string input = Format("%0.02f(%0.03fV)", expectedVolts * kCodesPerVolt, expectedVolts);
  if (!s) {
    cells.insert(cells.end(), {std::string(), input, std::string(), std::string(), std::string()});
    return cells;
  }
  const double meanVolts = s->mean / kCodesPerVolt;
  // A mean of 1030 codes (2.515 V) against 2.5 V gives a difference of about 0.015 V, shown as
  // 6.00 codes.
  const double diffVolts = meanVolts - expectedVolts;
  cells.push_back(Format("%0.02f(%0.03fV)", s->mean, meanVolts));
  cells.push_back(input);
  cells.push_back(Format("%0.02f(%0.03fV)", diffVolts * kCodesPerVolt, diffVolts));
  cells.push_back(Format("%d(%0.03fV)", int(s->max), s->max / kCodesPerVolt));
  cells.push_back(Format("%d(%0.03fV)", int(s->min), s->min / kCodesPerVolt));
  return cells;
}

int ParseReadCount(std::string_view text) {
  size_t i = 0;
  const auto blank = [&](size_t at) { return at < text.size() && (text[at] == ' ' || text[at] == '\t'); };
  while (blank(i)) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digitsStart = i;
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    // A value above INT_MAX gives 0 rather than wrapping, and checking at each digit keeps value
    // far inside int64_t.
    if (value > std::numeric_limits<int>::max()) return 0;
  }
  if (i == digitsStart) return 0;
  while (blank(i)) ++i;
  if (i != text.size()) return 0;
  // " +12 " gives 12 and "-3" gives -3, while "12a", "" and "+" give 0.
  return int(negative ? -value : value);
}

bool AdStabilityTable::ResizeSampleRows(int n) {
  if (n <= 0 || n == sampleRows_) return false;
  // Cells are cut or added at sampleRows_, where the statistics start, so those five stay last:
  // going from 10 to 8 drops cells 8 and 9.
  for (std::vector<std::string> &cells : runs_) {
    if (n < sampleRows_)
      cells.erase(cells.begin() + n, cells.begin() + sampleRows_);
    else
      cells.insert(cells.begin() + sampleRows_, size_t(n - sampleRows_), std::string());
  }
  sampleRows_ = n;
  return true;
}

void AdStabilityTable::AddRun(const AdRun &run, double expectedVolts) {
  AdRun fitted = run;
  // This cuts extra slots or pads with unread ones, which show as empty cells.
  fitted.samples.resize(size_t(sampleRows_));
  // The statistics are those of every sample read, also of slots that no longer fit.
  std::vector<std::string> cells = AdRunCells(run, expectedVolts);
  std::vector<std::string> column = AdRunCells(fitted, expectedVolts);
  // The fitted column's last five cells take the whole run's statistics: a 12-sample run in 10
  // rows shows 10 samples and statistics over 12.
  std::copy(cells.end() - kAdStatisticsRows, cells.end(), column.end() - kAdStatisticsRows);
  runs_.push_back(std::move(column));
}

std::string AdStabilityTable::RowLabel(int row) const {
  if (row < 0 || row >= RowCount()) return {};
  if (row < sampleRows_) return Format("%d：", row + 1);
  return kAdStatisticsLabels[row - sampleRows_];
}

std::string AdStabilityTable::RunHeading(int run) { return Format("第%d次", run); }

std::string AdStabilityTable::Cell(int run, int row) const {
  if (run < 1 || run > RunCount() || row < 0 || row >= RowCount()) return {};
  // Runs are numbered from 1 in the table and from 0 in runs_.
  return runs_[size_t(run - 1)][size_t(row)];
}
