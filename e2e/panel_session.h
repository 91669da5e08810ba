// One whole session with Corvane as a person has it, shared by the serial and USB transports:
// the program runs its own life on the test's main thread (CCorvaneApp::InitInstance, as the
// executable does) while a person, on a thread of their own, acts only through the desktop: a
// second start of the corvane executable, pointer clicks at the panel's buttons, keys in the
// file dialog, the tray menu. Nothing calls into the panel; the person sees only windows on
// the screen and what the projector did.
#pragma once

#include <string>
#include <vector>

#include "support.h"

namespace e2e {

struct SessionSetup {
  Projector* projector = nullptr;
  std::string program;        // the corvane executable, started a second time
  std::string pictureFolder;  // holds `pictureName`, a JPEG
  std::string pictureName;
  std::string screenshots;    // folder for pictures of the screen at a few moments ("" = none)
  // With the projector in this process an idle session is seen as such, and the tick clock
  // is moved on through it. A projector in another process may be slow to answer without this
  // process seeing it: the clock then runs at its own pace.
  bool projectorInThisProcess = true;
};

// The command lines the projector receives in the session, in order: the start-up search
// finds it (the first port that answers), the second start's port check, power on, mute, the
// computer source, the six adjustment queries, the volume increase `held` times (held for
// repeats, and once on release), the image page, and the picture at 200 %.
std::vector<std::string> SessionLines(int held);

// Runs the program (theApp.InitInstance) on this thread and the person's part on another
// until the person chooses Exit in the tray menu. Returns "" when every step happened as a
// person would see it, else what went wrong (the program was then made to end).
std::string RunSession(const SessionSetup& setup);

}  // namespace e2e
