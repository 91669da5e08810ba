// Process entry: starts WinMain as the Windows loader would, with no command line.
#include "win32/kernel32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

int main() {
  char command_line[] = "";
  return WinMain(GetModuleHandleA(nullptr), nullptr, command_line, 1 /* SW_SHOWNORMAL */);
}
