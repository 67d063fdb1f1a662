/*
 * Returns the program-wide module, a function-local static built on first use.
 */
#include "master/MasterModule.h"

MasterModule &Module() {
  static MasterModule module;
  return module;
}
