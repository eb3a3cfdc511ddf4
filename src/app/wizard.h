// The wizard window: the maker's generic wizard (scWizard), with an About button and an abort
// confirmation (scAppWizard), and this program's wizard owning the resize document (mgWizard).
#pragma once

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/utils.h>
#include <wx/wizard.h>

#include "util/settings.h"

class ResampleJobMain;
class mgFilterDocSelection;
class MagnoraPageBase;

class scWizard : public wxWizard {
public:
  scWizard(wxWindow* parent, const wxBitmap& picture);
};

class scAppWizard : public scWizard {
public:
  scAppWizard(wxWindow* parent, const wxBitmap& picture);

  // The first time the wizard is shown the About button moves to the left edge, level with
  // Next (the program shows one wizard in its life).
  bool Show(bool show = true) override;

  virtual void ShowAbout() = 0;

  // Whether an abort was confirmed in this process (for tests).
  static bool IsAbortConfirmed();
  static void ResetAbortConfirmationForTesting();

private:
  void OnAbout(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnCancel(wxWizardEvent& event);
  void OnPageChanged(wxWizardEvent& event);

  bool m_aboutPlaced = false;
};

class mgWizard : public scAppWizard {
public:
  // The eight pages, in the order they are made.
  enum PageIndex {
    PageWelcome = 0,
    PageChooseImage,
    PageImagePurpose,
    PagePrintSize,
    PagePixelSize,
    PageOutputName,
    PageConfirmation,
    PageFinished,
    PageCount
  };

  mgWizard(wxWindow* parent, const wxBitmap& picture);
  ~mgWizard() override;

  ResampleJobMain* GetDocument() const { return m_document; }
  mgFilterDocSelection* GetSelection() const { return m_selection; }
  bool GetPreferPrint() const { return m_preferPrint; }

  MagnoraPageBase* GetPage(PageIndex index) const { return m_pages[index]; }

  void ShowAbout() override;

  // Reads the remembered resize settings into the document and the prefer-print flag.
  void LoadResizeSettings();
  // Writes them from the document (when the finish page is shown).
  void StoreResizeSettings();

  // Makes the eight pages, links them and sizes the wizard (everything but the modal run).
  void CreatePages();

private:
  SettingsKeyTable m_keys;
  ResampleJobMain* m_document = nullptr;
  mgFilterDocSelection* m_selection = nullptr;
  bool m_preferPrint = true;
  MagnoraPageBase* m_pages[PageCount] = {};
};

// The picture shown at the wizard's left, decoded from the copy built into the program.
wxBitmap LoadWizardPicture();

// Builds the wizard with its pages, ready to run from the welcome page. A start file (the
// program's argument) is offered on the image page instead of the remembered one.
mgWizard* BuildWizard(const wxString& startFile = wxString());

// Builds the wizard, runs it modally from the welcome page and schedules the window for
// destruction when the run returns.
void BuildAndRunWizard(const wxString& startFile = wxString());
