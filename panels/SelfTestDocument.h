// A card's self-test result as a document (every measured value, for --json, a record
// store or a production page) and as the lines of its text report, made from that
// document so that both always say the same.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "panels/SelfTestReport.h"

using SelfTestJson = nlohmann::ordered_json;

// The card's document: adapter, position, verdict, serial number, failed checks,
// identity, each check with its measurements, whether the card was written to and put
// back, the link and the times.
SelfTestJson SelfTestDocument(const std::string &adapter, uint32_t position, const SelfTestReport &report);

// "Self-test of the card at position P on A", a line per check that ran, the link and
// restore lines, and the verdict line "PASS  card SERIAL in 0.29 s". With
// `linkCounters` false the link line names only what was lost on every attempt: in a
// run of several cards the frames the link lost are the run's, said once for it.
std::vector<std::string> SelfTestReportLines(const SelfTestJson &doc, bool linkCounters = true);
