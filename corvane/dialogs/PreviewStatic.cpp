// The preview box: loading a picture and drawing it fitted into the 158 x 158 box.
#include "PreviewStatic.h"

#include "image/dib.h"

IMPLEMENT_DYNAMIC(CPreviewStatic, CStatic)

BEGIN_MESSAGE_MAP(CPreviewStatic, CStatic)
  ON_WM_PAINT()
END_MESSAGE_MAP()

CPreviewStatic::CPreviewStatic() = default;

CPreviewStatic::~CPreviewStatic() { delete picture; }

int CPreviewStatic::Load(LPCSTR path) {
  if (path == nullptr || *path == '\0') {
    delete picture;
    picture = nullptr;
    return 0;
  }
  if (picture == nullptr) picture = new CDIB;
  const int result = picture->Load(path);
  if (result != DIB_OK) {
    // Whatever a failed read left behind is not shown: the box stays empty.
    delete picture;
    picture = nullptr;
  }
  return result;
}

CRect CPreviewStatic::PictureRect(const CRect& client, long w, long h) {
  CRect r = client;
  // 64-bit products: a picture may be taller or wider than 2^31 / 158 pixels.
  const long long box = kBox;
  if (h < w && w > kBox) {
    const int scaled = static_cast<int>(static_cast<long long>(h) * box / w);
    r.top += (kBox - scaled) / 2;
    r.bottom = r.top + scaled;
  } else if (h > kBox) {
    const int scaled = static_cast<int>(static_cast<long long>(w) * box / h);
    r.left += (kBox - scaled) / 2;
    r.right = r.left + scaled;
  } else {
    r.left += (kBox - static_cast<int>(w)) / 2;
    r.top += (kBox - static_cast<int>(h)) / 2;
    r.right = r.left + static_cast<int>(w);
    r.bottom = r.top + static_cast<int>(h);
  }
  return r;
}

void CPreviewStatic::OnPaint() {
  CPaintDC dc(this);
  if (picture == nullptr || picture->info == nullptr) return;
  CRect client;
  GetClientRect(&client);
  const CRect r = PictureRect(client, picture->info->biWidth, picture->info->biHeight);
  picture->Paint(&dc, &r, SRCCOPY);
}
