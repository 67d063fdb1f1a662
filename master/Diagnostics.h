// Where the master's diagnostic lines go: standard output unless a test or a program
// installs another sink.
#pragma once
#include <functional>
#include <string>

void DebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SetDebugSink(std::function<void(const std::string &)> sink);
