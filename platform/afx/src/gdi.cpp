// Drawing objects and device contexts.
#include <map>
#include <memory>
#include <mutex>

#include "afx/afxwin.h"

IMPLEMENT_DYNCREATE(CGdiObject, CObject)
IMPLEMENT_DYNCREATE(CPen, CGdiObject)
IMPLEMENT_DYNCREATE(CBrush, CGdiObject)
IMPLEMENT_DYNCREATE(CFont, CGdiObject)
IMPLEMENT_DYNCREATE(CBitmap, CGdiObject)
IMPLEMENT_DYNCREATE(CPalette, CGdiObject)
IMPLEMENT_DYNCREATE(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

namespace {

// Wrappers made by FromHandle, by handle. They stay while their handle is alive, so a pointer
// kept from SelectObject (the object to put back later) remains good across messages; the
// idle-time pruning drops those whose handle is gone.
struct Wrappers {
  // Guards both maps; every lookup, insert and erase on them holds it.
  std::mutex lock;
  // Owns one wrapper per drawing-object handle.
  std::map<HGDIOBJ, std::unique_ptr<CGdiObject>> objects;
  // Owns the CDC wrappers that CDC::FromHandle and CWnd::GetDC hand out.
  std::map<HDC, std::unique_ptr<CDC>> dcs;
};
Wrappers& W() {
  // Allocated once and never destroyed, so the table can still be used from other static objects'
  // destructors.
  static auto* w = new Wrappers;
  return *w;
}

template <class T>
T* Wrap(HGDIOBJ h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> hold(W().lock);
  auto& slot = W().objects[h];
  // Suppose a handle was first wrapped as one type and is now asked for as another, such as a
  // plain CGdiObject later wanted as a CPen. It then gets a new wrapper of the requested type.
  if (!slot || !dynamic_cast<T*>(slot.get())) {
    // The old wrapper's handle is cleared before the slot replaces and destroys it.
    if (slot) slot->m_hObject = nullptr;
    auto made = std::make_unique<T>();
    made->m_hObject = h;
    slot = std::move(made);
  }
  return static_cast<T*>(slot.get());
}

// Drops the wrapper once its handle is deleted, so a new object that reuses the same handle value
// gets a fresh wrapper.
void Forget(HGDIOBJ h) {
  std::lock_guard<std::mutex> hold(W().lock);
  auto it = W().objects.find(h);
  if (it == W().objects.end()) return;
  it->second->m_hObject = nullptr;
  W().objects.erase(it);
}

}  // namespace

namespace afx::detail {
void PruneGdiWrappers() {
  std::lock_guard<std::mutex> hold(W().lock);
  for (auto it = W().objects.begin(); it != W().objects.end();) {
    // GetObjectType returns 0 for a handle that no longer names a live object.
    if (::GetObjectType(it->first) == 0) {
      it->second->m_hObject = nullptr;
      it = W().objects.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = W().dcs.begin(); it != W().dcs.end();) {
    if (::GetObjectType(it->first) == 0) {
      // Clearing m_hDC first keeps ~CDC from calling DeleteDC on the dead handle.
      it->second->m_hDC = nullptr;
      it = W().dcs.erase(it);
    } else {
      ++it;
    }
  }
}
}  // namespace afx::detail

// ---- objects ---------------------------------------------------------------------------------

BOOL CGdiObject::Attach(HGDIOBJ object) {
  // Refuses a null handle, and refuses to replace a handle already held; Detach must come first.
  if (!object || m_hObject) return FALSE;
  m_hObject = object;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  // Gives up the handle without deleting it; the caller owns it from here on.
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return h;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  HGDIOBJ h = m_hObject;
  BOOL ok = ::DeleteObject(h);
  if (ok) {
    m_hObject = nullptr;
    // If this object is itself a wrapper made by FromHandle, Forget destroys it, so nothing after
    // this call touches a member.
    Forget(h);
  }
  return ok;
}

CGdiObject* PASCAL CGdiObject::FromHandle(HGDIOBJ h) { return Wrap<CGdiObject>(h); }
CPen* PASCAL CPen::FromHandle(HPEN h) { return Wrap<CPen>(h); }
CBrush* PASCAL CBrush::FromHandle(HBRUSH h) { return Wrap<CBrush>(h); }
CFont* PASCAL CFont::FromHandle(HFONT h) { return Wrap<CFont>(h); }
CBitmap* PASCAL CBitmap::FromHandle(HBITMAP h) { return Wrap<CBitmap>(h); }
CPalette* PASCAL CPalette::FromHandle(HPALETTE h) { return Wrap<CPalette>(h); }

BOOL CBrush::CreateSysColorBrush(int index) { return Attach(::GetSysColorBrush(index)); }

BOOL CFont::CreatePointFont(int tenths, LPCSTR face, CDC*) {
  LOGFONT lf{};
  // Converts tenths of a point to pixels at 96 per inch: 120 gives -MulDiv(120, 96, 720) = -16.
  // The minus sign asks for that character height rather than cell height.
  lf.lfHeight = -MulDiv(tenths, 96, 720);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  // snprintf cuts a long face name to fit LF_FACESIZE, terminator included.
  if (face) std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", face);
  return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(UINT id) { return Attach(::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id))); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

CSize CBitmap::GetBitmapDimension() const {
  // Zeroed so that a failed query reports 0 by 0.
  BITMAP bm{};
  GetBitmap(&bm);
  return CSize(bm.bmWidth, bm.bmHeight);
}

int CPalette::GetEntryCount() const {
  WORD n = 0;
  // When given room for only a WORD, GetObject on a palette returns its entry count.
  GetObject(sizeof n, &n);
  return n;
}

// ---- DCs ------------------------------------------------------------------------------------

CDC::~CDC() {
  // Derived DCs detach in their own destructors, which run first, so only DCs this object created
  // or attached are deleted here.
  if (m_hDC) DeleteDC();
}

BOOL CDC::Attach(HDC dc) {
  if (!dc || m_hDC) return FALSE;
  // The output DC and the attribute DC are the same handle.
  m_hDC = m_hAttribDC = dc;
  return TRUE;
}

HDC CDC::Detach() {
  HDC h = m_hDC;
  m_hDC = m_hAttribDC = nullptr;
  return h;
}

CDC* PASCAL CDC::FromHandle(HDC dc) {
  if (!dc) return nullptr;
  std::lock_guard<std::mutex> hold(W().lock);
  // There is one wrapper per HDC, and it lives until ReleaseDC or pruning removes it.
  auto& slot = W().dcs[dc];
  if (!slot) {
    slot = std::make_unique<CDC>();
    slot->m_hDC = slot->m_hAttribDC = dc;
  }
  return slot.get();
}

// A null dc makes a memory DC compatible with the screen.
BOOL CDC::CreateCompatibleDC(CDC* dc) { return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr)); }

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  BOOL ok = ::DeleteDC(m_hDC);
  // Both handles are cleared even if the deletion fails.
  m_hDC = m_hAttribDC = nullptr;
  return ok;
}

CGdiObject* CDC::SelectObject(CGdiObject* object) {
  if (!object) return nullptr;
  // Returns the wrapper of the object that was selected before, which the caller selects again
  // later to restore the DC; a failed selection gives null.
  return CGdiObject::FromHandle(::SelectObject(m_hDC, object->m_hObject));
}
CPen* CDC::SelectObject(CPen* pen) {
  return pen ? CPen::FromHandle(static_cast<HPEN>(::SelectObject(m_hDC, pen->m_hObject))) : nullptr;
}
CBrush* CDC::SelectObject(CBrush* brush) {
  return brush ? CBrush::FromHandle(static_cast<HBRUSH>(::SelectObject(m_hDC, brush->m_hObject))) : nullptr;
}
CFont* CDC::SelectObject(CFont* font) {
  return font ? CFont::FromHandle(static_cast<HFONT>(::SelectObject(m_hDC, font->m_hObject))) : nullptr;
}
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  return bitmap ? CBitmap::FromHandle(static_cast<HBITMAP>(::SelectObject(m_hDC, bitmap->m_hObject))) : nullptr;
}
CGdiObject* CDC::SelectStockObject(int index) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index)));
}
CPalette* CDC::SelectPalette(CPalette* palette, BOOL force_background) {
  if (!palette) return nullptr;
  return CPalette::FromHandle(::SelectPalette(m_hDC, static_cast<HPALETTE>(*palette), force_background));
}

CPoint CDC::SetViewportOrg(int x, int y) {
  // Zeroed so that a failed call returns (0, 0).
  POINT old{};
  ::SetViewportOrgEx(m_hDC, x, y, &old);
  return CPoint(old);
}

CPoint CDC::SetWindowOrg(int x, int y) {
  POINT old{};
  ::SetWindowOrgEx(m_hDC, x, y, &old);
  return CPoint(old);
}

CPoint CDC::MoveTo(int x, int y) {
  POINT old{};
  ::MoveToEx(m_hDC, x, y, &old);
  return CPoint(old);
}

// The previous background colour is put back, so the DC's state is the same after the fill.
void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
  // The class library's way: an opaque, empty text output.
  COLORREF old = ::SetBkColor(m_hDC, colour);
  ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
  ::SetBkColor(m_hDC, old);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
  // Width and height become corners: (10, 20, 5, 3) gives 10,20 to 15,23, with right and bottom
  // exclusive.
  RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, colour);
}

void CDC::Draw3dRect(LPCRECT r, COLORREF top_left, COLORREF bottom_right) {
  Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, top_left, bottom_right);
}

// Each edge is one pixel wide. For cx 4 and cy 3, the top edge is 3 pixels and the left edge 2 in
// top_left. The right edge spans all 3 rows and the bottom all 4 columns in bottom_right, so
// bottom_right owns the top-right and bottom-left corners.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF top_left, COLORREF bottom_right) {
  FillSolidRect(x, y, cx - 1, 1, top_left);
  FillSolidRect(x, y, 1, cy - 1, top_left);
  FillSolidRect(x + cx - 1, y, 1, cy, bottom_right);
  FillSolidRect(x, y + cy - 1, cx, 1, bottom_right);
}

CSize CDC::GetTextExtent(LPCSTR text, int count) const {
  SIZE s{};
  ::GetTextExtentPoint32A(m_hDC, text, count, &s);
  return CSize(s.cx, s.cy);
}

// BeginPaint fills m_ps, and the destructor must pass the same window and structure to EndPaint.
CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::BeginPaint(m_hWnd, &m_ps)); }
CPaintDC::~CPaintDC() {
  ::EndPaint(m_hWnd, &m_ps);
  // Detaching keeps ~CDC from deleting the DC that BeginPaint handed out.
  Detach();
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }
// The DC goes back through ReleaseDC, not DeleteDC; Detach clears it so ~CDC does nothing.
CClientDC::~CClientDC() {
  ::ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetWindowDC(m_hWnd)); }
CWindowDC::~CWindowDC() {
  ::ReleaseDC(m_hWnd, Detach());
}

// ---- CWnd's drawing support ------------------------------------------------------------------

CDC* CWnd::GetDC() {
  HDC dc = ::GetDC(m_hWnd);
  // The DC must be returned through ReleaseDC below, which also drops its wrapper.
  return dc ? CDC::FromHandle(dc) : nullptr;
}

int CWnd::ReleaseDC(CDC* dc) {
  if (!dc) return 0;
  HDC h = dc->m_hDC;
  int r = ::ReleaseDC(m_hWnd, h);
  std::lock_guard<std::mutex> hold(W().lock);
  auto it = W().dcs.find(h);
  if (it != W().dcs.end()) {
    // Clearing m_hDC keeps ~CDC from deleting the released DC. Erasing destroys the wrapper, so
    // the dc pointer must not be used after this call.
    it->second->m_hDC = nullptr;
    W().dcs.erase(it);
  }
  return r;
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const {
  // A window using the system font answers null, which gives a null pointer.
  return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)));
}
