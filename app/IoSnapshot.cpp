/*
 * Hands out the one program-wide snapshot, built on its first use.
 */
#include "app/IoSnapshot.h"

IoSnapshot &TheIoSnapshot() {
  static IoSnapshot snapshot;
  return snapshot;
}
