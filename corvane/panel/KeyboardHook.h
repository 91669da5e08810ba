// The keyboard hook behind the panel's shortcut: Quillhaven's HookKeyboard and UnhookKeyboard,
// linked at load time.
#pragma once

#include "quillhaven/quillhaven.h"
