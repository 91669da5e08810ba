// Built without X11: there is never a window.
#include "projector_sim/screen.h"

namespace projsim {

std::unique_ptr<ScreenWindow> ScreenWindow::Open(const std::string&, std::string* error) {
  *error = "built without X11";
  return nullptr;
}

}  // namespace projsim
