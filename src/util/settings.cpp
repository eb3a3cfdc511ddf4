// The settings stores over wxFileConfig. A store object lives only for the span of one read
// or write: it is made, used once and destroyed again, and destroying it writes the file
// back. Nothing is cached, so a change is on disk the moment the call returns and other
// programs sharing the common store see it at once.
//
// The files live in the user's configuration folder as the XDG conventions say
// ($XDG_CONFIG_HOME, else ~/.config), in a folder of the maker: "Korda/Common.conf" and
// "Korda/Magnora 4.conf". Earlier versions kept them as dot files in the home folder
// ("~/.Common", "~/.Magnora 4"); such a file is moved to the new place the first time its
// store is opened while the new file does not exist yet.
#include "util/settings.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "util/version.h"

namespace {

// Store objects by store. A slot is filled by OpenStore and emptied again by CloseStore
// within the same settings call; all settings calls run on the GUI thread.
wxFileConfig* g_stores[2] = {nullptr, nullptr};

const long kStoreStyle = wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE;

const char* StoreName(SettingsStore store) {
  return store == StoreCommon ? "Common" : MAGNORA_APP_NAME;
}

// The maker's folder in the user's configuration folder, made when missing (a failure shows
// later as a store that keeps nothing).
wxString SettingsFolder() {
  wxStandardPaths& paths = wxStandardPaths::Get();
  // The toolkit's XDG layout makes GetUserConfigDir answer $XDG_CONFIG_HOME or ~/.config.
  paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
  const wxString folder = paths.GetUserConfigDir() + "/" + MAGNORA_VENDOR_NAME;
  if (!wxFileName::DirExists(folder)) {
    wxLogNull noLog;
    wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  }
  return folder;
}

// Moves the file an earlier version kept in the home folder to the new place, once: only
// while the new file does not exist. A failed move leaves both places as they were.
void CarryOverOldStore(SettingsStore store, const wxString& fileName) {
  if (wxFileExists(fileName)) return;
  const wxString old = GetOldSettingsFileName(store);
  if (!wxFileExists(old)) return;
  wxLogNull noLog;
  wxRenameFile(old, fileName, false);
}

wxFileConfig* OpenStore(SettingsStore store) {
  const int slot = store == StoreCommon ? 0 : 1;
  if (!g_stores[slot]) {
    const wxString fileName = GetSettingsFileName(store);
    CarryOverOldStore(store, fileName);
    // A damaged or unreadable file reads as an empty store; keep the toolkit from
    // reporting it to the user.
    wxLogNull noLog;
    // Some damage (a line "=" without a name) trips the toolkit's internal checks while
    // the file is parsed, which would show an assertion box: they are off meanwhile.
    struct QuietAsserts {
      wxAssertHandler_t old = wxSetAssertHandler(nullptr);
      ~QuietAsserts() { wxSetAssertHandler(old); }
    } quiet;
    wxFileConfig* config = new wxFileConfig(StoreName(store), MAGNORA_VENDOR_NAME, fileName, wxString(), kStoreStyle);
    config->SetExpandEnvVars(false);
    config->SetPath("/");
    g_stores[slot] = config;
  }
  return g_stores[slot];
}

void CloseStore(SettingsStore store) {
  const int slot = store == StoreCommon ? 0 : 1;
  // Destruction flushes any change to the file. A failed write is not reported: the
  // setting is simply not kept.
  wxLogNull noLog;
  delete g_stores[slot];
  g_stores[slot] = nullptr;
}

// Opens `store`, runs `op` on it and closes it again.
template <class Op>
auto WithStore(SettingsStore store, Op op) {
  struct Closer {
    SettingsStore store;
    ~Closer() { CloseStore(store); }
  } closer{store};
  // A value of the wrong kind (say a bool that reads "yes") answers "not found" without
  // a message box.
  wxLogNull noLog;
  return op(*OpenStore(store));
}

}  // namespace

wxConfigBase* OpenSettingsStore(SettingsStore store) {
  return OpenStore(store);
}
void CloseSettingsStore(SettingsStore store) {
  CloseStore(store);
}

namespace {

const char* const kResizeKeys[SettingsKeyTable::KeyCount] = {
    "/Resize Settings/InputName",       "/Resize Settings/PreferPrint", "/Resize Settings/PrintWidthUnit",
    "/Resize Settings/PrintHeightUnit", "/Resize Settings/OutputDir",
};

}  // namespace

wxString GetSettingsFileName(SettingsStore store) {
  return SettingsFolder() + "/" + StoreName(store) + ".conf";
}

wxString GetOldSettingsFileName(SettingsStore store) {
  return wxGetHomeDir() + "/." + StoreName(store);
}

bool ReadSetting(SettingsStore store, const wxString& key, wxString& out, const wxString& def) {
  return WithStore(store, [&](wxFileConfig& config) {
    if (!def.empty()) return config.Read(key, &out, def);
    wxString value;
    if (!config.Read(key, &value)) return false;
    out = value;
    return true;
  });
}

void WriteSetting(SettingsStore store, const wxString& key, const wxString& value) {
  WithStore(store, [&](wxFileConfig& config) { return config.Write(key, value); });
}

void DeleteSettingsGroup(const wxString& path) {
  wxString group = path;
  while (!group.empty() && group.Last() == '/') group.RemoveLast();
  // An empty name would mean the whole store, which no caller asks for.
  if (group.empty()) return;
  WithStore(StoreApplication, [&](wxFileConfig& config) { return config.DeleteGroup(group); });
}

wxString ReadLanguageSetting(const wxString& def) {
  wxString code;
  if (ReadSetting(StoreCommon, "/Language", code)) return code;
  code = def;
  ReadSetting(StoreApplication, "/Language", code, def);
  return code;
}

void WriteLanguageSetting(const wxString& code) {
  WriteSetting(StoreCommon, "/Language", code);
}

void StampUpdateCheck() {
  // Written as a 64-bit count: the same text as a 32-bit one today, and still right
  // after January 2038.
  const long long now = static_cast<long long>(wxDateTime::Now().GetTicks());
  WriteSetting(StoreApplication, "LastCheckForUpdate", wxString::Format("%lld", now));
}

SettingsKeyTable::SettingsKeyTable() : m_keys(kResizeKeys), m_count(KeyCount) {}

SettingsKeyTable::SettingsKeyTable(const char* const* keys, int count) : m_keys(keys), m_count(keys ? count : 0) {
  if (m_count < 0) m_count = 0;
}

bool SettingsKeyTable::ReadString(int index, wxString& out, const wxString& def) const {
  if (index < 0 || index >= m_count) return false;
  return ReadSetting(StoreApplication, m_keys[index], out, def);
}

void SettingsKeyTable::WriteString(int index, const wxString& value) const {
  if (index < 0 || index >= m_count) return;
  WriteSetting(StoreApplication, m_keys[index], value);
}

bool SettingsKeyTable::ReadBool(int index, bool& out) const {
  if (index < 0 || index >= m_count) return false;
  return WithStore(StoreApplication, [&](wxFileConfig& config) {
    bool value = false;
    if (!config.Read(m_keys[index], &value)) return false;
    out = value;
    return true;
  });
}

void SettingsKeyTable::WriteBool(int index, bool value) const {
  if (index < 0 || index >= m_count) return;
  WithStore(StoreApplication, [&](wxFileConfig& config) { return config.Write(m_keys[index], value); });
}
