#include "app/ReadNumberFromControl.h"

#include "app/NumberText.h"
#include "platform/window/Dialog.h"

double ReadNumberFromControl(const win::Dialog &dialog, int id) {
  return NumberFromText(dialog.ItemText(id).toStdU16String());
}
