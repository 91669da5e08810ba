// Corvane's resources: dialog templates, string table, tray menu, bitmaps and icon.
#pragma once

// Registers every resource of the program with the process's resource registry, so the
// Windows-style loaders find them by number. The program calls it at start, tests before
// they use a resource; later calls do nothing.
void RegisterCorvaneResources();
