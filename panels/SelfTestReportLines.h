// The lines of a self-test report as the command line prints them: one per check with
// what it measured, the link when it was bad, whether the card was put back, and the
// verdict with the serial number and the failed checks. The production page shows the
// same lines for a card, so an operator and a technician read one report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "panels/SelfTestReport.h"

std::vector<std::string> SelfTestReportLines(const std::string &adapter, uint32_t position,
                                             const SelfTestReport &report);
