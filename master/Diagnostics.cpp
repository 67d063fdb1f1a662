/*
 * Formats debug and warning lines into a fixed buffer and hands them to the installed sink, or
 * writes them to standard output or standard error when none is set. One mutex serializes sink
 * replacement and every emission.
 */
#include "master/Diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex sinkLock;
std::function<void(const std::string &)> customSink;
std::function<void(const std::string &)> warningSink;

// Formats one line and hands it to `sink`, or writes it to `fallback` when no sink is set.
void Emit(const std::function<void(const std::string &)> &sink, FILE *fallback, const char *format, va_list args) {
  char line[512];
  // Longer lines are cut to 511 characters; vsnprintf always terminates within the buffer.
  std::vsnprintf(line, sizeof line, format, args);
  // The lock is held while the sink runs, so a sink must not call DebugPrint, Warn or a setter,
  // which would lock this mutex again.
  std::lock_guard<std::mutex> guard(sinkLock);
  if (sink) {
    sink(line);
  } else {
    std::fputs(line, fallback);
    std::fflush(fallback);
  }
}
} // namespace

void DebugPrint(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Emit(customSink, stdout, format, args);
  va_end(args);
}

void SetDebugSink(std::function<void(const std::string &)> sink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  customSink = std::move(sink);
}

void Warn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Emit(warningSink, stderr, format, args);
  va_end(args);
}

void SetWarningSink(std::function<void(const std::string &)> sink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  warningSink = std::move(sink);
}
