// The wizard's error log: errors and warnings collected since the last flush are shown in one
// message box captioned with the program's name (the toolkit's own log box would add an
// untranslated "Error" to the caption). Informational messages go nowhere.
#pragma once

#include <wx/arrstr.h>
#include <wx/log.h>

class kdLogGui : public wxLog {
public:
  void Flush() override;

protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
  wxArrayString m_messages;
  bool m_hasError = false;
  bool m_showing = false;
};
