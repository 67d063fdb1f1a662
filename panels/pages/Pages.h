// The main window's five tab pages. A page still to come is an empty one; putting the
// real page in place is one line here.
#pragma once
#include "panels/pages/CEmptyPage.h"
#include "panels/pages/CIOdlg.h"
#include "panels/pages/CSetDlg.h"

using CUsartDlg = CEmptyPage<129>;  // serial test page
using CModbusDlg = CEmptyPage<132>; // Modbus test page
using CADtest = CEmptyPage<133>;    // AD stability test page
