// A tab page whose content comes later: an empty child dialog of template `Template`
// that keeps the shown flag the main window reads after a search.
#pragma once
#include <cstdint>

#include "panels/pages/CMyDlg.h"

template <int Template> class CEmptyPage : public CMyDlg {
public:
  enum { IDD = Template };
  explicit CEmptyPage(QWidget *parent = nullptr) : CMyDlg(parent) {}

  uint32_t isShown = 0;

protected:
  void OnShowChanged(bool shown) override { isShown = shown ? 1 : 0; }
};
