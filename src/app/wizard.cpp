// The wizard window and its page graph.
#include "app/wizard.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "app/aboutdialog.h"
#include "app/chooseimagepage.h"
#include "app/confirmationpage.h"
#include "app/finishedpage.h"
#include "app/imagepurposepage.h"
#include "app/messagedialogs.h"
#include "app/outputnamepage.h"
#include "app/programicon.h"
#include "app/sizepages.h"
#include "app/welcomepage.h"
#include "app/wizardapp.h"
#include "app/wizardpicture.h"
#include "i18n/language.h"
#include "resize/filterdoc.h"
#include "util/version.h"

namespace {

// Once the user confirmed an abort, later cancels are not asked again in this process.
bool g_abortConfirmed = false;

}  // namespace

// The resize border lets the user enlarge the wizard beyond its fitted size.
scWizard::scWizard(wxWindow* parent, const wxBitmap& picture)
    : wxWizard(parent, wxID_ANY, wxString(), picture, wxDefaultPosition, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {}

// The About button is a child of the wizard outside any sizer; Show places it. Cancel asks for
// confirmation, Return is routed by the char hook, and each page change retitles the window.
scAppWizard::scAppWizard(wxWindow* parent, const wxBitmap& picture) : scWizard(parent, picture) {
  new wxButton(this, wxID_ABOUT, Translate("About"));
  Bind(wxEVT_BUTTON, &scAppWizard::OnAbout, this, wxID_ABOUT);
  Bind(wxEVT_WIZARD_CANCEL, &scAppWizard::OnCancel, this);
  Bind(wxEVT_CHAR_HOOK, &scAppWizard::OnCharHook, this);
  Bind(wxEVT_WIZARD_PAGE_CHANGED, &scAppWizard::OnPageChanged, this);
}

bool scAppWizard::Show(bool show) {
  // Placed once, and only when both buttons exist; otherwise the next Show tries again.
  if (show && !m_aboutPlaced) {
    wxWindow* about = FindWindow(wxID_ABOUT);
    wxWindow* next = FindWindow(wxID_FORWARD);
    if (about && next) {
      m_aboutPlaced = true;
      // Puts About 10 DIP from the left edge, at the same height as Next.
      about->Move(FromDIP(10), next->GetPosition().y);
    }
  }
  return scWizard::Show(show);
}

bool scAppWizard::IsAbortConfirmed() {
  return g_abortConfirmed;
}
void scAppWizard::ResetAbortConfirmationForTesting() {
  g_abortConfirmed = false;
}

void scAppWizard::OnAbout(wxCommandEvent&) {
  ShowAbout();
}

// Return presses the default button (Next) wherever the focus is, unless the focused control
// takes Return itself (a button presses itself, a multi-line text starts a new line): the
// toolkit alone would leave Return to a focused choice or list.
void scAppWizard::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // With Shift, Ctrl or another modifier held, Return goes its usual way.
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers()) {
    wxWindow* focus = FindFocus();
    wxTextCtrl* text = dynamic_cast<wxTextCtrl*>(focus);
    const bool focusTakesReturn = dynamic_cast<wxButton*>(focus) || (text && text->IsMultiLine());
    wxButton* button = dynamic_cast<wxButton*>(GetDefaultItem());
    if (!focusTakesReturn && button && button->IsEnabled()) {
      // The event goes through the button's own handling, so the wizard reacts as it does to a
      // click on that button.
      wxCommandEvent click(wxEVT_BUTTON, button->GetId());
      click.SetEventObject(button);
      button->ProcessWindowEvent(click);
      // Not skipped, so the Return is consumed and the focused control never sees it.
      return;
    }
  }
  event.Skip();
}

void scAppWizard::OnCancel(wxWizardEvent& event) {
  // After one confirmed abort every later cancel passes without a question; with no current page
  // nothing is asked either.
  if (g_abortConfirmed || !GetCurrentPage()) return;
  if (AskYesNo(Translate("Are you sure you want to abort?"), this, wxTheApp->GetAppDisplayName()))
    g_abortConfirmed = true;
  else
    event.Veto();
}

void scAppWizard::OnPageChanged(wxWizardEvent& event) {
  if (MagnoraPageBase* page = dynamic_cast<MagnoraPageBase*>(event.GetPage())) {
    // The total is fixed at 7 though there are eight pages, since both size pages are step 4; e.g.
    // the pixel page's title ends in "[Step 4 of 7]".
    const wxString step = wxString::Format(Translate("Step %d of %d"), page->GetStepNumber(), 7);
    SetTitle(wxString::Format("%s - %s [%s]", wxTheApp->GetAppDisplayName(), page->GetTitle(), step));
  }
  event.Skip();
}

mgWizard::mgWizard(wxWindow* parent, const wxBitmap& picture) : scAppWizard(parent, picture) {
  if (wxWindow* next = FindWindow(wxID_FORWARD)) next->SetFont(next->GetFont().Bold());
  // The wizard keeps the document itself; the selection reaches it only through the list made
  // here.
  m_document = new ResampleJobMain;
  m_selection = new mgFilterDocSelection;
  DynList<FilterDoc>* documents = new DynList<FilterDoc>;
  documents->Add(m_document);
  m_selection->SetDocuments(documents);
  LoadResizeSettings();
}

mgWizard::~mgWizard() {
  // The selection's list would delete the documents it holds; the wizard owns this one.
  if (DynList<FilterDoc>* documents = m_selection->GetDocuments()) documents->RemoveItem(m_document);
  delete m_selection;
  // Deleted only after the selection, whose list no longer holds it.
  delete m_document;
}

void mgWizard::ShowAbout() {
  const kdApp* app = dynamic_cast<const kdApp*>(wxTheApp);
  // Without a kdApp the built-in version string is shown.
  ShowAboutDialog(this, MAGNORA_VENDOR_NAME " " MAGNORA_PRODUCT_NAME,
                  DisplayVersion(app ? app->GetVersionString() : wxString(MAGNORA_VERSION)), CreditJpeg | CreditTiff);
}

void mgWizard::LoadResizeSettings() {
  bool preferPrint = true;
  // The prefer-print flag keeps its default of true unless the stored value can be read.
  if (m_keys.ReadBool(SettingsKeyTable::PreferPrint, preferPrint)) m_preferPrint = preferPrint;
  wxString text;
  if (m_keys.ReadString(SettingsKeyTable::InputName, text)) m_document->SetFilename(text, false);
  if (m_keys.ReadString(SettingsKeyTable::PrintWidthUnit, text))
    m_document->SetPrintWidthUnit(ParseUnit(text, CategoryLength));
  if (m_keys.ReadString(SettingsKeyTable::PrintHeightUnit, text))
    m_document->SetPrintHeightUnit(ParseUnit(text, CategoryLength));
  if (m_keys.ReadString(SettingsKeyTable::OutputDir, text)) {
    wxFileName output = m_document->GetOutputPath();
    output.SetPath(text);
    m_document->SetOutputPath(output);
  }
}

void mgWizard::StoreResizeSettings() {
  // The group is cleared first so keys not written this time do not survive from an earlier run;
  // e.g. after a pixel run no print units remain stored.
  DeleteSettingsGroup("/Resize Settings/");
  m_keys.WriteString(SettingsKeyTable::InputName, m_document->GetFilename());
  const SizeRequests& sizes = m_document->GetSizeRequests();
  // A pixel request wins when both kinds are requested; with neither, no PreferPrint key is
  // written, so the next start falls back to true.
  if (sizes.GetRequest(QuantityPixelWidth).IsRequested() || sizes.GetRequest(QuantityPixelHeight).IsRequested()) {
    m_keys.WriteBool(SettingsKeyTable::PreferPrint, false);
  } else if (sizes.GetRequest(QuantityPrintWidth).IsRequested() ||
             sizes.GetRequest(QuantityPrintHeight).IsRequested()) {
    m_keys.WriteBool(SettingsKeyTable::PreferPrint, true);
    if (m_document->IsPrintWidthUnitValid())
      m_keys.WriteString(SettingsKeyTable::PrintWidthUnit, UnitName(m_document->GetPrintWidthUnit(), true));
    if (m_document->IsPrintHeightUnitValid())
      m_keys.WriteString(SettingsKeyTable::PrintHeightUnit, UnitName(m_document->GetPrintHeightUnit(), true));
  }
  m_keys.WriteString(SettingsKeyTable::OutputDir, m_document->GetOutputPath().GetPath());
}

namespace {

// Sets both directions, so Next and Back agree for this pair.
void Link(wxWizardPageSimple* first, wxWizardPageSimple* second) {
  first->SetNext(second);
  second->SetPrev(first);
}

}  // namespace

void mgWizard::CreatePages() {
  // The order must match PageIndex, because m_pages[i] is later fetched by that enum.
  MagnoraPageBase* made[PageCount] = {new WelcomePage,   new ChooseImagePage, new ImagePurposePage, new PrintSizePage,
                                      new PixelSizePage, new OutputNamePage,  new ConfirmationPage, new FinishedPage};
  for (int i = 0; i < PageCount; ++i) {
    m_pages[i] = made[i];
    m_pages[i]->InitPage(this);
  }
  Link(m_pages[PageWelcome], m_pages[PageChooseImage]);
  Link(m_pages[PageChooseImage], m_pages[PageImagePurpose]);
  Link(m_pages[PageImagePurpose], m_pages[PagePrintSize]);
  // The purpose page's next is set twice and the second call wins, so this linking leads it to the
  // pixel page; both size pages go back to it.
  Link(m_pages[PageImagePurpose], m_pages[PagePixelSize]);
  Link(m_pages[PagePrintSize], m_pages[PageOutputName]);
  Link(m_pages[PagePixelSize], m_pages[PageOutputName]);
  Link(m_pages[PageOutputName], m_pages[PageConfirmation]);
  Link(m_pages[PageConfirmation], m_pages[PageFinished]);
  // Overrides the link to the confirmation page: Back from the finish page returns to the image
  // page.
  m_pages[PageFinished]->SetPrev(m_pages[PageChooseImage]);

  const wxSize best = m_pages[PagePrintSize]->GetBestSize();
  // The print page is taken as the measure and given 10% more width and 20% more height.
  SetPageSize(wxSize(int(best.x * 1.1), int(best.y * 1.2)));
  // The wizard sizes itself to the largest page reachable from the first one.
  GetPageAreaSizer()->Add(m_pages[PageWelcome]);
}

wxBitmap LoadWizardPicture() {
  wxMemoryInputStream stream(kWizardPicturePng, sizeof kWizardPicturePng);
  wxImage image(stream, wxBITMAP_TYPE_PNG);
  return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

mgWizard* BuildWizard(const wxString& startFile) {
  mgWizard* wizard = new mgWizard(nullptr, LoadWizardPicture());
  wizard->SetIcons(LoadProgramIcons());
  // A file given to the program takes the place of the remembered one on the image page.
  if (!startFile.empty()) wizard->GetDocument()->SetFilename(startFile, false);
  wizard->CreatePages();
  return wizard;
}

void BuildAndRunWizard(const wxString& startFile) {
  mgWizard* wizard = BuildWizard(startFile);
  // Runs modally from the welcome page; the window is destroyed once the run returns, and with it
  // the document.
  wizard->RunWizard(wizard->GetPage(mgWizard::PageWelcome));
  wizard->Destroy();
}
