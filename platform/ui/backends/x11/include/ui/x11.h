// The X11 back end: top-level windows as X windows, input from the X server, the work area
// from the window manager. X11 names stay inside the back end's sources.
#pragma once

#include <memory>

#include "ui/backend.h"

namespace ui {

// Registers the "x11" back end with the window core. A program calls it at start-up, before
// its first window; the core then picks it when CORVANE_BACKEND=x11, or when DISPLAY is set
// and CORVANE_BACKEND does not name another back end.
void RegisterX11Backend();

// An X11 back end on `display` (null: $DISPLAY); null when the display cannot be opened.
std::unique_ptr<Backend> MakeX11Backend(const char* display = nullptr);

}  // namespace ui
