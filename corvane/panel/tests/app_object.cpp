// The application object every panel test program has, as the program does.
#include "CorvaneApp.h"

CCorvaneApp theApp;
