// The progress dialog of a resize: the toolkit's progress dialog with our own time labels
// ("Elapsed Time:", "Estimated Time Left:") and a translated Cancel button.
#pragma once

#include <wx/progdlg.h>

class kdProgressDialog : public wxProgressDialog {
public:
  kdProgressDialog(const wxString& title, const wxString& message, int maximum, wxWindow* parent, int style);
};
