/*
 * Changes PDO lists and names all or nothing: each allocating step builds its result in a separate
 * object and swaps or splices it in only after that succeeded, turning std::bad_alloc into -12.
 */
#include "bus/PdoList.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int kOutOfMemory = -12;
constexpr int kAlreadyExists = -17;

int SetName(std::string &present, const char *name) {
  if (!name || *name == '\0') {
    present.clear();
    return 0;
  }
  // An equal name returns before any copy is made, so keeping a name never allocates and never
  // fails.
  if (present == name) return 0;
  try {
    std::string copy(name);
    present.swap(copy);
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
  return 0;
}

} // namespace

void ClearPdoList(PdoList &list) { list.clear(); }

int CopyPdoEntries(Pdo &destination, const Pdo &source) {
  // Built aside and swapped in, so that a failure leaves the destination untouched and
  // a PDO can be copied onto itself.
  try {
    std::list<PdoEntry> entries(source.entries);
    destination.entries.swap(entries);
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
  return 0;
}

int AddPdoCopy(PdoList &list, const Pdo &pdo) {
  if (std::any_of(list.begin(), list.end(), [&](const Pdo &p) { return p.index == pdo.index; }))
    return kAlreadyExists;
  try {
    // The copy is built in a one-element list, and splice then only relinks nodes, so a copy that
    // fails leaves the list as it was.
    PdoList one{pdo};
    list.splice(list.end(), one);
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
  return 0;
}

int SetPdoName(Pdo &pdo, const char *name) { return SetName(pdo.name, name); }

int SetPdoEntryName(PdoEntry &entry, const char *name) { return SetName(entry.name, name); }
