// The main window's tab pages.
#pragma once
#include "panels/pages/CADtest.h"
#include "panels/pages/CIOdlg.h"
#include "panels/pages/CModbusDlg.h"
#include "panels/pages/CProductionDlg.h"
#include "panels/pages/CSetDlg.h"
#include "panels/pages/CUsartDlg.h"
