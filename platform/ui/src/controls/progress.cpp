// The progress bar (msctls_progress32): a range, a position and a step, drawn as blocks in
// the highlight colour on a sunken field.
#include "controls.h"

namespace ui::controls {
namespace {

// Property key under which each control's ProgressData lives; MakeData creates it on WM_NCCREATE
// and FreeData releases it on WM_NCDESTROY.
constexpr const char* kKey = "ui.progress";

struct ProgressData {
  int low = 0, high = 100, pos = 0, step = 10;
};

// Keeps v within [low, high]; when low > high, std::max makes the result low.
int Clamp(const ProgressData& d, int v) { return std::max(d.low, std::min(v, d.high)); }

void Paint(HWND hwnd, ProgressData* d) {
  ScopedPaint paint(hwnd);
  HDC dc = paint.dc();
  RECT r;
  GetClientRect(hwnd, &r);
  // The sunken edge is drawn only when neither extended edge style already gives the window a
  // border; BF_ADJUST shrinks r to the area inside it.
  if (!(GetWindowLongA(hwnd, GWL_EXSTYLE) & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)))
    DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  InflateRect(&r, -1, -1);
  int span = d->high - d->low;
  int width = r.right - r.left;
  // The product is widened to long long so that a large width times position cannot overflow; for
  // example low 0, high 100, pos 50 and width 200 give 100 filled pixels, and an empty or inverted
  // range fills nothing.
  int filled = span > 0 ? static_cast<int>(static_cast<long long>(d->pos - d->low) * width / span) : 0;
  HBRUSH bar = GetSysColorBrush(COLOR_HIGHLIGHT);
  if (GetWindowLongA(hwnd, GWL_STYLE) & PBS_SMOOTH) {
    RECT f{r.left, r.top, r.left + filled, r.bottom};
    FillRect(dc, &f, bar);
  } else {
    // Block width is two thirds of the bar height, at least 2, with a 2-pixel gap between blocks;
    // a height of 18 gives 12-pixel blocks every 14 pixels.
    int block = std::max(2, (r.bottom - r.top) * 2 / 3);
    for (int x = r.left; x < r.left + filled; x += block + 2) {
      // The last block is cut only at the field's right edge, so it can reach past `filled`.
      RECT f{x, r.top, std::min<LONG>(x + block, r.right), r.bottom};
      FillRect(dc, &f, bar);
    }
  }
}

// Returns the previous position and repaints only when clamping leaves a different value.
int SetPos(HWND hwnd, ProgressData* d, int pos) {
  int old = d->pos;
  d->pos = Clamp(*d, pos);
  if (d->pos != old) InvalidateRect(hwnd, nullptr, FALSE);
  return old;
}

}  // namespace

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Null for any message that arrives before WM_NCCREATE, so each handler below checks it.
  ProgressData* d = Data<ProgressData>(hwnd, kKey);
  switch (msg) {
    case WM_NCCREATE: MakeData<ProgressData>(hwnd, kKey); return TRUE;
    case WM_NCDESTROY: FreeData<ProgressData>(hwnd, kKey); return 0;
    case WM_PAINT:
      // Without data, the default procedure still validates the update region.
      if (d) Paint(hwnd, d);
      else DefWindowProcA(hwnd, msg, wparam, lparam);
      return 0;
    case WM_ERASEBKGND: return 1;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      if (!d) return 0;
      PBRANGE old{d->low, d->high};
      // PBM_SETRANGE packs both limits as 16-bit words in lparam, so they read as 0 to 65535;
      // PBM_SETRANGE32 takes them whole from wparam and lparam.
      int low = msg == PBM_SETRANGE ? LOWORD(lparam) : static_cast<int>(wparam);
      int high = msg == PBM_SETRANGE ? HIWORD(lparam) : static_cast<int>(lparam);
      d->low = low;
      d->high = high;
      // A narrowed range can leave the old position outside it.
      d->pos = Clamp(*d, d->pos);
      InvalidateRect(hwnd, nullptr, FALSE);
      return msg == PBM_SETRANGE ? MAKELRESULT(old.iLow, old.iHigh) : MAKELRESULT(old.iLow, old.iHigh);
    }
    case PBM_GETRANGE: {
      if (!d) return 0;
      if (auto* out = reinterpret_cast<PBRANGE*>(lparam)) *out = PBRANGE{d->low, d->high};
      // Nonzero wparam asks for the low limit, zero for the high one.
      return wparam ? d->low : d->high;
    }
    case PBM_SETPOS: return d ? SetPos(hwnd, d, static_cast<int>(wparam)) : 0;
    case PBM_DELTAPOS: return d ? SetPos(hwnd, d, d->pos + static_cast<int>(wparam)) : 0;
    case PBM_GETPOS: return d ? d->pos : 0;
    case PBM_SETSTEP: {
      if (!d) return 0;
      int old = d->step;
      d->step = static_cast<int>(wparam);
      return old;
    }
    case PBM_STEPIT: {
      if (!d) return 0;
      int next = d->pos + d->step;
      // For example, with a range of 0 to 100, position 95 and step 10, next is 105 and becomes 5;
      // Clamp still bounds any step larger than the range.
      if (next > d->high) next = d->low + (next - d->high);  // it wraps round
      int old = d->pos;
      d->pos = Clamp(*d, next);
      InvalidateRect(hwnd, nullptr, FALSE);
      return old;
    }
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace ui::controls
