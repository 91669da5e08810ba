// The program entry of a class-library program: its application object does the rest.
#include "afx/afxwin.h"

int main() { return AfxWinMain(); }
