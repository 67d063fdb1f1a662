// Where the master's diagnostic lines go: standard output unless a test or a program
// installs another sink.
#pragma once
#include <functional>
#include <string>

void DebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SetDebugSink(std::function<void(const std::string &)> sink);

// Warnings for the user (standard error unless a sink is installed), kept apart from the
// debug lines so that a program's own output stays clean.
void Warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SetWarningSink(std::function<void(const std::string &)> sink);
