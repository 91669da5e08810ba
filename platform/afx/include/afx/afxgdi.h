// The class library's drawing objects, device contexts, dialogs, controls, data exchange and
// message boxes. Included by afxwin.h.
#pragma once

// ---- Drawing objects -------------------------------------------------------------------------

// A wrapper that owns its handle (deleted with the object) unless it came from FromHandle:
// those wrappers belong to the library and stay valid while their handle lives.
class CGdiObject : public CObject {
  // Registered by name, so CRuntimeClass::CreateObject can make an empty wrapper.
  DECLARE_DYNCREATE(CGdiObject)
 public:
  CGdiObject() = default;
  // Destroying the wrapper deletes its handle through DeleteObject; Detach first to keep the
  // handle alive.
  ~CGdiObject() override { DeleteObject(); }
  // Not copyable, so two wrappers never delete the same handle.
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  HGDIOBJ m_hObject = nullptr;
  operator HGDIOBJ() const { return m_hObject; }  // NOLINT
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  // The Create helpers of the classes below return Attach's result for the new handle.
  BOOL Attach(HGDIOBJ object);
  HGDIOBJ Detach();
  BOOL DeleteObject();
  // Returns what GetObjectA returns for m_hObject into a buffer of `size` bytes.
  int GetObject(int size, LPVOID out) const { return ::GetObjectA(m_hObject, size, out); }
  static CGdiObject* PASCAL FromHandle(HGDIOBJ object);
};

class CPen : public CGdiObject {
  DECLARE_DYNCREATE(CPen)
 public:
  CPen() = default;
  // The result of CreatePen is discarded here; a null GetSafeHandle() shows the creation failed.
  CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
  BOOL CreatePen(int style, int width, COLORREF colour) { return Attach(::CreatePen(style, width, colour)); }
  operator HPEN() const { return static_cast<HPEN>(m_hObject); }  // NOLINT
  static CPen* PASCAL FromHandle(HPEN pen);
};

class CBrush : public CGdiObject {
  DECLARE_DYNCREATE(CBrush)
 public:
  CBrush() = default;
  // Explicit, so a COLORREF never turns into a brush unasked; as with CPen, a failed creation
  // shows as a null handle.
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  BOOL CreateSolidBrush(COLORREF colour) { return Attach(::CreateSolidBrush(colour)); }
  BOOL CreateSysColorBrush(int index);
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }  // NOLINT
  static CBrush* PASCAL FromHandle(HBRUSH brush);
};

class CFont : public CGdiObject {
  DECLARE_DYNCREATE(CFont)
 public:
  // The structure is passed to CreateFontIndirectA, so it must be the single-byte form of LOGFONT.
  BOOL CreateFontIndirect(const LOGFONT* font) { return Attach(::CreateFontIndirectA(font)); }
  // Height in tenths of a point.
  BOOL CreatePointFont(int tenths, LPCSTR face, CDC* dc = nullptr);
  // Fills `out` through GetObject with sizeof(LOGFONT) and returns GetObject's count.
  int GetLogFont(LOGFONT* out) const { return GetObject(sizeof(LOGFONT), out); }
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }  // NOLINT
  static CFont* PASCAL FromHandle(HFONT font);
};

class CBitmap : public CGdiObject {
  DECLARE_DYNCREATE(CBitmap)
 public:
  BOOL LoadBitmap(UINT id);
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  // Fills `out` through GetObject with sizeof(BITMAP).
  int GetBitmap(BITMAP* out) const { return GetObject(sizeof(BITMAP), out); }
  CSize GetBitmapDimension() const;
  operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }  // NOLINT
  static CBitmap* PASCAL FromHandle(HBITMAP bitmap);
};

class CPalette : public CGdiObject {
  DECLARE_DYNCREATE(CPalette)
 public:
  BOOL CreatePalette(LPLOGPALETTE palette) { return Attach(::CreatePalette(palette)); }
  int GetEntryCount() const;
  // Passes `start` and `count` straight to GetPaletteEntries and returns its count of entries
  // copied.
  UINT GetPaletteEntries(UINT start, UINT count, LPPALETTEENTRY out) const {
    return ::GetPaletteEntries(static_cast<HPALETTE>(m_hObject), start, count, out);
  }
  operator HPALETTE() const { return static_cast<HPALETTE>(m_hObject); }  // NOLINT
  static CPalette* PASCAL FromHandle(HPALETTE palette);
};

// ---- Device contexts -------------------------------------------------------------------------

class CDC : public CObject {
  DECLARE_DYNCREATE(CDC)
 public:
  CDC() = default;
  ~CDC() override;
  // Not copyable, so one CDC object stands for its m_hDC.
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  // Every inline call in this class goes to m_hDC; none of them reads m_hAttribDC.
  HDC m_hDC = nullptr;
  HDC m_hAttribDC = nullptr;
  operator HDC() const { return m_hDC; }  // NOLINT
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL Attach(HDC dc);
  HDC Detach();
  static CDC* PASCAL FromHandle(HDC dc);
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();
  int SaveDC() { return ::SaveDC(m_hDC); }
  BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
  // The window that owns the DC, through CWnd::FromHandle of WindowFromDC.
  CWnd* GetWindow() const { return CWnd::FromHandle(::WindowFromDC(m_hDC)); }

  // Objects: each returns the object that was selected before, or null.
  CGdiObject* SelectObject(CGdiObject* object);
  // The typed overloads return the previous object as the same type, so it can be selected back
  // when drawing is done.
  CPen* SelectObject(CPen* pen);
  CBrush* SelectObject(CBrush* brush);
  CFont* SelectObject(CFont* font);
  CBitmap* SelectObject(CBitmap* bitmap);
  CGdiObject* SelectStockObject(int index);
  CPalette* SelectPalette(CPalette* palette, BOOL force_background);
  UINT RealizePalette() { return ::RealizePalette(m_hDC); }
  // Returns a wrapper from FromHandle, which belongs to the library and must not be deleted.
  CFont* GetCurrentFont() const { return CFont::FromHandle(static_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT))); }
  CBitmap* GetCurrentBitmap() const {
    return CBitmap::FromHandle(static_cast<HBITMAP>(::GetCurrentObject(m_hDC, OBJ_BITMAP)));
  }

  // Coordinates and clipping.
  int SetMapMode(int mode) { return ::SetMapMode(m_hDC, mode); }
  CPoint SetViewportOrg(int x, int y);
  CPoint SetWindowOrg(int x, int y);
  void DPtoLP(LPPOINT points, int count = 1) const { ::DPtoLP(m_hDC, points, count); }
  // Treats the RECT as two POINTs, left-top and right-bottom, which matches the layout of its four
  // LONGs.
  void DPtoLP(LPRECT rect) const { ::DPtoLP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }
  void LPtoDP(LPPOINT points, int count = 1) const { ::LPtoDP(m_hDC, points, count); }
  void LPtoDP(LPRECT rect) const { ::LPtoDP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }
  int IntersectClipRect(int l, int t, int r, int b) { return ::IntersectClipRect(m_hDC, l, t, r, b); }
  // The rectangle is dereferenced, so it must not be null; the same holds for ExcludeClipRect and
  // Rectangle(LPCRECT).
  int IntersectClipRect(LPCRECT r) { return ::IntersectClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  int ExcludeClipRect(LPCRECT r) { return ::ExcludeClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  int GetClipBox(LPRECT r) const { return ::GetClipBox(m_hDC, r); }

  // Bit transfers.
  BOOL BitBlt(int x, int y, int width, int height, CDC* src, int src_x, int src_y, DWORD rop) {
    // A null `src` passes a null source DC, for raster operations that use no source.
    return ::BitBlt(m_hDC, x, y, width, height, src ? src->m_hDC : nullptr, src_x, src_y, rop);
  }
  BOOL StretchBlt(int x, int y, int width, int height, CDC* src, int src_x, int src_y, int src_width,
                  int src_height, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, width, height, src ? src->m_hDC : nullptr, src_x, src_y, src_width,
                        src_height, rop);
  }
  BOOL PatBlt(int x, int y, int width, int height, DWORD rop) { return ::PatBlt(m_hDC, x, y, width, height, rop); }
  int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
  int GetStretchBltMode() const { return ::GetStretchBltMode(m_hDC); }
  COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
  COLORREF GetPixel(POINT p) const { return ::GetPixel(m_hDC, p.x, p.y); }
  // Returns the colour actually set, which can differ from `c` when the device approximates it.
  COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }

  // Shapes.
  void FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, brush ? static_cast<HBRUSH>(*brush) : nullptr); }
  void FrameRect(LPCRECT rect, CBrush* brush) { ::FrameRect(m_hDC, rect, brush ? static_cast<HBRUSH>(*brush) : nullptr); }
  void FillSolidRect(LPCRECT rect, COLORREF colour);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
  // A frame one pixel wide: `top_left` on the top and left sides, `bottom_right` on the others.
  void Draw3dRect(LPCRECT rect, COLORREF top_left, COLORREF bottom_right);
  void Draw3dRect(int x, int y, int cx, int cy, COLORREF top_left, COLORREF bottom_right);
  BOOL DrawEdge(LPRECT rect, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, rect, edge, flags); }
  void DrawFocusRect(LPCRECT rect) { ::DrawFocusRect(m_hDC, rect); }
  void InvertRect(LPCRECT rect) { ::InvertRect(m_hDC, rect); }
  BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
  BOOL Rectangle(LPCRECT r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
  CPoint MoveTo(int x, int y);
  BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
  BOOL DrawIcon(POINT p, HICON icon) { return ::DrawIcon(m_hDC, p.x, p.y, icon); }

  // Text.
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  int GetBkMode() const { return ::GetBkMode(m_hDC); }
  int DrawText(LPCSTR text, int count, LPRECT rect, UINT format) { return ::DrawTextA(m_hDC, text, count, rect, format); }
  // The count is GetLength(), so the string's length, not its first zero byte, decides how much is
  // drawn.
  int DrawText(const CString& text, LPRECT rect, UINT format) {
    return ::DrawTextA(m_hDC, text, text.GetLength(), rect, format);
  }
  BOOL TextOut(int x, int y, LPCSTR text, int count) { return ::TextOutA(m_hDC, x, y, text, count); }
  // Like DrawText, passes GetLength() as the character count.
  BOOL TextOut(int x, int y, const CString& text) { return ::TextOutA(m_hDC, x, y, text, text.GetLength()); }
  // `dx` may be null; otherwise it holds one advance width for each of the `count` characters.
  BOOL ExtTextOut(int x, int y, UINT options, LPCRECT rect, LPCSTR text, UINT count, LPINT dx) {
    return ::ExtTextOutA(m_hDC, x, y, options, rect, text, count, dx);
  }
  CSize GetTextExtent(LPCSTR text, int count) const;
  // Measures the whole string by passing its length to the pointer overload.
  CSize GetTextExtent(const CString& text) const { return GetTextExtent(text, text.GetLength()); }
  BOOL GetTextMetrics(LPTEXTMETRICA out) const { return ::GetTextMetricsA(m_hDC, out); }
};

// BeginPaint/EndPaint for the window's WM_PAINT.
class CPaintDC : public CDC {
  DECLARE_DYNAMIC(CPaintDC)
 public:
  // Meant for use inside the window's WM_PAINT handling; m_ps holds the paint information while
  // the object lives.
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 protected:
  // The window given to the constructor; EndPaint needs it along with m_ps.
  HWND m_hWnd = nullptr;
};

// GetDC/ReleaseDC of the window's client area.
class CClientDC : public CDC {
  DECLARE_DYNAMIC(CClientDC)
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

 protected:
  // The window given to the constructor; ReleaseDC needs it along with the DC.
  HWND m_hWnd = nullptr;
};

// GetWindowDC/ReleaseDC: the whole window, frame included.
class CWindowDC : public CDC {
  DECLARE_DYNAMIC(CWindowDC)
 public:
  explicit CWindowDC(CWnd* wnd);
  ~CWindowDC() override;

 protected:
  // The window given to the constructor, needed again to release its DC.
  HWND m_hWnd = nullptr;
};

// ---- Dialog data exchange ------------------------------------------------------------------

class CDataExchange {
 public:
  // The initializers follow the members' declaration order, m_bSaveAndValidate before m_pDlgWnd.
  CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
  // TRUE takes values from the controls into the members, FALSE puts the members into the
  // controls, as OnInitDialog does.
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  BOOL m_bFailed = FALSE;  // a control was missing or a value did not convert
  HWND PrepareCtrl(int id);
};

// Binds a control member to the dialog's control `id` (subclassing it) the first time.
void AFXAPI DDX_Control(CDataExchange* dx, int id, CWnd& control);
void AFXAPI DDX_Text(CDataExchange* dx, int id, CString& value);
// When the control's text is not a number, the exchange records it through m_bFailed.
void AFXAPI DDX_Text(CDataExchange* dx, int id, int& value);

// ---- Dialogs -------------------------------------------------------------------------------

// A dialog from a template resource. Modal (DoModal) or modeless (Create). The message table
// routes IDOK and IDCANCEL to OnOK and OnCancel; WM_INITDIALOG reaches OnInitDialog.
class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
  DECLARE_MESSAGE_MAP()

 public:
  CDialog();
  explicit CDialog(UINT template_id, CWnd* parent = nullptr);
  ~CDialog() override;

  // The dialog's result (IDOK, IDCANCEL, or what EndDialog gave), -1 when it cannot be made.
  virtual INT_PTR DoModal();
  // Makes the dialog modeless from template `template_id`; it must later be destroyed rather than
  // ended with EndDialog.
  virtual BOOL Create(UINT template_id, CWnd* parent = nullptr);
  // Default: exchanges data to the controls and returns TRUE (the focus goes to the first
  // control).
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // For a modal dialog `result` becomes the value DoModal returns.
  void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
  BOOL PreTranslateMessage(MSG* msg) override;
  // With both parameters zero, WM_NEXTDLGCTL moves the focus to the next control in tab order.
  void NextDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
  // A TRUE lParam tells WM_NEXTDLGCTL that wParam is a window handle, so `control` must not be
  // null.
  void GotoDlgCtrl(CWnd* control) {
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), TRUE);
  }
  // Changes which push button acts when Enter is pressed.
  void SetDefID(UINT id) { ::SendMessageA(m_hWnd, DM_SETDEFID, id, 0); }
  // When a default button exists, DM_GETDEFID returns its ID in the low word and DC_HASDEFID in
  // the high word.
  DWORD GetDefID() const { return static_cast<DWORD>(::SendMessageA(m_hWnd, DM_GETDEFID, 0, 0)); }
  // Converts a rectangle from dialog units to pixels using the dialog's font.
  BOOL MapDialogRect(LPRECT rect) const { return ::MapDialogRect(m_hWnd, rect); }

  UINT m_nIDHelp = 0;
  // The template resource that DoModal and Create build the dialog from.
  UINT m_nIDTemplate = 0;
  CWnd* m_pParentWnd = nullptr;

 protected:
  // The template's owner: the parent given, else the application's main window.
  HWND OwnerForDialog() const;
};

// ---- Controls ------------------------------------------------------------------------------

class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)
 public:
  // A window of the system class "STATIC"; without an id it gets 0xFFFF.
  BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF) {
    return CWnd::Create("STATIC", text, style, rect, parent, id);
  }
  // Returns the icon the control showed before.
  HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon))); }
  HICON GetIcon() const {
    return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, STM_GETICON, 0, 0));
  }
};

class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
 public:
  BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("BUTTON", text, style, rect, parent, id);
  }
  // Returns the button's BST_ check state.
  int GetCheck() const { return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
  UINT GetState() const { return static_cast<UINT>(::SendMessageA(m_hWnd, BM_GETSTATE, 0, 0)); }
  void SetState(BOOL pushed) { SendMessage(BM_SETSTATE, static_cast<WPARAM>(pushed)); }
  // `redraw` travels in lParam; a nonzero value repaints the button at once.
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
};

class CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create("COMBOBOX", nullptr, style, rect, parent, id);
  }
  // The results of the messages, CB_ERR included, come back through Msg as int.
  int GetCount() const { return Msg(CB_GETCOUNT); }
  int GetCurSel() const { return Msg(CB_GETCURSEL); }
  int SetCurSel(int index) { return Msg(CB_SETCURSEL, static_cast<WPARAM>(index)); }
  // Goes around Msg, whose int cast would cut item data as wide as a pointer.
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(::SendMessageA(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
  }
  int SetItemData(int index, DWORD_PTR data) {
    return Msg(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
  }
  // Returns the new item's index, or a negative error code.
  int AddString(LPCSTR text) { return Msg(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
  int InsertString(int index, LPCSTR text) {
    return Msg(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  }
  int DeleteString(UINT index) { return Msg(CB_DELETESTRING, index); }
  void ResetContent() { Msg(CB_RESETCONTENT); }
  int GetLBTextLen(int index) const { return Msg(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)); }
  void GetLBText(int index, CString& text) const;
  // A start of -1 searches the whole list from the top.
  int FindStringExact(int start, LPCSTR text) const {
    return Msg(CB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text));
  }
  int SelectString(int start, LPCSTR text) {
    return Msg(CB_SELECTSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text));
  }
  void ShowDropDown(BOOL show = TRUE) { Msg(CB_SHOWDROPDOWN, static_cast<WPARAM>(show)); }
  BOOL GetDroppedState() const { return Msg(CB_GETDROPPEDSTATE); }

 private:
  // Casts each LRESULT to int, which is wide enough for indexes, counts and error codes.
  int Msg(UINT msg, WPARAM w = 0, LPARAM l = 0) const {
    return static_cast<int>(::SendMessageA(m_hWnd, msg, w, l));
  }
};

class CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(PROGRESS_CLASSA, nullptr, style, rect, parent, id);
  }
  // MAKELPARAM packs both limits into 16 bits each, so ranges beyond a short need SetRange32, for
  // example 0 to 100000.
  void SetRange(short low, short high) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(low, high)); }
  void SetRange32(int low, int high) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(low), high); }
  void GetRange(int& low, int& high) const;
  // Returns the previous position.
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
  int GetPos() const { return static_cast<int>(::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0)); }
  int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
  // Returns the previous step; StepIt advances the position by the step set here.
  int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
  int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

// ---- Message boxes ---------------------------------------------------------------------------

// A message box owned by the main window (its last active pop-up), captioned with the
// application's name. Without an icon in `type`, OK and OK/Cancel boxes get the exclamation
// icon and Yes/No boxes the question icon, as the class library does.
int AFXAPI AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT help_id = 0);
// Unlike the text overload, its help id defaults to (UINT)-1 instead of 0.
int AFXAPI AfxMessageBox(UINT string_id, UINT type = MB_OK, UINT help_id = static_cast<UINT>(-1));
