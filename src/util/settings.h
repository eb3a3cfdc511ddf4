// The two settings stores ("Common", shared by the maker's programs, and the application's
// own), opened and closed for every single read or write so that nothing is cached and a
// setting survives the process being killed right after it was written.
#pragma once

#include <wx/string.h>

enum SettingsStore {
  StoreCommon = 0,       // "Common"
  StoreApplication = 1,  // the application name, "Magnora 4"
};

class wxConfigBase;

// The store object itself, for a caller that needs several operations on it (the remembered
// answers of message dialogs). It stays open until CloseSettingsStore, which writes it back.
wxConfigBase* OpenSettingsStore(SettingsStore store);
void CloseSettingsStore(SettingsStore store);

// The per-user file behind `store` (for tests and diagnostics), in the user's configuration
// folder; its folder is made when missing, so that the file can be written at once.
wxString GetSettingsFileName(SettingsStore store);
// Where earlier versions kept that file (a dot file in the home folder); its values are
// carried over to the new file once, when the new file does not exist yet.
wxString GetOldSettingsFileName(SettingsStore store);

// Reads a string. With a non-empty default, `out` receives the default when the key is
// missing; with an empty default a missing key leaves `out` unchanged. Answers whether the
// key was found.
bool ReadSetting(SettingsStore store, const wxString& key, wxString& out, const wxString& def = wxString());
void WriteSetting(SettingsStore store, const wxString& key, const wxString& value);
// Deletes a whole group of the application store; a trailing "/" is dropped first.
void DeleteSettingsGroup(const wxString& path);

// "/Language": read from the common store, falling back to the application store with `def`.
wxString ReadLanguageSetting(const wxString& def);
// Writes "/Language" into the common store.
void WriteLanguageSetting(const wxString& code);
// Writes "LastCheckForUpdate" (seconds since 1970, decimal) into the application store.
void StampUpdateCheck();

// The wizard's remembered resize settings, addressed by index into an ordered key table.
// An index at or beyond the table's length does nothing and reads report "not found".
class SettingsKeyTable {
public:
  enum Key { InputName = 0, PreferPrint, PrintWidthUnit, PrintHeightUnit, OutputDir, KeyCount };

  SettingsKeyTable();
  SettingsKeyTable(const char* const* keys, int count);

  bool ReadString(int index, wxString& out, const wxString& def = wxString()) const;
  void WriteString(int index, const wxString& value) const;
  bool ReadBool(int index, bool& out) const;
  void WriteBool(int index, bool value) const;

  int GetCount() const { return m_count; }

private:
  const char* const* m_keys;
  int m_count;
};
