// The panel's operations that are built elsewhere: the projector operations behind the strip
// buttons. Until each one is there its button does nothing; whoever builds one removes its
// stand-in here.
#include "CorvaneDlg.h"

void CCorvaneDlg::OnPower() {}
void CCorvaneDlg::OnMute() {}
void CCorvaneDlg::OnSourceF1() {}
void CCorvaneDlg::OnSourceF2() {}
// Opens or closes the adjustment page after asking the projector what it supports.
void CCorvaneDlg::OnAdjust() {}
// Opens or closes the image page after asking whether the projector takes pictures.
void CCorvaneDlg::OnImage() {}
