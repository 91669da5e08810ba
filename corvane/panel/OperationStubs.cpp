// The panel's operations that are built elsewhere: the settings dialog, the tray menu and the
// shortcut's key matching. Until each one is there its button does nothing; whoever builds one
// removes its stand-in here.
#include "CorvaneDlg.h"

void CCorvaneDlg::OnSettings() {}
void CCorvaneDlg::OnTrayMenu() {}
// Answers 1 when the keystroke is the chosen shortcut (the hook then swallows it).
LRESULT CCorvaneDlg::OnHookKey(WPARAM, LPARAM) { return 0; }
