// The pages the panel shows below its strip: each is a whole-window picture (with a copy of the
// strip whose toggle button is drawn down) and the buttons on it.
#pragma once

#include "PanelLayout.h"
#include "afx/afxwin.h"

class CPanelPage {
 public:
  explicit CPanelPage(UINT bitmapId) : size(kPageSize.cx, kPageSize.cy) { bitmap.LoadBitmap(bitmapId); }
  virtual ~CPanelPage() { bitmap.DeleteObject(); }
  CPanelPage(const CPanelPage&) = delete;
  CPanelPage& operator=(const CPanelPage&) = delete;

  // The rectangle (one of the layout's constants) of the active button at client point x, y,
  // or null: the panel then lets the user drag the window from there.
  virtual const RECT* HitTest(int x, int y) = 0;
  // Runs the button's action with the panel's memory DC; nonzero to go on repeating.
  virtual int OnClick(const RECT* rect, CDC* dc) = 0;
  // Draws the page's current look into `dc`, which holds the page's bitmap.
  virtual void Draw(CDC* /*dc*/) {}
  virtual CBitmap* GetBitmap() { return &bitmap; }
  virtual CSize GetSize() { return size; }

 protected:
  CBitmap bitmap;
  CSize size;
};
