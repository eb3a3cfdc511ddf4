/*
 * Collects warnings and errors and shows them together in one modal box on flush. The box has an
 * error icon if any error was logged.
 */
#include "app/guilog.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

void kdLogGui::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) {
  // Levels above warning (plain messages, info, debug and the like) are dropped, and so are empty
  // texts.
  if (level > wxLOG_Warning || message.empty()) return;
  if (level <= wxLOG_Error) m_hasError = true;
  m_messages.push_back(message);
}

void kdLogGui::Flush() {
  wxLog::Flush();
  // The box's own event loop may flush again; the messages are shown once.
  if (m_messages.empty() || m_showing) return;
  wxString text;
  for (const wxString& message : m_messages) text += (text.empty() ? "" : "\n") + message;
  const long icon = m_hasError ? wxICON_ERROR : wxICON_WARNING;
  // The list is cleared before the box opens, so messages logged while it is up wait for a later
  // flush.
  m_messages.clear();
  m_hasError = false;
  m_showing = true;
  wxMessageDialog box(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, text,
                      wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(), wxOK | icon);
  box.ShowModal();
  m_showing = false;
}
