// The static control: text (left, centred, right, with or without word wrap), icons, frames,
// rectangles and etched lines.
#include "controls.h"

namespace ui::controls {
namespace {

// Window property that holds the icon handle set by STM_SETICON or STM_SETIMAGE; it is removed on
// WM_NCDESTROY.
constexpr const char* kIconKey = "ui.static.icon";

void Paint(HWND hwnd) {
  ScopedPaint paint(hwnd);
  HDC dc = paint.dc();
  RECT r;
  GetClientRect(hwnd, &r);
  LONG style = GetWindowLongA(hwnd, GWL_STYLE);
  LONG type = style & SS_TYPEMASK;
  ScopedSelect font_selected(dc, ControlFont(hwnd));
  // This brush fills the background only for the icon and text types; the rectangle, frame and
  // etched types use system colour brushes instead.
  HBRUSH bg = ControlColours(hwnd, dc, WM_CTLCOLORSTATIC);
  auto sys = [](int i) { return GetSysColorBrush(i); };
  switch (type) {
    case SS_ICON: {
      FillRect(dc, &r, bg);
      auto icon = reinterpret_cast<HICON>(GetPropA(hwnd, kIconKey));
      if (icon) {
        int x = 0, y = 0;
        // Centring assumes a 32 by 32 icon; a 100 by 50 client area puts it at (34, 9), and
        // without SS_CENTERIMAGE it sits at the top left.
        if (style & SS_CENTERIMAGE) x = (r.right - 32) / 2, y = (r.bottom - 32) / 2;
        DrawIcon(dc, x, y, icon);
      }
      break;
    }
    case SS_BLACKRECT: FillRect(dc, &r, sys(COLOR_WINDOWFRAME)); break;
    case SS_GRAYRECT: FillRect(dc, &r, sys(COLOR_3DSHADOW)); break;
    case SS_WHITERECT: FillRect(dc, &r, sys(COLOR_3DHIGHLIGHT)); break;
    case SS_BLACKFRAME: FrameRect(dc, &r, sys(COLOR_WINDOWFRAME)); break;
    case SS_GRAYFRAME: FrameRect(dc, &r, sys(COLOR_3DSHADOW)); break;
    case SS_WHITEFRAME: FrameRect(dc, &r, sys(COLOR_3DHIGHLIGHT)); break;
    case SS_ETCHEDHORZ: {
      // A grey line with a white one below it, however tall the control is.
      RECT dark{r.left, r.top, r.right, r.top + 1}, light{r.left, r.top + 1, r.right, r.top + 2};
      FillRect(dc, &dark, sys(COLOR_3DSHADOW));
      FillRect(dc, &light, sys(COLOR_3DHIGHLIGHT));
      break;
    }
    case SS_ETCHEDVERT: {
      // The vertical version of the etched line: a dark column at the left edge, then a light one
      // beside it, for the full height.
      RECT dark{r.left, r.top, r.left + 1, r.bottom}, light{r.left + 1, r.top, r.left + 2, r.bottom};
      FillRect(dc, &dark, sys(COLOR_3DSHADOW));
      FillRect(dc, &light, sys(COLOR_3DHIGHLIGHT));
      break;
    }
    case SS_ETCHEDFRAME: DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT); break;
    default: {
      FillRect(dc, &r, bg);
      UINT format = DT_NOCLIP;
      // SS_CENTER, SS_RIGHT and SS_LEFT wrap words; every other text type is drawn as one
      // left-aligned line.
      if (type == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
      else if (type == SS_RIGHT) format |= DT_RIGHT | DT_WORDBREAK;
      else if (type == SS_LEFT) format |= DT_LEFT | DT_WORDBREAK;
      else format |= DT_LEFT | DT_SINGLELINE;
      if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
      // An end ellipsis also forces a single line, which turns off word wrapping for the
      // vertical-centring test below.
      if (style & SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS | DT_SINGLELINE;
      // DT_VCENTER only works with DT_SINGLELINE, so vertical centring applies only to text that
      // does not wrap.
      if ((style & SS_CENTERIMAGE) && !(format & DT_WORDBREAK)) format |= DT_VCENTER | DT_SINGLELINE;
      // With DT_NOCLIP removed, the text is clipped to the client rectangle.
      format &= ~static_cast<UINT>(DT_NOCLIP);
      std::string text = WindowText(hwnd);
      // Text is drawn without its own background, over the brush fill made above.
      SetBkMode(dc, TRANSPARENT);
      if (style & WS_DISABLED)
        DrawDisabledText(dc, text, r, format);
      else
        DrawTextA(dc, text.c_str(), -1, &r, format);
      break;
    }
  }
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT: Paint(hwnd); return 0;
    // Paint fills the whole area itself, so no separate erase is needed.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT: SetControlFont(hwnd, wparam, lparam); return 0;
    case WM_GETFONT: return StoredControlFont(hwnd);
    case WM_SETTEXT: return SetTextAndRepaint(hwnd, wparam, lparam, TRUE);
    // Paint checks WS_DISABLED, so a change of enabled state needs a full redraw.
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    case STM_SETICON:
    case STM_SETIMAGE: {
      // Only icons are held; any other image type returns 0 and leaves the current icon as it is.
      if (msg == STM_SETIMAGE && wparam != IMAGE_ICON) return 0;
      // STM_SETICON carries the handle in wparam, STM_SETIMAGE in lparam.
      HANDLE icon = reinterpret_cast<HANDLE>(msg == STM_SETICON ? wparam : static_cast<WPARAM>(lparam));
      HANDLE old = GetPropA(hwnd, kIconKey);
      SetPropA(hwnd, kIconKey, icon);
      InvalidateRect(hwnd, nullptr, TRUE);
      // The previous handle is returned; the control does not destroy it.
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: return reinterpret_cast<LRESULT>(GetPropA(hwnd, kIconKey));
    case STM_GETIMAGE: return wparam == IMAGE_ICON ? reinterpret_cast<LRESULT>(GetPropA(hwnd, kIconKey)) : 0;
    case WM_NCHITTEST:
      // Labels let the mouse through to the dialog unless they report clicks.
      if (!(GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY)) return HTTRANSPARENT;
      return HTCLIENT;
    case WM_LBUTTONDOWN:
      // Clicks reach this point only with SS_NOTIFY, because WM_NCHITTEST returns HTTRANSPARENT
      // otherwise.
      if (GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY) Notify(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY) Notify(hwnd, STN_DBLCLK);
      return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_NCDESTROY:
      // Only the property is removed; the icon itself stays with whoever set it.
      RemovePropA(hwnd, kIconKey);
      ForgetControlFont(hwnd);
      return DefWindowProcA(hwnd, msg, wparam, lparam);
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace ui::controls
