// The common frame of every wizard page: a bold heading, a separator line, the page's own
// controls, a stretchable space and a footer line; the page's title and step for the caption;
// the labels of the wizard's buttons; the veto before leaving; automatic mnemonics.
#pragma once

#include <wx/event.h>
#include <wx/utils.h>
#include <wx/wizard.h>

class mgWizard;
class wxBoxSizer;
class wxStaticText;

// Directions handed to CanLeave.
enum LeaveDirection { LeaveBackward = 1, LeaveForward = 2 };

class MagnoraPageBase : public wxWizardPageSimple {
public:
  MagnoraPageBase() = default;

  // Creates the page as a child of the wizard, lays out the common frame, calls CreateControls
  // and adds the footer.
  void InitPage(mgWizard* wizard);

  virtual wxString GetTitle() const = 0;
  virtual int GetStepNumber() const = 0;
  virtual wxString GetHeading() const = 0;
  virtual wxString GetFooter() const;
  // Runs every time the page becomes current, after the heading is set.
  virtual void OnPageShown() {}
  // Asked before the wizard leaves the page; false keeps it.
  virtual bool CanLeave(LeaveDirection direction);
  virtual void SetBackLabel();
  virtual void SetNextLabel();
  virtual void SetCancelLabel();

  mgWizard* GetWizard() const { return m_wizard; }
  wxBoxSizer* GetPageSizer() const { return m_sizer; }
  wxStaticText* GetHeadingControl() const { return m_heading; }

protected:
  virtual void CreateControls() = 0;

  // Sets the label of the wizard's button with that identifier; a missing button is ignored.
  void SetButtonLabel(wxWindowID id, const wxString& label);
  // The wizard's button with that identifier, or null.
  wxWindow* FindWizardButton(wxWindowID id) const;

private:
  void OnPageChanged(wxWizardEvent& event);
  void OnPageChanging(wxWizardEvent& event);
  void UpdateHeading();
  void AssignPageMnemonics();

  mgWizard* m_wizard = nullptr;
  wxStaticText* m_heading = nullptr;
  wxBoxSizer* m_sizer = nullptr;
};

// A static text of the given width whose height fits the text wrapped to that width: used by
// every page for its explanations. The control's minimum size is its resulting client size.
wxStaticText* AddWrappedText(wxWindow* page, const wxString& text, int width = 450);
