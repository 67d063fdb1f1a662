// What the production page shows of one run over the fixture: one tile per slave on the
// bus in position order, a Quarn card waiting, under test (with the check under way) or
// judged, and any other slave grey and left alone. A run starts only from rest and only
// with a Quarn card on the bus; a second start while one is under way changes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "panels/SelfTestReport.h"

enum class TileState : uint8_t {
  Idle,      // laid out, not tested in this run yet
  Waiting,   // in the run, its test not begun
  Testing,   // a check under way
  Passed,
  Failed,    // a check failed, or the card was not put back
  LinkFault, // the link lost frames: nothing is held against the card
  Stopped,   // the run was stopped before the card's verdict
  NotQuarn,  // another slave: never written to
};

struct ProductionTile {
  uint16_t position = 0;
  bool quarn = true;
  std::string serial;                    // as the test read it; empty until then
  TileState state = TileState::Idle;
  std::string check;                     // the check under way while testing
  std::vector<std::string> failedChecks; // of a failed or link-fault tile
  std::vector<std::string> reportLines;  // the card's report, once judged
};

// A slave as the bus shows it when a run starts.
struct BusSlaveSeen {
  uint16_t position = 0;
  bool quarn = false;
};

enum class StartRefusal : uint8_t { None, Running, NoCard };

class ProductionBoard {
public:
  // Lays the tiles out afresh and sets every Quarn card waiting. Refused, with the tiles
  // unchanged, while a run is under way or when no Quarn card is on the bus.
  StartRefusal Start(const std::vector<BusSlaveSeen> &slaves);
  // Positions of the Quarn cards of the run, in position order.
  std::vector<uint16_t> CardsToTest() const;
  // What a run reports of a card; a position outside the run changes nothing. A card
  // already judged keeps its verdict.
  void CheckBegan(uint16_t position, SelfTestCheck check);
  TileState Judged(uint16_t position, const SelfTestReport &report, std::vector<std::string> reportLines);
  // The run found the slave at `position` is not a Quarn card after all: it shows grey.
  void Skipped(uint16_t position);
  // The run has ended (every card judged, or stopped): a card not judged shows stopped.
  void RunEnded();

  bool Running() const { return running_; }
  const std::vector<ProductionTile> &Tiles() const { return tiles_; }
  const ProductionTile *Tile(uint16_t position) const;
  // How many tiles of the run show `state`.
  size_t Count(TileState state) const;

private:
  ProductionTile *Find(uint16_t position);
  std::vector<ProductionTile> tiles_;
  bool running_ = false;
};

// The verdict a report earns on the page.
TileState TileStateOf(const SelfTestReport &report);
// The big text of a tile ("合格", "不合格", "链路故障", ...) and its colour ("#rrggbb").
std::string TileVerdictText(TileState state);
const char *TileColour(TileState state);
// The smaller line under the verdict: the check under way, or the failed checks.
std::string TileNote(const ProductionTile &tile);

// The keys that start a run while the page is shown (a foot switch or a barcode
// scanner types one of them). Space in a text field types a space there; Enter ends
// what a scanner typed into a field and starts the run.
enum class StartKey : uint8_t { Enter, Space, F5, Other };
bool StartKeyStarts(StartKey key, bool typingInField);
