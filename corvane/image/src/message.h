#pragma once

#include "win32/types.h"

// Shows `text` to the user through the current sink.
void ShowDibMessage(LPCSTR text);
