/*
 * Reads a dialog control's text as UTF-16 and parses it with NumberFromText.
 */
#include "panels/pages/ReadNumberFromControl.h"

#include "panels/NumberText.h"
#include "platform/window/Dialog.h"

double ReadNumberFromControl(const win::Dialog &dialog, int id) {
  return NumberFromText(dialog.ItemText(id).toStdU16String());
}
