/*
 * The step where the user picks print or screen. The choice rewires the wizard's page chain: Next
 * leads to the pixel-size page for screen or to the print-size page for print, and the output
 * page's Back returns to whichever was chosen. On each showing, the selection comes from the size
 * requests the document already holds. With no requests, it falls back to the wizard's print
 * preference.
 */
#include "app/imagepurposepage.h"

#include <algorithm>

#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/wizard.h"
#include "i18n/language.h"
#include "resize/filterdoc.h"

wxString ImagePurposePage::GetTitle() const {
  return Translate("Image Purpose");
}
wxString ImagePurposePage::GetHeading() const {
  return Translate("What will this image be used for?");
}

void ImagePurposePage::CreateControls() {
  wxBoxSizer* sizer = GetPageSizer();
  const wxSizerFlags text = wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(4));
  sizer->Add(AddWrappedText(this, Translate("The various uses of an image need different kind of approaches to "
                                            "resize the selected image.")),
             text);
  sizer->Add(AddWrappedText(this, Translate("Select 'Print' if you will be printing out the image on a deskjet or "
                                            "other printer type.")),
             text);
  sizer->Add(AddWrappedText(this, Translate("Select 'Screen' if you are using the enlarged image on the computer or "
                                            "for publishing on the Internet.")),
             text);
  sizer->AddSpacer(FromDIP(4));
  sizer->Add(AddWrappedText(this, Translate("The setting has no effect on the quality of the image. It allows you to "
                                            "adjust the appropriate settings for the output image.")),
             text);
  sizer->AddSpacer(FromDIP(4));
  const wxString items[] = {Translate("Print"), Translate("Screen")};
  m_purpose =
      new wxRadioBox(this, IdPurpose, wxString(), wxDefaultPosition, wxDefaultSize, 2, items, 1, wxRA_SPECIFY_COLS);
  // The minimum height is the larger of the current and best heights, so the sizer cannot squeeze
  // the two rows.
  m_purpose->SetMinSize(wxSize(-1, std::max(m_purpose->GetSize().y, m_purpose->GetBestSize().y)));
  sizer->Add(m_purpose, wxSizerFlags().Expand());
  m_purpose->Bind(wxEVT_RADIOBOX, &ImagePurposePage::OnPurpose, this);
}

void ImagePurposePage::OnPageShown() {
  ResampleJobMain* document = GetWizard()->GetDocument();
  const SizeRequests& sizes = document->GetSizeRequests();
  const bool pixels =
      sizes.GetRequest(QuantityPixelWidth).IsRequested() || sizes.GetRequest(QuantityPixelHeight).IsRequested();
  const bool print =
      sizes.GetRequest(QuantityPrintWidth).IsRequested() || sizes.GetRequest(QuantityPrintHeight).IsRequested();
  // Pixel requests win: a requested pixel width gives Screen even when print sizes are also set. A
  // print width alone gives Print. With no requests at all, the result is Screen unless the wizard
  // prefers print.
  const int purpose = pixels || (!print && !GetWizard()->GetPreferPrint()) ? PurposeScreen : PurposePrint;
  m_purpose->SetSelection(purpose);
  // Re-pointing on every showing keeps the chain right even when the user never touches the radio
  // box.
  PointToSizePage(purpose);
}

void ImagePurposePage::OnPurpose(wxCommandEvent& event) {
  // The event's selection index is the Purpose constant itself, because the items are Print then
  // Screen.
  PointToSizePage(event.GetSelection());
}

void ImagePurposePage::PointToSizePage(int purpose) {
  mgWizard* wizard = GetWizard();
  MagnoraPageBase* sizePage =
      wizard->GetPage(purpose == PurposeScreen ? mgWizard::PagePixelSize : mgWizard::PagePrintSize);
  SetNext(sizePage);
  // The output page is the print-size page's next, which never changes.
  if (wxWizardPageSimple* output =
          dynamic_cast<wxWizardPageSimple*>(wizard->GetPage(mgWizard::PagePrintSize)->GetNext()))
    output->SetPrev(sizePage);
}
