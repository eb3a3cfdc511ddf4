// The program's icon (the one the desktop shows for Magnora), built into the program so that
// the wizard's window carries it wherever the program was started from.
#pragma once

#include <wx/iconbndl.h>

// The icon at 48, 128 and 256 pixels.
wxIconBundle LoadProgramIcons();
