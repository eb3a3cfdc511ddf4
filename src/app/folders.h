// The desktop's folders the wizard starts in.
#pragma once

#include <wx/string.h>

// The user's documents folder; the home folder when the desktop names none or it does not
// exist (a fresh account often has no Documents folder yet, and nothing could be saved there).
wxString GetDocumentsFolder();
