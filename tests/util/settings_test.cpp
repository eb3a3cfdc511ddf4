// Settings stores: every call re-reads and re-writes the store file, so settings survive
// the process, a damaged file reads as empty without a message, and the key table and the
// language key reach the right stores.
#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testenv.h"
#include "util/settings.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (SettingsStore store : {StoreCommon, StoreApplication})
      for (const wxString& name : {GetSettingsFileName(store), GetOldSettingsFileName(store)})
        if (wxFileExists(name)) wxRemoveFile(name);
  }
};

// Counts every message that reaches the log while it is the active target.
class CountingLog : public wxLog {
public:
  CountingLog() : m_old(wxLog::SetActiveTarget(this)) {}
  ~CountingLog() override { wxLog::SetActiveTarget(m_old); }
  int count = 0;

protected:
  void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++count; }

private:
  wxLog* m_old;
};

void WriteRawFile(const wxString& name, const std::string& bytes) {
  FILE* f = std::fopen(name.utf8_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST_F(SettingsTest, ReadDefaultsAndRoundTrip) {
  wxString out = "untouched";
  // Missing key: an empty default leaves the value alone, a non-empty one is delivered.
  EXPECT_FALSE(ReadSetting(StoreApplication, "/Group/Key", out));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(ReadSetting(StoreApplication, "/Group/Key", out, "fallback"));
  EXPECT_EQ(out, "fallback");

  // Values with characters that look like environment variables come back as written.
  WriteSetting(StoreApplication, "/Group/Key", wxString::FromUTF8("$HOME/caf\xc3\xa9 ${X}"));
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Group/Key", out, "fallback"));
  EXPECT_EQ(out, wxString::FromUTF8("$HOME/caf\xc3\xa9 ${X}"));
  // The two stores are separate files.
  EXPECT_FALSE(ReadSetting(StoreCommon, "/Group/Key", out));
  EXPECT_TRUE(wxFileExists(GetSettingsFileName(StoreApplication)));
  EXPECT_NE(GetSettingsFileName(StoreApplication), GetSettingsFileName(StoreCommon));
}

TEST_F(SettingsTest, SettingSurvivesProcessKilledRightAfterWrite) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteSetting(StoreApplication, "/Resize Settings/OutputDir", "/tmp/out");
    SettingsKeyTable().WriteBool(SettingsKeyTable::PreferPrint, false);
    raise(SIGKILL);  // no exit handlers, no flushing of anything left open
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  wxString dir;
  EXPECT_TRUE(SettingsKeyTable().ReadString(SettingsKeyTable::OutputDir, dir));
  EXPECT_EQ(dir, "/tmp/out");
  bool print = true;
  EXPECT_TRUE(SettingsKeyTable().ReadBool(SettingsKeyTable::PreferPrint, print));
  EXPECT_FALSE(print);
}

TEST_F(SettingsTest, DamagedFileReadsAsEmptyWithoutMessage) {
  // A UTF-16 byte-order mark followed by noise, then text that is not key/value lines.
  static const char kNoise[] = "\xff\xfe\x00\x01garbage\x80\x81\n[unclosed group\n\x01\x02\x03\n";
  const std::string damaged[] = {
      std::string(kNoise, sizeof kNoise - 1),
      "[Resize Settings]\nno equals sign here\n]]]\n",
  };
  for (const std::string& bytes : damaged) {
    WriteRawFile(GetSettingsFileName(StoreApplication), bytes);
    CountingLog log;
    wxString out = "untouched";
    EXPECT_FALSE(SettingsKeyTable().ReadString(SettingsKeyTable::InputName, out));
    EXPECT_EQ(out, "untouched");
    bool print = true;
    EXPECT_FALSE(SettingsKeyTable().ReadBool(SettingsKeyTable::PreferPrint, print));
    EXPECT_TRUE(print);
    EXPECT_EQ(log.count, 0);
  }
}

TEST_F(SettingsTest, BoolOfWrongKindIsNotFound) {
  WriteSetting(StoreApplication, "/Resize Settings/PreferPrint", "yes please");
  CountingLog log;
  bool print = true;
  EXPECT_FALSE(SettingsKeyTable().ReadBool(SettingsKeyTable::PreferPrint, print));
  EXPECT_TRUE(print);
  EXPECT_EQ(log.count, 0);
}

TEST_F(SettingsTest, KeyTableUsesResizeKeysAndIgnoresBadIndex) {
  const SettingsKeyTable table;
  ASSERT_EQ(table.GetCount(), 5);
  const char* const names[] = {"InputName", "PreferPrint", "PrintWidthUnit", "PrintHeightUnit", "OutputDir"};
  for (int i = 0; i < 5; ++i) table.WriteString(i, wxString::Format("value %d", i));
  for (int i = 0; i < 5; ++i) {
    wxString out;
    EXPECT_TRUE(ReadSetting(StoreApplication, wxString("/Resize Settings/") + names[i], out)) << names[i];
    EXPECT_EQ(out, wxString::Format("value %d", i));
  }

  table.WriteBool(SettingsKeyTable::PreferPrint, true);
  bool b = false;
  EXPECT_TRUE(table.ReadBool(SettingsKeyTable::PreferPrint, b));
  EXPECT_TRUE(b);

  for (int bad : {-1, 5, 1000}) {
    table.WriteString(bad, "x");
    table.WriteBool(bad, false);
    wxString out = "untouched";
    EXPECT_FALSE(table.ReadString(bad, out, "default"));
    EXPECT_EQ(out, "untouched");
    b = true;
    EXPECT_FALSE(table.ReadBool(bad, b));
    EXPECT_TRUE(b);
  }
  // A smaller table of the caller's own.
  const char* const one[] = {"/Other/Key"};
  const SettingsKeyTable small(one, 1);
  small.WriteString(0, "v");
  wxString out;
  EXPECT_FALSE(small.ReadString(1, out));
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Other/Key", out));
  EXPECT_EQ(out, "v");
}

TEST_F(SettingsTest, DeleteGroupDropsTrailingSlash) {
  const SettingsKeyTable table;
  table.WriteString(SettingsKeyTable::InputName, "/a.jpg");
  table.WriteString(SettingsKeyTable::OutputDir, "/b");
  WriteSetting(StoreApplication, "/Other/Key", "kept");
  WriteSetting(StoreCommon, "/Resize Settings/InputName", "other store");

  DeleteSettingsGroup("/Resize Settings/");
  wxString out;
  EXPECT_FALSE(table.ReadString(SettingsKeyTable::InputName, out));
  EXPECT_FALSE(table.ReadString(SettingsKeyTable::OutputDir, out));
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Other/Key", out));
  EXPECT_TRUE(ReadSetting(StoreCommon, "/Resize Settings/InputName", out));
  // A bare "/" names no group and must not wipe the store.
  DeleteSettingsGroup("/");
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Other/Key", out));
}

TEST_F(SettingsTest, LanguageFallsBackFromCommonToApplicationStore) {
  EXPECT_EQ(ReadLanguageSetting("EN_US"), "EN_US");
  WriteSetting(StoreApplication, "/Language", "DE_DE");
  EXPECT_EQ(ReadLanguageSetting("EN_US"), "DE_DE");
  WriteLanguageSetting("FR_FR");
  EXPECT_EQ(ReadLanguageSetting("EN_US"), "FR_FR");
  wxString out;
  EXPECT_TRUE(ReadSetting(StoreCommon, "/Language", out));
  EXPECT_EQ(out, "FR_FR");
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Language", out));
  EXPECT_EQ(out, "DE_DE");
}

// The stores live in the maker's folder of the XDG configuration folder ($XDG_CONFIG_HOME,
// else ~/.config).
TEST_F(SettingsTest, StoresLiveInXdgConfigFolder) {
  const wxString home = wxGetHomeDir();
  const std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const struct {
    const char* configHome;  // null: unset
    wxString folder;
  } cases[] = {
      {"/tmp/elsewhere-config", "/tmp/elsewhere-config/Korda/"},
      {nullptr, home + "/.config/Korda/"},
      {"", home + "/.config/Korda/"},
  };
  for (const auto& c : cases) {
    if (c.configHome)
      setenv("XDG_CONFIG_HOME", c.configHome, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(GetSettingsFileName(StoreApplication), c.folder + "Magnora 4.conf");
    EXPECT_EQ(GetSettingsFileName(StoreCommon), c.folder + "Common.conf");
  }
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  wxFileName::Rmdir("/tmp/elsewhere-config", wxPATH_RMDIR_RECURSIVE);
  // Writing reaches the file of that name.
  WriteSetting(StoreApplication, "/Group/Key", "v");
  EXPECT_TRUE(wxFileExists(GetSettingsFileName(StoreApplication)));
}

// The dot files of earlier versions in the home folder are moved to the new place once, when
// the new file does not exist; after that a new dot file is not read.
TEST_F(SettingsTest, OldDotFilesAreCarriedOverOnce) {
  WriteRawFile(GetOldSettingsFileName(StoreApplication), "[Resize Settings]\nOutputDir=/old/out\nPreferPrint=0\n");
  WriteRawFile(GetOldSettingsFileName(StoreCommon), "Language=DE_DE\n");
  EXPECT_EQ(GetOldSettingsFileName(StoreApplication), wxGetHomeDir() + "/.Magnora 4");

  wxString dir;
  EXPECT_TRUE(SettingsKeyTable().ReadString(SettingsKeyTable::OutputDir, dir));
  EXPECT_EQ(dir, "/old/out");
  bool print = true;
  EXPECT_TRUE(SettingsKeyTable().ReadBool(SettingsKeyTable::PreferPrint, print));
  EXPECT_FALSE(print);
  EXPECT_EQ(ReadLanguageSetting("EN_US"), "DE_DE");
  for (SettingsStore store : {StoreCommon, StoreApplication}) {
    EXPECT_TRUE(wxFileExists(GetSettingsFileName(store)));
    EXPECT_FALSE(wxFileExists(GetOldSettingsFileName(store)));
  }

  // A dot file that appears again later (an old version still in use) is left alone.
  WriteRawFile(GetOldSettingsFileName(StoreApplication), "[Resize Settings]\nOutputDir=/older/out\n");
  SettingsKeyTable().WriteString(SettingsKeyTable::InputName, "/new.jpg");
  EXPECT_TRUE(SettingsKeyTable().ReadString(SettingsKeyTable::OutputDir, dir));
  EXPECT_EQ(dir, "/old/out");
  EXPECT_TRUE(wxFileExists(GetOldSettingsFileName(StoreApplication)));
}

TEST_F(SettingsTest, UpdateStampIsDecimalSecondsInApplicationStore) {
  StampUpdateCheck();
  wxString out;
  ASSERT_TRUE(ReadSetting(StoreApplication, "/LastCheckForUpdate", out));
  EXPECT_FALSE(ReadSetting(StoreCommon, "/LastCheckForUpdate", out));
  long long secs = 0;
  EXPECT_TRUE(out.ToLongLong(&secs)) << out;
  EXPECT_GT(secs, 0);
}

}  // namespace
