// Choosing the interface language at start-up (stored setting, system language) and the
// language list's change, which is stored for the next start.
#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/intl.h>

#include <cstdlib>
#include <vector>

#include "i18n/language.h"
#include "util/settings.h"

namespace {

const int kEnglish = 0, kGerman = 6, kFrench = 9, kItalian = 10, kJapanese = 11, kPortuguese = 17, kSwedish = 21;

// Each test starts from a first run: no settings files, English current, and a system
// language steered through the locale environment (which the toolkit reads on Unix).
class StartupTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (SettingsStore store : {StoreCommon, StoreApplication}) {
      const wxString file = GetSettingsFileName(store);
      if (wxFileExists(file)) wxRemoveFile(file);
    }
    InitLanguage("en_GB");
    SetSystemLocale("C");
    messages.clear();
    SetLanguageMessageHook([this](const wxString& message) { messages.push_back(message); });
  }
  void TearDown() override {
    SetLanguageMessageHook(nullptr);
    SetSystemLocale("C");
    ActivateLanguage(kEnglish);
  }

  static void SetSystemLocale(const char* name) {
    unsetenv("LANGUAGE");
    unsetenv("LC_MESSAGES");
    setenv("LC_ALL", name, 1);
    setenv("LANG", name, 1);
  }

  std::vector<wxString> messages;
};

TEST_F(StartupTest, StoredValueOrSystemLanguage) {
  struct Case {
    const char* common;       // "/Language" in the common store, null: absent
    const char* application;  // "/Language" in the application store, null: absent
    const char* system;       // the system locale
    int expected;
  } const cases[] = {
      {nullptr, nullptr, "fr_FR.UTF-8", kFrench},   // first run on a French system
      {nullptr, nullptr, "el_GR.UTF-8", kEnglish},  // a system language without a catalogue
      {nullptr, nullptr, "C", kEnglish},
      {nullptr, "EN_US", "de_DE.UTF-8", kGerman},  // "EN_US": the user never chose
      {nullptr, "en_us", "de_DE.UTF-8", kGerman},
      {"En_Us", nullptr, "sv_SE.UTF-8", kSwedish},
      {nullptr, "pt_PT", "fr_FR.UTF-8", kPortuguese},  // only in the application store
      {nullptr, "it_IT", "C", kItalian},
      {"ja_JP", "it_IT", "fr_FR.UTF-8", kJapanese},  // the common store wins
      {"xx_YY", nullptr, "fr_FR.UTF-8", kEnglish},   // matches no language
      {"en_GB", nullptr, "de_DE.UTF-8", kEnglish},   // an explicit English choice
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.common) WriteSetting(StoreCommon, "/Language", c.common);
    if (c.application) WriteSetting(StoreApplication, "/Language", c.application);
    SetSystemLocale(c.system);
    const int chosen = InitLanguage();
    EXPECT_EQ(chosen, c.expected) << (c.common ? c.common : "-") << " / " << (c.application ? c.application : "-")
                                  << " / " << c.system;
    EXPECT_EQ(GetCurrentLanguage(), c.expected);
  }
}

TEST_F(StartupTest, PreferredCodeOverridesSettings) {
  WriteSetting(StoreCommon, "/Language", "it_IT");
  EXPECT_EQ(InitLanguage("de_AT"), kGerman);
  EXPECT_EQ(Translate("Cancel"), "Abbrechen");
  EXPECT_NE(wxGetLocale(), nullptr);  // the toolkit locale of the language (set or not on this system)
  // A language without a catalogue: English, and no toolkit locale at all.
  EXPECT_EQ(InitLanguage("el_GR"), kEnglish);
  EXPECT_EQ(GetCurrentLanguage(), kEnglish);
  EXPECT_EQ(Translate("Cancel"), "Cancel");
  EXPECT_EQ(wxGetLocale(), nullptr);
}

TEST_F(StartupTest, ChangeLanguageStoresCodeAndNotifiesInNewLanguage) {
  WriteSetting(StoreApplication, "/Language", "sv_SE");
  ASSERT_EQ(InitLanguage(), kSwedish);

  EXPECT_FALSE(ChangeLanguage(kSwedish));  // the language already shown
  EXPECT_TRUE(messages.empty());

  EXPECT_TRUE(ChangeLanguage(kItalian));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], wxString::FromUTF8("L'impostazione avrà effetto al prossimo avvio del programma."));
  // The interface keeps its language until the next start.
  EXPECT_EQ(GetCurrentLanguage(), kSwedish);
  EXPECT_EQ(Translate("Cancel"), "Avbryt");
  // Written to the common store, which wins over the application store from now on.
  wxString stored;
  EXPECT_TRUE(ReadSetting(StoreCommon, "/Language", stored));
  EXPECT_EQ(stored, "it_IT");
  EXPECT_EQ(ReadLanguageSetting("EN_US"), "it_IT");

  EXPECT_FALSE(ChangeLanguage(kItalian));  // the same choice again shows nothing
  EXPECT_FALSE(ChangeLanguage(23));
  EXPECT_FALSE(ChangeLanguage(-1));
  EXPECT_EQ(messages.size(), 1u);

  EXPECT_TRUE(ChangeLanguage(kEnglish));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "This setting will be effective the next time the program is run.");
  EXPECT_EQ(ReadLanguageSetting("EN_US"), "en_GB");

  // The next start follows the stored choice.
  EXPECT_EQ(InitLanguage(), kEnglish);
}

TEST_F(StartupTest, ChangeLanguageWithoutHookStillStores) {
  SetLanguageMessageHook(nullptr);
  EXPECT_TRUE(ChangeLanguage(kJapanese));
  EXPECT_EQ(ReadLanguageSetting("EN_US"), "ja_JP");
  EXPECT_EQ(GetCurrentLanguage(), kEnglish);
}

}  // namespace
