// A rack run's result as a line worker and a program read it: a document and report
// lines per card (a tested card's are those of its self-test), the summary table with
// the last line that a line's script looks at, and the progress line of each card as it
// finishes.
#pragma once
#include <string>
#include <vector>

#include "panels/RackRun.h"
#include "panels/SelfTestDocument.h"

// A tested card's self-test document, or, for a skipped slave, its position, the
// verdict "SKIP", the reason and the identity it has.
SelfTestJson RackCardDocument(const std::string &adapter, const RackCardResult &result);
// The card's block of the text report: its self-test's lines (the link's losses are
// the run's, in the summary), or one line for a skipped slave.
std::vector<std::string> RackCardLines(const SelfTestJson &cardDoc);

// One document for the run: adapter, verdict, the counts, every card's document in
// position order, the link over the whole run and the time.
SelfTestJson RackDocument(const std::string &adapter, const std::vector<RackCardResult> &results,
                          const RackSummary &summary);

// The table (position, serial, verdict, failed checks, time), a line about the link
// when it lost anything, and the last line: "PASS 16 of 16 cards in 0.41 s",
// "FAIL 2 of 16 cards: 3 (digital), 11 (link)" or, after a stop,
// "INTERRUPTED 10 of 16 cards stopped; ...".
std::vector<std::string> RackSummaryLines(const std::vector<RackCardResult> &results, const RackSummary &summary);

// "card 3 (0000002600000104): FAIL in 0.31 s; failed: digital", for progress as each
// card finishes.
std::string RackProgressLine(const RackCardResult &result);
