// CPreviewFileDialog: the system's open-file dialog with a preview box on its right, for the
// picture the image page sends to the projector. Run it modally; afterwards GetPathName() is
// the chosen file and lastLoadResult tells whether the last picture selected could be loaded.
#pragma once

#include "PreviewStatic.h"
#include "afx/afxdlgs.h"

class CPreviewFileDialog : public CFileDialog {
  DECLARE_DYNAMIC(CPreviewFileDialog)

 public:
  // The file dialog's arguments; the preview's template (136) is added to them.
  explicit CPreviewFileDialog(BOOL open, LPCSTR def_ext = nullptr, LPCSTR file_name = nullptr,
                              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr,
                              CWnd* parent = nullptr);

  int lastLoadResult = 0;  // result of the most recent preview load of a selected file
  CPreviewStatic preview;  // control 1005 of the template

 protected:
  BOOL OnInitDialog() override;
  void OnInitDone() override;
  void OnFileNameChange() override;
  void OnFolderChange() override;
  void OnTypeChange() override;
};
