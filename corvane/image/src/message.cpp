// The one way out for the conversion's message to the user.
#include "image/dib_convert.h"
#include "message.h"

#include "afx/afxwin.h"

// "BMPの形式が認識できない!!!" in Shift-JIS.
const char kUnsupportedFormatMessage[] =
    "BMP\x82\xcc\x8c\x60\x8e\xae\x82\xaa\x94\x46\x8e\xaf\x82\xc5\x82\xab\x82\xc8\x82\xa2!!!";

namespace {
void ShowInMessageBox(LPCSTR text) { AfxMessageBox(text, MB_OK); }
DibMessageSink g_sink = ShowInMessageBox;
}

DibMessageSink SetDibMessageSink(DibMessageSink sink) {
  DibMessageSink previous = g_sink;
  g_sink = sink;
  return previous;
}

void ShowDibMessage(LPCSTR text) {
  if (g_sink != nullptr) g_sink(text);
}
