// The shortcut table: the "ShortCut" setting is the index. The panel matches hook keystrokes
// against it; the settings dialog lists its texts.
#pragma once

#include "resource.h"
#include "win32/types.h"

struct ShortcutEntry {
  UINT text;     // string resource of the entry's name
  BYTE key;      // virtual key that goes down; 0: never matches
  bool ctrl;     // only while Ctrl is held
  bool alt;      // only while Alt is held
};

inline constexpr int kShortcutCount = 6;
inline constexpr ShortcutEntry kShortcuts[kShortcutCount] = {
    {IDS_SHORTCUT_OFF, 0, false, false},
    {IDS_SHORTCUT_F2, 0x71, false, false},          // F2, whatever modifiers are held
    {IDS_SHORTCUT_CTRL_W, 0x57, true, false},       // W
    {IDS_SHORTCUT_CTRL_SPACE, 0x20, true, false},   // the space bar
    {IDS_SHORTCUT_CTRL_ALT, 0x12, true, false},     // Alt (VK_MENU) with Ctrl already down
    {IDS_SHORTCUT_ALT_INSERT, 0x2D, false, true},   // Insert
};
