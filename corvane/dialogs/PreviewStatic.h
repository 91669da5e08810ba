// CPreviewStatic: the preview box of the image file dialog. It shows the picture it loaded
// (a BMP file), reduced to fit and centred, and paints nothing without one.
#pragma once

#include "afx/afxwin.h"

class CDIB;

class CPreviewStatic : public CStatic {
  DECLARE_DYNAMIC(CPreviewStatic)
  DECLARE_MESSAGE_MAP()

 public:
  // The box is this many pixels wide and high once the dialog has placed it.
  static constexpr int kBox = 158;

  CPreviewStatic();
  ~CPreviewStatic() override;

  // Loads the BMP file at `path` and returns the load's result (0 for success, else a CDIB
  // error code); a picture that fails to load leaves the box empty. An empty path clears the
  // picture and returns 0.
  int Load(LPCSTR path);

  // Where a picture of width w and height h is drawn inside the box's client rectangle: wide
  // pictures fitted to the width, tall or large square ones to the height, smaller ones at
  // their own size; always centred.
  static CRect PictureRect(const CRect& client, long w, long h);

  CDIB* picture = nullptr;  // owned; none until a picture is loaded

 protected:
  void OnPaint();
};
