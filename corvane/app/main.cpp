// The program: its application object and the start that picks the display.
#include <cstdio>
#include <cstring>

#include "CorvaneApp.h"
#include "corvane_version.h"
#include "ui/session.h"
#include "ui/x11.h"

CCorvaneApp theApp;

namespace {

const char kHelp[] =
    "usage: corvane [--help] [--version]\n"
    "\n"
    "Corvane runs a data projector on a serial port (COM1..COM9) or a USB cable from the\n"
    "notification area. The first start puts its icon in the tray and searches the projector;\n"
    "starting it again while it runs brings its panel up.\n"
    "\n"
    "Settings:  $XDG_CONFIG_HOME/corvane/corvane.ini (~/.config/corvane/corvane.ini)\n"
    "COM ports: links comN in ~/.config/corvane/dosdevices/ ($CORVANE_DOSDEVICES), e.g.\n"
    "           ln -s /dev/ttyUSB0 ~/.config/corvane/dosdevices/com1\n"
    "           without a link COMn is /dev/ttyS<n-1>.\n";

}  // namespace

int main(int argc, char** argv) {
  // The program takes no arguments of its own; only the two every installed program answers.
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return corvane::PrintVersion("corvane");
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    std::fprintf(stderr, "corvane: unexpected argument %s\n", argv[1]);
    std::fputs(kHelp, stderr);
    return 2;
  }
  ui::EndSessionOnSignals();
  // On a desktop the panel is an X11 window; without a display the program runs headless.
  ui::RegisterX11Backend();
  return AfxWinMain();
}
