// The AD stability test: runs of repeated reads of one analog input, and the table the
// page shows them in, one column per run with every sample and five statistics rows.
// The page mirrors this table into its list; nothing here knows about windows.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CardLink;

// One run: a slot per sample asked for; a slot left unread because the run was stopped
// holds nothing.
struct AdRun {
  std::vector<std::optional<uint16_t>> samples;
};

// One read of the input: the code, or nothing when the read failed.
using AdReadOnce = std::function<std::optional<uint16_t>()>;

// Fills `count` slots in order, repeating each read without pause until it succeeds or
// `stop` is set; once `stop` is set the remaining slots stay unread.
AdRun RunAdStability(const AdReadOnce &read, int count, const std::atomic<bool> &stop);
// The same on the card: channel 0 reads AD1 (0x2010), channel 1 AD2 (0x2011).
AdRun RunAdStability(CardLink &card, int channel, int count, const std::atomic<bool> &stop);

// The statistics of the samples that were read; none when no slot was read.
struct AdStatistics {
  double mean = 0; // codes
  uint16_t max = 0;
  uint16_t min = 0;
  int count = 0;
};
std::optional<AdStatistics> AdRunStatistics(const AdRun &run);

// The cells of a run's column, top to bottom: one per sample slot ("%4d(%0.03fV)", empty
// when unread), then average, input value, difference, maximum and minimum. Without any
// sample read the statistics cells are empty except the input value.
std::vector<std::string> AdRunCells(const AdRun &run, double expectedVolts);

// The read count typed in the page: a whole decimal number, optionally signed and
// surrounded by blanks; anything else is 0.
int ParseReadCount(std::string_view text);

inline constexpr int kAdStatisticsRows = 5;
inline constexpr const char *kAdStatisticsLabels[kAdStatisticsRows] = {"平均值：", "输入值：", "差值：", "最大值：",
                                                                      "最小值："};
inline constexpr const char *kAdIndexHeading = "序号";

// The list of the page: column 0 holds the row labels, columns 1.. the runs.
class AdStabilityTable {
public:
  int SampleRows() const { return sampleRows_; }
  int RunCount() const { return int(runs_.size()); }
  int RowCount() const { return sampleRows_ + kAdStatisticsRows; }

  // Sets the number of sample rows; rows are added or taken at the end of the sample
  // rows, above the statistics rows, and existing runs keep the cells of the rows that
  // stay (added rows are empty in them). False, and nothing changed, for n <= 0 or n
  // equal to the current count.
  bool ResizeSampleRows(int n);
  // Appends a run's column; its heading is "第%d次" with the new run count. A run with
  // another number of slots than there are sample rows (the count changed while it ran)
  // is cut or padded with empty cells to fit.
  void AddRun(const AdRun &run, double expectedVolts);
  // Deletes every run column; the row labels stay.
  void ClearRuns() { runs_.clear(); }

  // "%d：" for sample rows (1-based), the statistics labels below them.
  std::string RowLabel(int row) const;
  // "第%d次", run 1-based.
  static std::string RunHeading(int run);
  // The cell of run `run` (1-based) in `row`; empty outside the table.
  std::string Cell(int run, int row) const;

private:
  int sampleRows_ = 0;
  std::vector<std::vector<std::string>> runs_; // each RowCount() cells
};
