// What the production page needs of a record store: add a card's result, tell a card's
// history, and say how many results wait on this machine for the record server. A
// store keeps every result it is given; when its server is away it keeps them locally
// until the server is back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ProductionRecord {
  std::string utcTime; // "2026-12-15T11:50:02Z"
  std::string serial;
  uint32_t position = 0;
  std::string adapter;
  std::string verdict;                   // "PASS", "FAIL", "INTERRUPTED"
  std::vector<std::string> failedChecks; // as the report names them
  std::string operatorName, workOrder, station;
  std::vector<std::string> reportLines;
};

// A card's earlier results, newest last.
struct CardHistory {
  uint32_t tests = 0;
  std::string lastVerdict; // "PASS", "FAIL", ...
  std::string lastTime;    // as recorded
  std::vector<std::string> lastFailedChecks;
};

class ProductionRecords {
public:
  virtual ~ProductionRecords() = default;
  // Empty when the record reached the server; otherwise why it waits on this machine
  // (it is kept all the same).
  virtual std::string Add(const ProductionRecord &record) = 0;
  virtual CardHistory History(const std::string &serial) = 0;
  virtual size_t Waiting() = 0;
};

// "tested 3 times; last: 不合格 2026-12-14 digital"; "not tested before" for a card
// without history.
std::string HistoryText(const CardHistory &history);
