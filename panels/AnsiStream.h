// Text in the ANSI code page (GBK) that arrives in pieces, such as the card's received
// blocks of at most 32 bytes: a double-byte character may be cut between two pieces. A
// piece's last byte that opens a character whose second byte has not come yet is held
// back and put in front of the next piece, so that every piece converts to whole
// characters.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class AnsiStream {
public:
  // The bytes of `piece` (after a byte held back from the piece before) that end on a
  // character boundary.
  std::vector<uint8_t> Take(std::span<const uint8_t> piece);
  // Gives up a byte held back (shown on its own from now on, e.g. as hex).
  std::vector<uint8_t> Flush();

private:
  std::optional<uint8_t> held_;
};
