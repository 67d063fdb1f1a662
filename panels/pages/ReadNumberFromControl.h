// The number in a dialog control's text (see NumberFromText).
#pragma once

namespace win {
class Dialog;
}

double ReadNumberFromControl(const win::Dialog &dialog, int id);
