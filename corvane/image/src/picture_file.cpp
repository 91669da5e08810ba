#include "image/picture_file.h"

#include <cstring>

#include "jpeg2bmp.h"
#include "win32/kernel32.h"

std::string JpegTempPath(LPCSTR path) {
  char folder[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return {};
  // Backslash as written for Windows paths; the slash too, since that is what our paths use.
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  std::string temp(folder, length);
  if (!temp.empty() && temp.back() != '/' && temp.back() != '\\') temp += '/';
  return temp + name + "_temp_file";
}

bool IsBitmapPath(LPCSTR path) {
  const size_t length = std::strlen(path);
  if (length < 3) return false;
  const char* end = path + length - 3;
  return lstrcmpiA(end, "bmp") == 0 || lstrcmpiA(end, "dib") == 0;
}

int LoadPictureFile(CDIB& dib, LPCSTR path) {
  if (IsBitmapPath(path)) return dib.Load(path);
  const std::string temp = JpegTempPath(path);
  if (temp.empty()) return DIB_ERR_READ;
  CnvJpegToBmp(path, temp.c_str());  // judged by whether its file loads
  const int result = dib.Load(temp.c_str());
  DeleteFileA(temp.c_str());
  return result;
}
