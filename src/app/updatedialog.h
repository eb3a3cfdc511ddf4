// The update check as the user sees it: a busy notice while the request runs on a worker
// thread, then the answer, and for a newer version the question whether to open the download
// page, with the service's notes behind a details button.
#pragma once

#include <wx/dialog.h>

#include "update/updatecheck.h"

class wxButton;
class wxTextCtrl;

// The question about a newer version with the notes of the reply. Ends with wxID_YES or wxID_NO.
class kdUpdateDialog : public wxDialog {
public:
  // `info` is the reply's info text; every "<br>" in it becomes a line break.
  kdUpdateDialog(wxWindow* parent, const wxString& message, const wxString& info);

  // Shows or hides the details (as the details button does) and fits the dialog again.
  void ToggleDetails();

  wxButton* GetDetailsButton() const { return m_details; }
  wxTextCtrl* GetDetailsText() const { return m_text; }

private:
  void OnDetails(wxCommandEvent& event);
  void OnAnswer(wxCommandEvent& event);

  wxButton* m_details = nullptr;
  wxTextCtrl* m_text = nullptr;
};

// Runs the whole check and its dialogs for `product` (the application name), `version` and an
// optional distributor code. The wizard's windows take no input meanwhile but keep drawing.
void DoCheckForUpdatesDialog(const wxString& product, const wxString& version, const wxString& distributor);
// The same with the request's limits given.
void DoCheckForUpdatesDialog(const wxString& product, const wxString& version, const wxString& distributor,
                             const UpdateFetchOptions& options);
