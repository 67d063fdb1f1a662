// Runs a program as a script would, through the shell, and keeps its exit code and
// everything it printed (standard error too).
#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

struct ProgramRun {
  int exitCode;
  std::string out;
};

inline ProgramRun RunProgram(const std::string &command) {
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, {}};
  std::string out;
  std::array<char, 256> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
