// The window frame: dialog and thick frames, borders, client edges and the caption bar with
// its close button, drawn in the classic look.
#include "../internal.h"
#include "gdi_internal.h"
#include "ui/scoped_gdi.h"

namespace ui::gdi {

// Copies everything it needs under the core lock and releases that lock before drawing. The
// drawing calls take GdiLock, and the core lock may only be taken inside GdiLock, never around it.
void PaintNonClient(HWND hwnd) {
  DWORD style, ex_style;
  RECT insets;
  int width, height;
  std::string title;
  bool active;
  {
    auto lock = detail::LockCore();
    detail::Window* w = detail::Find(hwnd);
    if (!w || !detail::VisibleChain(w)) return;
    style = w->style;
    ex_style = w->ex_style;
    insets = detail::NonClientInsets(style, ex_style);
    width = w->rect.right - w->rect.left;
    height = w->rect.bottom - w->rect.top;
    title = w->text;
    HWND root = detail::RootOf(hwnd);
    active = detail::G().active == root;
  }
  // A window with no frame, caption or edge has no nonclient area to paint.
  if (insets.left == 0 && insets.top == 0 && insets.right == 0 && insets.bottom == 0) return;
  // The scoped DC is released when the function returns, which presents what was drawn.
  ScopedWindowDC window_dc(hwnd, GetWindowDC(hwnd));
  HDC dc = window_dc.dc();
  if (!dc) return;
  RECT r{0, 0, width, height};
  bool caption = (style & WS_CAPTION) == WS_CAPTION;
  // Each branch draws its frame and shrinks `r` by what it drew, so the caption and client edge
  // start inside it. A thick frame is a raised edge plus two one-pixel rings in the face colour.
  if (style & WS_THICKFRAME) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    for (int i = 0; i < 2; ++i) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      InflateRect(&r, -1, -1);
    }
  } else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME)) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    InflateRect(&r, -1, -1);
  } else if (style & WS_BORDER) {
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&r, -1, -1);
  }
  if (caption) {
    int bar = (ex_style & WS_EX_TOOLWINDOW) ? 15 : 18;
    // The caption fills bar-1 rows, and its last row is a face-coloured separator line.
    RECT cap{r.left, r.top, r.right, r.top + bar - 1};
    FillRect(dc, &cap, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    RECT line{r.left, r.top + bar - 1, r.right, r.top + bar};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNFACE));
    RECT text = cap;
    text.left += 3;
    if (style & WS_SYSMENU) {
      // The close button: a small raised button with a cross.
      int bh = bar - 5, bw = bh + 2;
      RECT b{cap.right - 2 - bw, cap.top + 2, cap.right - 2, cap.top + 2 + bh};
      text.right = b.left - 2;
      FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
      RECT e = b;
      DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
      ScopedGdiObject pen(CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
      // Declared after the pen, so the pen is deselected before it is deleted.
      ScopedSelect pen_selected(dc, pen.get());
      int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2, k = bh / 2 - 3;
      for (int d = 0; d < 2; ++d) {
        MoveToEx(dc, cx - k - 1 + d, cy - k, nullptr);
        LineTo(dc, cx + k + d, cy + k + 1);
        MoveToEx(dc, cx - k - 1 + d, cy + k, nullptr);
        LineTo(dc, cx + k + d, cy - k - 1);
      }
    }
    LOGFONTA lf{};
    // A negative height asks for that character height, not a cell height.
    lf.lfHeight = -11;
    lf.lfWeight = FW_BOLD;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", "MS Sans Serif");
    ScopedGdiObject font(CreateFontIndirectA(&lf));
    ScopedSelect font_selected(dc, font.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    DrawTextA(dc, title.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // Moves `r` below the caption, so a client edge frames only the client area.
    r.top += bar;
  }
  if (ex_style & WS_EX_CLIENTEDGE) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  else if (ex_style & WS_EX_STATICEDGE) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
}

}  // namespace ui::gdi
