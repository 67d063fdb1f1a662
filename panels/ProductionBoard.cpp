/*
 * Tracks one production run as a tile per bus slave. Start builds the tiles in position order and
 * marks the run as running. During the run, the test loop takes CardsToTest, reports progress with
 * CheckBegan, verdicts with Judged and passed-over cards with Skipped. RunEnded closes the run and
 * turns tiles still waiting or testing into Stopped. The free functions turn a tile's state into
 * its verdict text, colour and note, and decide which key starts a run.
 */
#include "panels/ProductionBoard.h"

#include <algorithm>

StartRefusal ProductionBoard::Start(const std::vector<BusSlaveSeen> &slaves) {
  // A second Start during a run leaves the tiles untouched.
  if (running_) return StartRefusal::Running;
  // With no Quarn slave seen, the previous run's tiles stay as they were.
  if (std::none_of(slaves.begin(), slaves.end(), [](const BusSlaveSeen &s) { return s.quarn; }))
    return StartRefusal::NoCard;
  // A copy is sorted by position, so the caller's list keeps its order.
  std::vector<BusSlaveSeen> ordered = slaves;
  std::sort(ordered.begin(), ordered.end(),
            [](const BusSlaveSeen &a, const BusSlaveSeen &b) { return a.position < b.position; });
  tiles_.clear();
  for (const BusSlaveSeen &s : ordered) {
    ProductionTile tile;
    tile.position = s.position;
    tile.quarn = s.quarn;
    tile.state = s.quarn ? TileState::Waiting : TileState::NotQuarn;
    tiles_.push_back(std::move(tile));
  }
  running_ = true;
  return StartRefusal::None;
}

std::vector<uint16_t> ProductionBoard::CardsToTest() const {
  std::vector<uint16_t> positions;
  for (const ProductionTile &t : tiles_)
    if (t.quarn) positions.push_back(t.position);
  return positions;
}

// Only Quarn tiles are found, so events for other slaves, or for skipped cards, are ignored.
ProductionTile *ProductionBoard::Find(uint16_t position) {
  for (ProductionTile &t : tiles_)
    if (t.position == position && t.quarn) return &t;
  return nullptr;
}

// Unlike Find, this also returns non-Quarn tiles, for display.
const ProductionTile *ProductionBoard::Tile(uint16_t position) const {
  for (const ProductionTile &t : tiles_)
    if (t.position == position) return &t;
  return nullptr;
}

void ProductionBoard::CheckBegan(uint16_t position, SelfTestCheck check) {
  ProductionTile *tile = Find(position);
  // A tile already in Testing may move on to its next check; a judged tile, or any tile outside a
  // run, ignores the event.
  if (!running_ || !tile || (tile->state != TileState::Waiting && tile->state != TileState::Testing)) return;
  tile->state = TileState::Testing;
  tile->check = SelfTestCheckName(check);
}

TileState ProductionBoard::Judged(uint16_t position, const SelfTestReport &report, std::vector<std::string> lines) {
  ProductionTile *tile = Find(position);
  // Idle means no run or no such card, a state a tile in a run never has.
  if (!running_ || !tile) return TileState::Idle;
  // The first verdict stays; a later report only returns it.
  if (tile->state != TileState::Waiting && tile->state != TileState::Testing) return tile->state;
  tile->state = TileStateOf(report);
  tile->check.clear();
  tile->serial = report.identity.serialNumber;
  tile->failedChecks = report.FailedChecks();
  tile->reportLines = std::move(lines);
  return tile->state;
}

void ProductionBoard::Skipped(uint16_t position) {
  ProductionTile *tile = Find(position);
  if (!running_ || !tile) return;
  // Clearing quarn also drops the card from CardsToTest and from Find.
  tile->quarn = false;
  tile->state = TileState::NotQuarn;
  tile->check.clear();
}

void ProductionBoard::RunEnded() {
  // Judged tiles keep their verdicts; only unfinished ones become Stopped.
  for (ProductionTile &t : tiles_)
    if (t.state == TileState::Waiting || t.state == TileState::Testing) {
      t.state = TileState::Stopped;
      t.check.clear();
    }
  // The tiles stay after the run so that they can still be shown and counted.
  running_ = false;
}

size_t ProductionBoard::Count(TileState state) const {
  return size_t(std::count_if(tiles_.begin(), tiles_.end(), [state](const ProductionTile &t) { return t.state == state; }));
}

TileState TileStateOf(const SelfTestReport &report) {
  switch (report.Verdict()) {
  case SelfTestVerdict::Interrupted: return TileState::Stopped;
  case SelfTestVerdict::Pass: return TileState::Passed;
  case SelfTestVerdict::Fail: break;
  }
  // A bad link is the line's to mend, not the card's fault; a card that was not put
  // back is the card's (or the fixture's) and fails.
  return report.link.bad && report.restored ? TileState::LinkFault : TileState::Failed;
}

std::string TileVerdictText(TileState state) {
  switch (state) {
  case TileState::Idle: return "";
  case TileState::Waiting: return "等待";
  case TileState::Testing: return "测试中";
  case TileState::Passed: return "合格";
  case TileState::Failed: return "不合格";
  case TileState::LinkFault: return "链路故障";
  case TileState::Stopped: return "已停止";
  case TileState::NotQuarn: return "非Quarn卡";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

const char *TileColour(TileState state) {
  switch (state) {
  case TileState::Passed: return "#1e9e3a";    // green
  case TileState::Failed: return "#d0312d";    // red
  case TileState::LinkFault: return "#f0a020"; // amber
  case TileState::NotQuarn: return "#a0a0a0";  // grey
  case TileState::Testing: return "#4a7ebb";
  case TileState::Idle:
  case TileState::Waiting:
  case TileState::Stopped: break;
  }
  // Idle, waiting and stopped tiles share this light grey.
  return "#dcdcdc";
}

std::string TileNote(const ProductionTile &tile) {
  if (tile.state == TileState::Testing) return tile.check;
  if (tile.state != TileState::Failed && tile.state != TileState::LinkFault) return "";
  std::string note;
  // The names are joined by single spaces: {"A", "B"} gives "A B".
  for (const std::string &name : tile.failedChecks) note += (note.empty() ? "" : " ") + name;
  return note;
}

bool StartKeyStarts(StartKey key, bool typingInField) {
  switch (key) {
  case StartKey::Enter:
  case StartKey::F5: return true;
  // Space starts a run only when no text field is being typed in.
  case StartKey::Space: return !typingInField;
  case StartKey::Other: break;
  }
  return false;
}
