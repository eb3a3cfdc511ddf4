// The file the wizard starts with: the program's one optional argument (the desktop's
// "Open with" hands the chosen file to the program this way).
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// The first of the program's arguments (after its own name) as an absolute path; empty when
// there is none. Further arguments are ignored.
wxString StartFileFromArguments(const wxArrayString& arguments);

// An argument as the toolkit decoded it, given the character set of the user's locale
// ("UTF-8", "ISO-8859-1", ...). Without a locale the set is plain ASCII and the toolkit takes
// every byte of an argument for one character; the bytes are then read again as UTF-8, the
// encoding of file names on this system. Anything else is kept as decoded.
wxString DecodeArgument(const wxString& decoded, const wxString& localeCharset);
