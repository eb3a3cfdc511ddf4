/*
 * Adapts a wxProgressDialog to the ProgressDisplay interface behind one function-local static
 * instance. Show builds a new dialog and replaces any earlier one, Update forwards to it, and Hide
 * destroys it.
 */
#include "app/openprogress.h"

#include <memory>

#include <wx/app.h>
#include <wx/progdlg.h>

#include "resize/progressphase.h"

namespace {

class OpenProgressDialog : public ProgressDisplay {
public:
  void Show(const wxString& title, const wxString& message, int range, bool cancellable) override {
    int style = wxPD_SMOOTH | wxPD_AUTO_HIDE | wxPD_APP_MODAL;
    if (cancellable) style |= wxPD_CAN_ABORT;
    m_dialog.reset(new wxProgressDialog(title, message, range, wxTheApp->GetTopWindow(), style));
  }
  // With no dialog shown, Update answers true, so callers carry on.
  bool Update(int value) override { return !m_dialog || m_dialog->Update(value); }
  void Hide() override { m_dialog.reset(); }

private:
  std::unique_ptr<wxProgressDialog> m_dialog;
};

}  // namespace

ProgressDisplay* GetOpenProgressDisplay() {
  static OpenProgressDialog display;
  return &display;
}
