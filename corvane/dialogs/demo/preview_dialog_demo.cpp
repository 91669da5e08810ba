// Shows the image file dialog as the image page will: modal, owned by a small panel-like
// window, with the image filter. Prints the path chosen and the preview's last load result.
// Until the image page exists, this is how a person tries the dialog on a desktop:
//   preview-dialog-demo [folder]
#include <cstdio>

#include "CorvaneResources.h"
#include "PreviewFileDialog.h"
#include "resource.h"
#include "ui/x11.h"

int main(int argc, char** argv) {
  ui::RegisterX11Backend();
  static CWinApp app("Corvane");
  RegisterCorvaneResources();
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = "PreviewDemoPanel";
  RegisterClassA(&wc);
  CWnd panel;
  panel.CreateEx(WS_EX_TOOLWINDOW, "PreviewDemoPanel", "Corvane", WS_POPUP | WS_CAPTION | WS_VISIBLE, 80, 80, 240,
                 120, nullptr, nullptr);
  CString filter;
  filter.LoadString(IDS_IMAGE_FILTER);
  CPreviewFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, filter, &panel);
  if (argc > 1) dlg.m_ofn.lpstrInitialDir = argv[1];
  INT_PTR r = dlg.DoModal();
  if (r == IDOK) std::printf("%s\nlastLoadResult %d\n", static_cast<LPCSTR>(dlg.GetPathName()), dlg.lastLoadResult);
  else std::printf("cancelled\n");
  panel.DestroyWindow();
  return r == IDOK ? 0 : 1;
}
