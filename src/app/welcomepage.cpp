/*
 * Builds the first page as one column of wrapped texts, with stretch spacers between the
 * introduction, the language list and the update button. A language picked in the list is applied
 * at once through ChangeLanguage. The update button runs the whole update check with the app's
 * name, the built-in version and no distributor.
 */
#include "app/welcomepage.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/updatedialog.h"
#include "i18n/language.h"
#include "util/version.h"

wxString WelcomePage::GetTitle() const {
  return Translate("Welcome");
}

wxString WelcomePage::GetHeading() const {
  // The app's display name is put into the translated sentence, e.g. "Welcome to" plus the name.
  return wxString::Format(Translate("Welcome to %s."), wxTheApp->GetAppDisplayName());
}

void WelcomePage::CreateControls() {
  wxBoxSizer* sizer = GetPageSizer();
  const wxSizerFlags text = wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(4));
  sizer->Add(AddWrappedText(this, Translate("This wizard allows you to resize an image in a fast and simple way. "
                                            "It features the patented Tessel technology, guaranteeing the best "
                                            "possible result.")),
             text);
  sizer->AddStretchSpacer(1);
  sizer->Add(AddWrappedText(this, Translate("This software supports multiple languages. If you want to change the "
                                            "current language select it from the list.")),
             text);
  m_language = new wxChoice(this, IdLanguage);
  // Entry i is language i, so the current language index selects its entry and a selection passes
  // straight to ChangeLanguage.
  for (int i = 0; i < GetLanguageCount(); ++i) m_language->Append(wxString(GetLanguageName(i)));
  m_language->SetSelection(GetCurrentLanguage());
  sizer->Add(m_language, wxSizerFlags().Expand());
  sizer->AddStretchSpacer(1);
  sizer->Add(AddWrappedText(this, Translate("We want to offer you the best software available therefore we spend "
                                            "much effort in updating the software on a regular basis. Click on "
                                            "'Check for Update' to find out if a newer version of the software is "
                                            "available.")),
             text);
  sizer->AddSpacer(FromDIP(4));
  m_update = new wxButton(this, IdCheckForUpdate, Translate("Check for Update"));
  sizer->Add(m_update);
  m_language->Bind(wxEVT_CHOICE, &WelcomePage::OnLanguage, this);
  m_update->Bind(wxEVT_BUTTON, &WelcomePage::OnCheckForUpdate, this);
}

void WelcomePage::OnCheckForUpdate(wxCommandEvent&) {
  // The app's name, not its display name, is sent as the product, with an empty distributor code.
  DoCheckForUpdatesDialog(wxTheApp->GetAppName(), MAGNORA_VERSION, wxString());
}

void WelcomePage::OnLanguage(wxCommandEvent& event) {
  // A negative selection means no entry is chosen; the language then stays as it is.
  if (event.GetSelection() < 0) return;
  ChangeLanguage(event.GetSelection());
}
