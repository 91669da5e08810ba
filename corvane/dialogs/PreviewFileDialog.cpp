// The image file dialog: the preview box placed beside the standard controls, and the picture
// of the selected BMP, DIB or JPEG file loaded into it.
#include "PreviewFileDialog.h"

#include <cstring>
#include <string>

#include "image/dib.h"
#include "image/picture_file.h"
#include "jpeg2bmp.h"
#include "resource.h"

IMPLEMENT_DYNAMIC(CPreviewFileDialog, CFileDialog)

namespace {

bool EndsWithNoCase(const CString& text, LPCSTR tail) {
  const int n = static_cast<int>(std::strlen(tail));
  return text.GetLength() >= n && text.Right(n).CompareNoCase(tail) == 0;
}

}  // namespace

CPreviewFileDialog::CPreviewFileDialog(BOOL open, LPCSTR def_ext, LPCSTR file_name, DWORD flags, LPCSTR filter,
                                       CWnd* parent)
    : CFileDialog(open, def_ext, file_name, flags, filter, parent) {
  m_ofn.Flags |= OFN_ENABLETEMPLATE;
  m_ofn.lpTemplateName = MAKEINTRESOURCEA(IDD_PREVIEW_TEMPLATE);
  m_ofn.hInstance = AfxGetResourceHandle();
}

BOOL CPreviewFileDialog::OnInitDialog() {
  CFileDialog::OnInitDialog();
  preview.SubclassDlgItem(IDC_PREVIEW, this);
  CenterWindow();
  return TRUE;
}

void CPreviewFileDialog::OnInitDone() {
  CRect box, client;
  preview.GetWindowRect(&box);
  ScreenToClient(&box);
  GetClientRect(&client);
  const int left = box.left + (box.Width() - CPreviewStatic::kBox) / 2 - 5;
  const int top = (client.Height() - CPreviewStatic::kBox) / 2;
  preview.SetWindowPos(nullptr, left, top, CPreviewStatic::kBox, CPreviewStatic::kBox,
                       SWP_NOZORDER | SWP_NOACTIVATE);
  preview.Invalidate();
  GetParent()->CenterWindow();
}

void CPreviewFileDialog::OnFileNameChange() {
  const CString path = GetPathName();
  if (EndsWithNoCase(path, "bmp") || EndsWithNoCase(path, "dib")) {
    lastLoadResult = preview.Load(path);
  } else if (EndsWithNoCase(path, "jpg") || EndsWithNoCase(path, "jpeg")) {
    // Converted into the private temporary folder as "<name>_temp_file", shown, and removed
    // whether or not it loaded. The path is not limited to 260 bytes.
    const std::string temp = JpegTempPath(path);
    if (temp.empty()) {
      preview.Load("");
      lastLoadResult = DIB_ERR_READ;  // no temporary folder: nothing could be loaded
    } else {
      CnvJpegToBmp(path, temp.c_str());  // judged by whether its file loads
      lastLoadResult = preview.Load(temp.c_str());
      DeleteFileA(temp.c_str());
    }
  }
  Invalidate(TRUE);
}

void CPreviewFileDialog::OnFolderChange() {
  preview.Load("");
  Invalidate(TRUE);
}

void CPreviewFileDialog::OnTypeChange() {
  preview.Load("");
  Invalidate(TRUE);
}
