// The keyboard hook behind the panel's shortcut: Quillhaven's HookKeyboard and UnhookKeyboard.
// Until the program links Quillhaven, KeyboardHookStandIn.cpp defines them and only keeps the
// target window, which KeyboardHookTarget reports.
#pragma once

#include "ui/types.h"
#include "win32/types.h"

extern "C" {
int HookKeyboard(HWND target);
int UnhookKeyboard();
}

// The window the installed hook reports to; null while none is installed.
HWND KeyboardHookTarget();
