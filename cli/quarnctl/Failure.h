// Why a command could not do its job: the one-line reason for stderr, the exit code,
// and details for the JSON error document (an abort code, the object concerned).
#pragma once
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

inline constexpr int kExitFailure = 1; // the bus, the adapter or the slave did not do it
inline constexpr int kExitUsage = 2;   // the command line is wrong; nothing was sent

class Failure : public std::runtime_error {
public:
  explicit Failure(const std::string &reason, int exitCode = kExitFailure,
                   nlohmann::ordered_json details = nlohmann::ordered_json::object())
      : std::runtime_error(reason), exitCode_(exitCode), details_(std::move(details)) {}

  int ExitCode() const { return exitCode_; }
  const nlohmann::ordered_json &Details() const { return details_; }

private:
  int exitCode_;
  nlohmann::ordered_json details_;
};

inline Failure UsageFailure(const std::string &reason) { return Failure(reason, kExitUsage); }
