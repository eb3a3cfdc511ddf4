// The about box: its page in English, German and other languages (date, product line, the two
// layouts of the links, the escaped language key, the library notices), links handed to the
// browser, the banner living in the memory file system only while a box exists, the real
// wizard's About button, and screenshots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wx/filesys.h>
#include <wx/html/htmlcell.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <memory>
#include <vector>

#include "app/aboutdialog.h"
#include "app/wizard.h"
#include "app/browser.h"
#include "i18n/catalogue.h"
#include "i18n/language.h"
#include "support/gui/guiharness.h"
#include "update/updatecheck.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class AboutBox : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test starts with the variable named by kUpdateServiceEnvironment unset.
    wxUnsetEnv(kUpdateServiceEnvironment);
    // The launcher records each address and reports success, so tests can read m_opened instead of
    // opening a browser. It captures this, which is why TearDown clears it before the fixture goes
    // away.
    SetBrowserLauncher([this](const wxString& address) {
      m_opened.push_back(address);
      return true;
    });
  }
  // Puts back the real catalogue table and English, so a test that switches language or blanks a
  // translation cannot change the pages of later tests.
  void TearDown() override {
    SetBrowserLauncher(nullptr);
    SetCatalogueTableForTesting(nullptr);
    gui::UseLanguage("en_GB");
  }

  static std::string Page(int credits = CreditJpeg | CreditTiff) {
    return BuildAboutPage("Korda Magnora", "4.0.2", credits, wxColour(0xd6, 0xd6, 0xd5)).utf8_string();
  }
  static std::string Visit(const char* page, const char* language) {
    return (wxString("https://update.korda-software.example/magnora/visit.php?page=") + page +
            "&product=Magnora_4&platform=" + UpdatePlatformText() + "&version=4.0.2&%6Cang=" + language)
        .utf8_string();
  }
  // Reports whether memory:about.png can be opened from the memory file system. When a size is
  // asked for, it also decodes the PNG to give its pixel size.
  static bool BannerRegistered(wxSize* size = nullptr) {
    // Silences the error that opening a missing file would log, because a missing banner is an
    // expected answer here.
    wxLogNull quiet;
    wxFileSystem files;
    // The unique_ptr owns the opened file, so it is closed on every return path.
    std::unique_ptr<wxFSFile> file(files.OpenFile("memory:about.png"));
    if (!file) return false;
    if (size) *size = wxImage(*file->GetStream(), wxBITMAP_TYPE_PNG).GetSize();
    return true;
  }

  std::vector<wxString> m_opened;
};

TEST_F(AboutBox, EnglishPage) {
  const std::string page = Page();
  EXPECT_THAT(page, ::testing::StartsWith("<html><head><meta http-equiv=\"Content-Type\" "
                                          "content=\"text/html; charset=UTF-8\"></head><body bgcolor=\"#d6d6d5\">"
                                          "<center><img src=\"memory:about.png\"></center><br><br>"));
  EXPECT_THAT(page, HasSubstr("<font size=+1><center><b>Korda Magnora 4.0.2&nbsp;(64-bit)</b></center></font>"));
  EXPECT_THAT(page, HasSubstr("<table><tr><td>Release date:</td><td>5 June 2011</td></tr></table>"));
  EXPECT_THAT(page, HasSubstr("Copyright (c) 2011 Korda. All rights reserved."));
  EXPECT_THAT(page, HasSubstr("<center><a href=\"" + Visit("home", "en_GB") + "\">Visit Website</a><br><br><a href=\"" +
                              Visit("support", "en_GB") + "\">Get Support</a></center>"));
  EXPECT_THAT(page, HasSubstr("<hr>This software uses wxWidgets. For more information go to: "
                              "<a href=\"https://www.wxwidgets.org/\">www.wxwidgets.org</a>"));
  EXPECT_THAT(page, Not(HasSubstr("&lang=")));
  EXPECT_THAT(page, ::testing::EndsWith("</body></html>"));
}

// All four combinations of the two credit flags. Each notice appears exactly when its flag is set.
TEST_F(AboutBox, LibraryNoticesFollowTheCredits) {
  const struct {
    int credits;
    bool jpeg, tiff;
  } cases[] = {
      {0, false, false}, {CreditJpeg, true, false}, {CreditTiff, false, true}, {CreditJpeg | CreditTiff, true, true}};
  for (const auto& c : cases) {
    const std::string page = Page(c.credits);
    EXPECT_EQ(
        page.find("<hr>This software is based in part on the work of the Independent JPEG Group") != std::string::npos,
        c.jpeg)
        << c.credits;
    EXPECT_EQ(page.find("<hr>This software uses LibTIFF which is:<br><br>Copyright (c) 1988-1997 Sam Leffler<br>"
                        "Copyright (c) 1991-1997 Silicon Graphics, Inc.") != std::string::npos,
              c.tiff)
        << c.credits;
  }
}

// FormatReleaseDate reads dates laid out like the compiler's date: a three-letter English month,
// the day padded with a blank to two characters, then the year. It writes the date in the current
// interface language.
TEST_F(AboutBox, ReleaseDateInTheInterfaceLanguage) {
  const struct {
    const char* language;
    const char* date;
  } cases[] = {{"en_GB", "5 June 2011"},
               {"de_DE", "5. Juni 2011"},
               {"fr_FR", "5 juin 2011"},
               {"ru_RU", "5 июня 2011"},
               {"ja_JP", "5 6月 2011"}};
  for (const auto& c : cases) {
    gui::UseLanguage(c.language);
    EXPECT_EQ(FormatReleaseDate("Jun  5 2011").utf8_string(), c.date) << c.language;
  }
  gui::UseLanguage("en_GB");
  EXPECT_EQ(FormatReleaseDate("Dec 31 1999"), "31 December 1999");
  // An unknown month gives an empty string.
  EXPECT_EQ(FormatReleaseDate("Foo  5 2011"), "");
  // A day that is not padded to two characters also gives an empty string.
  EXPECT_EQ(FormatReleaseDate("Jun 5 2011"), "");

  const struct {
    const char* version;
    const char* shown;
  } versions[] = {{"4.0.2", "4.0.2"}, {"4.0.0", "4.0"}, {"4.10", "4.10"}, {"", ""}};
  // Only a trailing ".0" is dropped: "4.0.0" is shown as "4.0", while "4.10" and "4.0.2" stay as
  // they are.
  for (const auto& v : versions) EXPECT_EQ(DisplayVersion(v.version), v.shown) << v.version;
}

TEST_F(AboutBox, GermanPageAndTheTableOfLinks) {
  gui::UseLanguage("de_DE");
  std::string page = Page();
  EXPECT_THAT(page, HasSubstr("<td>5. Juni 2011</td>"));
  EXPECT_THAT(page, HasSubstr("<center><a href=\"" + Visit("home", "de_DE") + "\">" +
                              Translate("Visit Website").utf8_string() + "</a>"));
  EXPECT_THAT(page, Not(HasSubstr("&lang=")));

  // A language without a translation of "Get Support" lists the maker's pages in a table.
  std::vector<const char*> table(kCatalogueTable, kCatalogueTable + kCatalogueLanguageCount * kCatalogueKeyCount);
  // The table is laid out as one row of kCatalogueKeyCount entries per language. Setting the entry
  // to nullptr on a copy removes one translation without touching the real table, and
  // SetCatalogueTableForTesting installs that copy.
  table[size_t(GetCurrentLanguage()) * kCatalogueKeyCount + size_t(FindCatalogueKey("Get Support"))] = nullptr;
  SetCatalogueTableForTesting(table.data());
  page = Page();
  EXPECT_THAT(page,
              HasSubstr("<table><tr><td>" + Translate("Internet-site").utf8_string() +
                        " :</td><td><a href=\"https://www.korda-software.example/\">www.korda-software.example</a>"
                        "</td></tr><tr><td>" +
                        Translate("Support").utf8_string() +
                        " :</td><td><a href=\"https://www.korda-software.example/support\">"
                        "www.korda-software.example/support</a></td></tr></table>"));
  // The table layout links straight to the maker's pages, so no visit.php address is left.
  EXPECT_THAT(page, Not(HasSubstr("visit.php")));
  EXPECT_THAT(page, HasSubstr("<td>5. Juni 2011</td>"));

  // English always shows the centred links.
  gui::UseLanguage("en_GB");
  EXPECT_THAT(Page(), HasSubstr("\">Get Support</a></center>"));
}

// Answers the about box, noting its title and whether the banner was there while it lived.
class ExpectAbout : public wxExpectModalBase<wxAboutDialog, ExpectAbout> {
public:
  // The test owns both outputs. The handler only writes through the pointers.
  ExpectAbout(wxString* title, wxSize* banner) : m_title(title), m_banner(banner) {}

protected:
  // This runs while the modal box is still open, which is the only time the banner should be
  // registered. Returning wxID_CANCEL then closes the box.
  int OnInvoked(wxAboutDialog* dialog) const override {
    *m_title = dialog->GetTitle();
    wxLogNull quiet;
    wxFileSystem files;
    std::unique_ptr<wxFSFile> file(files.OpenFile("memory:about.png"));
    if (file) *m_banner = wxImage(*file->GetStream(), wxBITMAP_TYPE_PNG).GetSize();
    return wxID_CANCEL;
  }

private:
  wxString* m_title;
  wxSize* m_banner;
};

TEST_F(AboutBox, WizardAboutButtonShowsTheBoxWithItsBanner) {
  gui::WizardUnderTest wizard;
  ASSERT_TRUE(wizard.IsButtonEnabled(wxID_ABOUT));
  wxString title;
  wxSize banner;
  // The click opens the About box modally, and wxTEST_DIALOG answers it with ExpectAbout.
  wxTEST_DIALOG(gui::Click(wizard.get(), wxID_ABOUT), ExpectAbout(&title, &banner));
  EXPECT_EQ(title, "About Korda Magnora 4.0.2");
  EXPECT_EQ(banner, wxSize(415, 232));
  // Once the box is closed, the banner is gone from the memory file system.
  EXPECT_FALSE(BannerRegistered());

  // Two boxes at once share the banner; it goes with the last one.
  {
    wxAboutDialog first(nullptr, "Korda Magnora", "4.0.2", 0);
    {
      // With an empty version, the title has no version part.
      wxAboutDialog second(nullptr, "Korda Magnora", "", 0);
      EXPECT_EQ(second.GetTitle(), "About Korda Magnora");
    }
    // The second box closing leaves the banner in place while the first box still exists.
    EXPECT_TRUE(BannerRegistered());
  }
  EXPECT_FALSE(BannerRegistered());
}

TEST_F(AboutBox, ClickedLinksGoToTheBrowser) {
  wxAboutDialog dialog(nullptr, "Korda Magnora", "4.0.2", CreditJpeg | CreditTiff);
  dialog.Show();
  gui::Settle();
  // The page's own "Visit Website" link, clicked in the HTML window.
  MyHtmlWindow* html = dialog.GetHtmlWindow();
  const wxHtmlContainerCell* root = html->GetInternalRepresentation();
  ASSERT_NE(root, nullptr);
  const wxHtmlCell* visit = nullptr;
  // Walks the page's terminal cells in order. The !visit test keeps the first cell linked to
  // page=home.
  for (wxHtmlTerminalCellsInterator cell(root->GetFirstTerminal(), root->GetLastTerminal()); cell; ++cell)
    if (!visit && cell->GetLink() && cell->GetLink()->GetHref().Contains("page=home")) visit = *cell;
  ASSERT_NE(visit, nullptr);
  wxMouseEvent click(wxEVT_LEFT_UP);
  // One pixel inside the cell's top-left corner, converted to scrolled coordinates, so the click
  // lands on the link even if the page has scrolled.
  click.SetPosition(html->CalcScrolledPosition(visit->GetAbsPos() + wxPoint(1, 1)));
  click.SetEventObject(html);
  html->ProcessWindowEvent(click);
  // A local page and an address with blanks.
  html->OnLinkClicked(wxHtmlLinkInfo("/usr/share/doc/magnora/read me.html"));
  html->OnLinkClicked(wxHtmlLinkInfo("https://www.korda-software.example/a b"));
  ASSERT_EQ(m_opened.size(), 3u);
  EXPECT_EQ(m_opened[0].utf8_string(), Visit("home", "en_GB"));
  EXPECT_EQ(m_opened[1], "file:///usr/share/doc/magnora/read%20me.html");
  EXPECT_EQ(m_opened[2], "https://www.korda-software.example/a%20b");
}

TEST_F(AboutBox, Screenshots) {
  for (const char* language : {"en_GB", "de_DE", "ja_JP"}) {
    gui::UseLanguage(language);
    wxAboutDialog dialog(nullptr, "Korda Magnora", "4.0.2", CreditJpeg | CreditTiff);
    dialog.Show();
    EXPECT_TRUE(gui::SaveScreenshot(&dialog, std::string("about_") + language)) << language;
    // The page fits the window's width: no horizontal scrolling. On a short screen the rest of
    // the page is scrolled into view.
    MyHtmlWindow* html = dialog.GetHtmlWindow();
    // A virtual width no larger than the client width means the page never needs horizontal
    // scrolling.
    EXPECT_LE(html->GetVirtualSize().x, html->GetClientSize().x) << language;
    if (html->GetVirtualSize().y > html->GetClientSize().y) {
      // Scrolls to the end of the page so a second screenshot shows the rest of it.
      html->Scroll(0, html->GetVirtualSize().y);
      EXPECT_TRUE(gui::SaveScreenshot(&dialog, std::string("about_") + language + "_end")) << language;
    }
  }
}

}  // namespace
