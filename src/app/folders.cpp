/*
 * Chooses the wizard's starting folder: documents if it exists, otherwise home.
 */
#include "app/folders.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

wxString GetDocumentsFolder() {
  const wxString documents = wxStandardPaths::Get().GetDocumentsDir();
  if (!documents.empty() && wxFileName::DirExists(documents)) return documents;
  return wxGetHomeDir();
}
