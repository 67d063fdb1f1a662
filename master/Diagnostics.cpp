#include "master/Diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex sinkLock;
std::function<void(const std::string &)> customSink;
std::function<void(const std::string &)> warningSink;
} // namespace

void DebugPrint(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(sinkLock);
  if (customSink) {
    customSink(line);
  } else {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
}

void SetDebugSink(std::function<void(const std::string &)> sink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  customSink = std::move(sink);
}

void Warn(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(sinkLock);
  if (warningSink)
    warningSink(line);
  else
    std::fputs(line, stderr);
}

void SetWarningSink(std::function<void(const std::string &)> sink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  warningSink = std::move(sink);
}
