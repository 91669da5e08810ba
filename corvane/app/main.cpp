// The program: its application object and the start that picks the display.
#include "CorvaneApp.h"
#include "ui/session.h"
#include "ui/x11.h"

CCorvaneApp theApp;

int main() {
  ui::EndSessionOnSignals();
  // On a desktop the panel is an X11 window; without a display the program runs headless.
  ui::RegisterX11Backend();
  return AfxWinMain();
}
