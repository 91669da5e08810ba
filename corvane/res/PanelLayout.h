// Sizes and button rectangles of the panel's pictures, in client pixels (left, top, right,
// bottom; a point is inside when left <= x < right and top <= y < bottom). The panel and its
// pages hit-test with these, the artwork generator draws the buttons on them, and the panel
// compares a pressed rectangle with them by address, so each exists once in the program.
#pragma once

#include "resource.h"
#include "win32/types.h"

inline constexpr SIZE kStripSize{199, 32};
inline constexpr SIZE kPageSize{199, 129};  // the whole window with a page open

// ---- The strip -------------------------------------------------------------------------------
inline constexpr RECT kSettingsButton{7, 6, 27, 26};
inline constexpr RECT kAdjustButton{28, 6, 48, 26};
inline constexpr RECT kImageButton{49, 6, 69, 26};
inline constexpr RECT kComputerButton{76, 6, 96, 26};
inline constexpr RECT kVideoButton{97, 6, 117, 26};
inline constexpr RECT kMuteButton{118, 6, 138, 26};
inline constexpr RECT kPowerButton{139, 6, 160, 26};
inline constexpr RECT kHideButton{162, 6, 171, 14};

// ---- The adjustment page ---------------------------------------------------------------------
// Items in the order of the panel's support flags (and of the projector's queries).
enum AdjustItem { kBrightness, kContrast, kVolume, kSharpness, kHKeystone, kVKeystone, kAdjustItemCount };

struct AdjustItemLayout {
  RECT group;     // picture, decrease and increase control; the greyed bitmap covers it
  RECT decrease;  // the minus control
  RECT increase;  // the plus control
  UINT greyed;    // bitmap resource of the greyed group
};

// Left column: brightness, volume, vertical keystone; right: contrast, sharpness, horizontal
// keystone.
inline constexpr AdjustItemLayout kAdjustItems[kAdjustItemCount] = {
    {{31, 46, 89, 64}, {53, 46, 71, 64}, {71, 46, 89, 64}, IDB_GREY_BRIGHTNESS},
    {{109, 46, 165, 64}, {129, 46, 147, 64}, {147, 46, 165, 64}, IDB_GREY_CONTRAST},
    {{31, 71, 89, 89}, {53, 71, 71, 89}, {71, 71, 89, 89}, IDB_GREY_VOLUME},
    {{109, 71, 165, 89}, {129, 71, 147, 89}, {147, 71, 165, 89}, IDB_GREY_SHARPNESS},
    {{109, 96, 165, 114}, {129, 96, 147, 114}, {147, 96, 165, 114}, IDB_GREY_HKEYSTONE},
    {{31, 96, 89, 114}, {53, 96, 71, 114}, {71, 96, 89, 114}, IDB_GREY_VKEYSTONE},
};

// ---- The image page --------------------------------------------------------------------------
inline constexpr RECT kFolderButton{27, 56, 48, 76};
inline constexpr RECT kSendButton{124, 85, 174, 106};
inline constexpr RECT kZoomUpButton{88, 86, 103, 95};
inline constexpr RECT kZoomDownButton{88, 96, 103, 105};
inline constexpr RECT kFileNameField{49, 58, 179, 74};  // display only
inline constexpr RECT kZoomField{51, 88, 83, 102};      // display only
// The page fills the file-name field with the picture's colour at this point before it
// writes the name, so the artwork keeps it the field's background.
inline constexpr POINT kFileNameFieldSample{179, 58};
