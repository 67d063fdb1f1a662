// The logic below the production page: the tiles of a run and the verdict each report
// earns, the start keys, the shift's counters and first-pass yield, the station file
// kept between restarts (read as untrusted), and the history line of a card.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "panels/ProductionBoard.h"
#include "panels/ProductionRecords.h"
#include "panels/ProductionStation.h"
#include "panels/ShiftCounters.h"

namespace {

// Builds a report whose checks come in the given order with the given outcomes; every other field
// keeps its default, under which an all-passed report earns Passed, so the tests copy it and
// change one field.
SelfTestReport Report(std::initializer_list<std::pair<SelfTestCheck, CheckOutcome>> checks, const char *serial = "00000026000001A1") {
  SelfTestReport report;
  report.identity.serialNumber = serial;
  for (const auto &[check, outcome] : checks) {
    CheckResult result;
    result.check = check;
    result.outcome = outcome;
    report.checks.push_back(result);
  }
  return report;
}

constexpr auto P = CheckOutcome::Passed;
constexpr auto F = CheckOutcome::Failed;

TEST(ProductionTiles, EachReportEarnsItsVerdict) {
  using C = SelfTestCheck;
  const SelfTestReport passed = Report({{C::Identity, P}, {C::Digital, P}, {C::Pwm, P}});
  SelfTestReport linkBad = passed;
  linkBad.link.bad = true;
  SelfTestReport linkBadNotRestored = linkBad;
  linkBadNotRestored.restored = false;
  SelfTestReport notRestored = passed;
  notRestored.restored = false;
  SelfTestReport stopped = passed;
  stopped.interrupted = true;
  // Notes name the failed checks in lowercase and in report order, followed by link for a bad link
  // and restore for a card not put back; a stop with every check passed earns Stopped, and a
  // report with no checks earns Failed with no note.
  const struct {
    const char *name;
    SelfTestReport report;
    TileState state;
    const char *verdict, *colour, *note;
  } cases[] = {
      {"every check passed", passed, TileState::Passed, "合格", "#1e9e3a", ""},
      {"one check failed", Report({{C::Identity, P}, {C::Digital, F}, {C::Counters, P}}), TileState::Failed, "不合格",
       "#d0312d", "digital"},
      {"two checks failed", Report({{C::Identity, P}, {C::Digital, F}, {C::Analog, F}}), TileState::Failed, "不合格",
       "#d0312d", "digital analog"},
      {"nothing ran", Report({}), TileState::Failed, "不合格", "#d0312d", ""},
      {"the link lost frames", linkBad, TileState::LinkFault, "链路故障", "#f0a020", "link"},
      // Not put back is held against the card even on a bad link.
      {"bad link, card not put back", linkBadNotRestored, TileState::Failed, "不合格", "#d0312d", "link restore"},
      {"card not put back", notRestored, TileState::Failed, "不合格", "#d0312d", "restore"},
      {"stopped", stopped, TileState::Stopped, "已停止", "#dcdcdc", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ProductionBoard board;
    // Start takes (position, is a Quarn card) pairs; one card at position 3 is the whole run.
    ASSERT_EQ(board.Start({{3, true}}), StartRefusal::None);
    // Puts the tile in Testing with a check recorded, which the verdict must clear.
    board.CheckBegan(3, SelfTestCheck::Digital);
    // Judged returns the state it gave the tile, and TileStateOf must reach the same state from
    // the report alone.
    EXPECT_EQ(board.Judged(3, c.report, {"line"}), c.state);
    EXPECT_EQ(TileStateOf(c.report), c.state);
    const ProductionTile &tile = *board.Tile(3);
    EXPECT_EQ(TileVerdictText(tile.state), c.verdict);
    EXPECT_STREQ(TileColour(tile.state), c.colour);
    EXPECT_EQ(TileNote(tile), c.note);
    // The tile takes its serial from the report's identity.
    EXPECT_EQ(tile.serial, c.report.identity.serialNumber);
    EXPECT_TRUE(tile.check.empty());
  }
}

TEST(ProductionTiles, TheOtherStatesShowAsTheyShould) {
  const struct {
    TileState state;
    const char *verdict, *colour;
  } cases[] = {
      {TileState::Idle, "", "#dcdcdc"},      {TileState::Waiting, "等待", "#dcdcdc"},
      {TileState::Testing, "测试中", "#4a7ebb"}, {TileState::NotQuarn, "非Quarn卡", "#a0a0a0"},
  };
  // Idle shows no verdict text, and Idle and Waiting share the grey that Stopped also uses.
  for (const auto &c : cases) {
    EXPECT_EQ(TileVerdictText(c.state), c.verdict);
    EXPECT_STREQ(TileColour(c.state), c.colour);
  }
}

TEST(ProductionTiles, ARunLaysOutEverySlaveInPositionOrderAndTestsOnlyQuarnCards) {
  ProductionBoard board;
  // The slaves come in out of order, and one of them is not a Quarn card.
  ASSERT_EQ(board.Start({{2, true}, {0, true}, {1, false}, {3, true}}), StartRefusal::None);
  ASSERT_EQ(board.Tiles().size(), 4u);
  // Tiles are sorted by position, 0 to 3, whatever order Start was given.
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(board.Tiles()[i].position, i);
  // Only Quarn cards are tested, in position order; the other slave's tile is NotQuarn, and the
  // three cards wait.
  EXPECT_EQ(board.CardsToTest(), (std::vector<uint16_t>{0, 2, 3}));
  EXPECT_EQ(board.Tile(1)->state, TileState::NotQuarn);
  EXPECT_EQ(board.Count(TileState::Waiting), 3u);

  // Nothing a run reports moves the other slave's tile.
  board.CheckBegan(1, SelfTestCheck::Digital);
  // A report for a slave not under test returns Idle and leaves its NotQuarn tile alone.
  EXPECT_EQ(board.Judged(1, Report({{SelfTestCheck::Identity, P}}), {}), TileState::Idle);
  EXPECT_EQ(board.Tile(1)->state, TileState::NotQuarn);

  board.CheckBegan(2, SelfTestCheck::Counters);
  EXPECT_EQ(board.Tile(2)->state, TileState::Testing);
  EXPECT_EQ(TileNote(*board.Tile(2)), "counters");
  // Position 0 is judged Passed here.
  board.Judged(0, Report({{SelfTestCheck::Identity, P}}), {});
  // A late progress report or a second report does not undo a verdict.
  board.CheckBegan(0, SelfTestCheck::Pwm);
  // The later report returns the verdict already given, Passed, and not the Failed its own checks
  // would earn.
  EXPECT_EQ(board.Judged(0, Report({{SelfTestCheck::Identity, F}}), {}), TileState::Passed);

  // Ending the run stops every tile still waiting or under way and clears its check; judged tiles
  // and NotQuarn tiles keep their state.
  board.RunEnded();
  EXPECT_FALSE(board.Running());
  EXPECT_EQ(board.Tile(0)->state, TileState::Passed);
  EXPECT_EQ(board.Tile(1)->state, TileState::NotQuarn);
  EXPECT_EQ(board.Tile(2)->state, TileState::Stopped); // was under way
  EXPECT_EQ(board.Tile(3)->state, TileState::Stopped); // never begun
  EXPECT_TRUE(board.Tile(2)->check.empty());
  // After the run, reports change nothing.
  board.Judged(3, Report({{SelfTestCheck::Identity, P}}), {});
  EXPECT_EQ(board.Tile(3)->state, TileState::Stopped);
}

TEST(ProductionTiles, AStartIsRefusedWhileRunningOrWithoutACardAndLeavesTheTiles) {
  ProductionBoard board;
  // An empty list and a list with no Quarn card are both refused as NoCard, and the board stays
  // stopped.
  EXPECT_EQ(board.Start({}), StartRefusal::NoCard);
  EXPECT_EQ(board.Start({{0, false}, {1, false}}), StartRefusal::NoCard);
  EXPECT_FALSE(board.Running());
  ASSERT_EQ(board.Start({{0, true}}), StartRefusal::None);
  board.Judged(0, Report({{SelfTestCheck::Identity, P}}), {"kept"});
  // A start during a run is refused without touching the one tile or its report lines.
  EXPECT_EQ(board.Start({{0, true}, {1, true}}), StartRefusal::Running);
  ASSERT_EQ(board.Tiles().size(), 1u);
  EXPECT_EQ(board.Tile(0)->reportLines, std::vector<std::string>{"kept"});
  board.RunEnded();
  // The next run starts afresh.
  ASSERT_EQ(board.Start({{0, true}, {1, true}}), StartRefusal::None);
  // The old tile is rebuilt as Waiting, and its report lines are gone.
  EXPECT_EQ(board.Tile(0)->state, TileState::Waiting);
  EXPECT_TRUE(board.Tile(0)->reportLines.empty());
}

TEST(ProductionKeys, EnterAndF5AlwaysStartSpaceOnlyOutsideAField) {
  const struct {
    StartKey key;
    bool inField, starts;
  } cases[] = {
      {StartKey::Enter, false, true}, {StartKey::Enter, true, true}, {StartKey::F5, false, true},
      {StartKey::F5, true, true},     {StartKey::Space, false, true}, {StartKey::Space, true, false},
      {StartKey::Other, false, false}, {StartKey::Other, true, false},
  };
  // On a mismatch the key's number and the in-field flag are printed.
  for (const auto &c : cases) EXPECT_EQ(StartKeyStarts(c.key, c.inField), c.starts) << int(c.key) << c.inField;
}

TEST(ShiftCounters, CountVerdictsAndTheYieldOfFirstTests) {
  ShiftCounters c;
  // With no first tests there is no yield to show, only a dash.
  EXPECT_EQ(YieldText(c), "—");
  // The steps run in order on the same counters, and the yield is first-test passes over first
  // tests: after A passed and B failed it is 1 of 2, 50.0 %; C's pass makes 2 of 3, 66.7 %; each
  // pass without a serial adds a first test, giving 3 of 4 and then 4 of 5.
  const struct {
    const char *serial;
    TileState verdict;
    bool counted;
    uint32_t tested, passed, failed;
    const char *yield;
  } steps[] = {
      {"A", TileState::Passed, true, 1, 1, 0, "100.0 %"},
      {"B", TileState::Failed, true, 2, 1, 1, "50.0 %"},
      // Repaired and tested again: counted, but the yield keeps B's first verdict.
      {"B", TileState::Passed, true, 3, 2, 1, "50.0 %"},
      {"A", TileState::Failed, true, 4, 2, 2, "50.0 %"},
      // A verdict on the link or a stop says nothing about the card.
      {"C", TileState::LinkFault, false, 4, 2, 2, "50.0 %"},
      {"C", TileState::Stopped, false, 4, 2, 2, "50.0 %"},
      {"C", TileState::Passed, true, 5, 3, 2, "66.7 %"},
      // Cards without a serial number cannot be told apart: each is a first test.
      {"", TileState::Passed, true, 6, 4, 2, "75.0 %"},
      {"", TileState::Passed, true, 7, 5, 2, "80.0 %"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(std::string(s.serial) + " " + TileVerdictText(s.verdict));
    // Count reports whether the verdict was counted; a link fault or a stop returns false and
    // leaves every counter as it was.
    EXPECT_EQ(c.Count(s.serial, s.verdict), s.counted);
    EXPECT_EQ(c.tested, s.tested);
    EXPECT_EQ(c.passed, s.passed);
    EXPECT_EQ(c.failed, s.failed);
    EXPECT_EQ(YieldText(c), s.yield);
  }
  c.Reset();
  // Reset also forgets the serials already seen, so the whole object compares equal to a fresh
  // one.
  EXPECT_EQ(c, ShiftCounters{});
  // A card seen before the reset is a first test again.
  c.Count("B", TileState::Passed);
  // B is a first test again, and its pass gives 1 of 1.
  EXPECT_EQ(YieldText(c), "100.0 %");
}

// Each test gets its own folder under the system's temporary directory, named by process id and
// test name, so parallel runs and separate tests do not share files.
class ProductionStateFile : public ::testing::Test {
protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("quarn-production-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by a run that ended before TearDown.
    std::filesystem::remove_all(folder);
    // The file lies in a sub folder that does not exist until Write or SaveProductionState creates
    // it.
    path = (folder / "sub" / "production.conf").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // The text is written in binary mode, so it reaches the file without newline translation, and
  // the stream closes at the end of the statement, before any load.
  void Write(const std::string &text) {
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(path, std::ios::binary) << text;
  }
  std::filesystem::path folder;
  std::string path;
};

TEST_F(ProductionStateFile, KeepsStationAndCountersAcrossARestart) {
  // The reason starts non-empty, so the expected empty string shows that Load wrote it.
  std::string why = "unset";
  EXPECT_EQ(LoadProductionState(path, &why), ProductionState{});
  EXPECT_EQ(why, ""); // a first start has no file yet
  ProductionState state;
  // One value holds an equals sign and another holds a space, and both must come back whole.
  state.station = {"张三", "WO-2026-118=x", "线2 工位3", "/srv/logs"};
  state.counters.Count("A", TileState::Passed);
  state.counters.Count("B", TileState::Failed);
  // B is counted twice, failed and then passed, so the file must keep the first-test counts and
  // serials as well as the totals.
  state.counters.Count("B", TileState::Passed);
  ASSERT_EQ(SaveProductionState(path, state), ""); // makes the folder
  EXPECT_EQ(LoadProductionState(path, &why), state);
  EXPECT_EQ(why, "");
  // No file named after the state path plus .new is left beside it.
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

TEST_F(ProductionStateFile, AFieldCannotBreakIntoAnotherLine) {
  ProductionState state;
  // A newline or carriage return in a field would start a new line in the file; both come back as
  // spaces, so tested=999 stays part of the name and the counter stays 0.
  state.station.operatorName = "Li\ntested=999\r";
  ASSERT_EQ(SaveProductionState(path, state), "");
  const ProductionState read = LoadProductionState(path);
  EXPECT_EQ(read.station.operatorName, "Li tested=999 ");
  EXPECT_EQ(read.counters.tested, 0u);
}

TEST_F(ProductionStateFile, DamagedCountersStartFromZeroAndTheStationIsKept) {
  // A consistent file: 3 tests are 2 passes plus 1 failure, there is 1 first pass out of 2 first
  // tests, and only one serial.
  const std::string good = "operator=王\ntested=3\npassed=2\nfailed=1\nfirstTested=2\nfirstPassed=1\nserial=A\n";
  const struct {
    const char *name;
    std::string text;
  } cases[] = {
      {"more passed than tested", "operator=王\ntested=1\npassed=2\nfailed=0\n"},
      {"not a number", "operator=王\ntested=x\n"},
      {"a negative number", "operator=王\ntested=-1\npassed=0\nfailed=0\n"},
      {"beyond 32 bits", "operator=王\ntested=4294967296\n"},
      {"more first passes than first tests", "operator=王\ntested=2\npassed=2\nfailed=0\nfirstTested=1\nfirstPassed=2\n"},
      {"more serials than first tests", "operator=王\ntested=1\npassed=1\nfailed=0\nfirstTested=1\nfirstPassed=1\nserial=A\nserial=B\n"},
      {"an overlong line", good + "station=" + std::string(5000, 'x') + "\n"},
  };
  // Each damaged file resets every counter to zero but keeps the operator, and the reason mentions
  // damage; the overlong line is added to the good file, so its length alone marks the file
  // damaged.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    std::string why;
    const ProductionState state = LoadProductionState(path, &why);
    EXPECT_EQ(state.counters, ShiftCounters{});
    EXPECT_EQ(state.station.operatorName, "王");
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
  }
  // Unknown keys and lines without "=" are passed over, a bare key name among them (not
  // read as its own value).
  Write(good + "unknown=1\nno equals sign\nserial\nstation\n");
  std::string why;
  const ProductionState state = LoadProductionState(path, &why);
  EXPECT_EQ(why, "");
  EXPECT_EQ(state.counters.tested, 3u);
  // Only the serial line that has a value is read; the bare serial and station lines add nothing.
  EXPECT_EQ(state.counters.serialsSeen, std::set<std::string>{"A"});
  EXPECT_EQ(state.station.station, "");
}

TEST(StationFields, AreCutOnACharacterBoundary) {
  // The character takes three bytes in UTF-8, so a cut in the middle of one would leave a size
  // that is not a multiple of 3.
  const std::string chinese = "测"; // three bytes
  std::string text;
  while (text.size() < kStationFieldMax + 3) text += chinese;
  const std::string cut = CleanStationField(text);
  EXPECT_LE(cut.size(), kStationFieldMax);
  EXPECT_EQ(cut.size() % 3, 0u);
  // ASCII text exactly at the limit is kept whole.
  EXPECT_EQ(CleanStationField(std::string(kStationFieldMax, 'a')).size(), kStationFieldMax);
  // The tab and the DEL byte each become a space.
  EXPECT_EQ(CleanStationField("a\tb\x7f"), "a b ");
  // A folder may be longer than a name.
  const std::string folder = "/" + std::string(kLogFolderMax - 1, 'f');
  // The second argument raises the limit: a folder of exactly kLogFolderMax bytes is kept, and one
  // byte more is dropped.
  EXPECT_EQ(CleanStationField(folder, kLogFolderMax), folder);
  EXPECT_EQ(CleanStationField(folder + "g", kLogFolderMax), folder);
}

TEST(StationFields, TheDaysLogLiesInTheFolder) {
  // The day's file sits in the folder whether or not the folder ends in a slash, and the slash is
  // never doubled.
  EXPECT_EQ(ProductionLogPath("/srv/logs", "2026-12-15"), "/srv/logs/quarn-test-2026-12-15.csv");
  EXPECT_EQ(ProductionLogPath("/srv/logs/", "2026-12-15"), "/srv/logs/quarn-test-2026-12-15.csv");
}

TEST(CardHistory, ReadsAsOneLine) {
  const struct {
    CardHistory history;
    const char *text;
  } cases[] = {
      {{}, "not tested before"},
      {{1, "PASS", "2026-12-15T08:00:00Z", {}}, "tested 1 time; last: 合格 2026-12-15"},
      {{3, "FAIL", "2026-12-14T17:59:59Z", {"digital"}}, "tested 3 times; last: 不合格 2026-12-14 digital"},
      {{2, "FAIL", "2026-12-14T17:59:59Z", {"digital", "analog"}}, "tested 2 times; last: 不合格 2026-12-14 digital analog"},
      {{2, "INTERRUPTED", "", {}}, "tested 2 times; last: INTERRUPTED"},
  };
  // An empty history reads as not tested before; otherwise the line gives the count with time or
  // times, then the last verdict, with PASS and FAIL shown in Chinese, the date part of the
  // timestamp and any failed checks; a verdict with no translation, such as INTERRUPTED, shows as
  // given, and an empty time is left out.
  for (const auto &c : cases) EXPECT_EQ(HistoryText(c.history), c.text);
}

} // namespace
