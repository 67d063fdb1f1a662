// The about box (template 100, "关于 Quarn_Test"): the icon, the version text and OK.
#pragma once
#include "platform/window/Dialog.h"

class CAboutDlg : public win::Dialog {
  Q_OBJECT
public:
  enum { IDD = 100, IDOK = 1 };
  explicit CAboutDlg(QWidget *parent = nullptr);
};
