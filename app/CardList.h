// The entries of the main window's card list after a search: one per slave on the bus,
// "(%d) %s(VID:%08X, PID:%08X)" with the slave's name, or "(%d) Slave (VID:%08X,
// PID:%08X)" for a slave without one, "(%d) Slave (identity not read)" for a slave whose
// scan did not get through its SII, each with its ring position.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct BusMaster;

struct CardListEntry {
  std::u16string text;
  int32_t position;
};

std::vector<CardListEntry> ListCards(BusMaster &master);
