// The wizard frame and its first pages: captions and steps, the page graph, button labels and
// states, the abort question, opening the image, the purpose choice, remembered settings, and
// screenshots of every page in English, German and Japanese.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/ffile.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/chooseimagepage.h"
#include "app/imagepurposepage.h"
#include "app/welcomepage.h"
#include "app/wizard.h"
#include "i18n/language.h"
#include "resize/filterdoc.h"
#include "support/gui/guiharness.h"
#include "util/settings.h"

// exiv2 0.27 hands images around as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

class WizardTest : public ::testing::Test {
protected:
  void SetUp() override {
    gui::ClearSettings();
    scAppWizard::ResetAbortConfirmationForTesting();
  }
  void TearDown() override { gui::UseLanguage("en_US"); }

  // Types a path into the image page.
  static void TypePath(gui::WizardUnderTest& wizard, const wxString& path) {
    auto* page = dynamic_cast<ChooseImagePage*>(wizard->GetPage(mgWizard::PageChooseImage));
    page->GetFileNameControl()->SetValue(path);  // sends the text event, as typing does
    gui::Settle();
  }
  static wxRadioBox* Purpose(gui::WizardUnderTest& wizard) {
    return dynamic_cast<ImagePurposePage*>(wizard->GetPage(mgWizard::PageImagePurpose))->GetPurposeControl();
  }
};

// Every page in three languages: caption, step, Back state and button labels.
TEST_F(WizardTest, EveryPageInThreeLanguages) {
  const struct {
    const char* code;
    const char* prefix;
  } languages[] = {{"en_US", "en"}, {"de_DE", "de"}, {"ja_JP", "ja"}};
  for (const auto& language : languages) {
    const wxString picture = gui::MakePicture(wxString("photo_") + language.prefix + ".png");
    gui::UseLanguage(language.code);
    scAppWizard::ResetAbortConfirmationForTesting();
    gui::WizardUnderTest wizard;
    const struct {
      const char* title;
      int step;
      const char* shot;
      const char* next;
      const char* back;
    } pages[] = {
        {"Welcome", 1, "1_welcome", "Next >", "< Back"},
        {"Choose Image", 2, "2_choose", "Next >", "< Back"},
        {"Image Purpose", 3, "3_purpose", "Next >", "< Back"},
        {"Select new size", 4, "4_printsize", "Next >", "< Back"},
        {"Choose name", 5, "5_output", "Next >", "< Back"},
        {"Confirmation", 6, "6_confirm", "Start >", "< Back"},
        {"Finished Resizing", 7, "7_finished", "Finish", "Continue"},
    };
    for (const auto& page : pages) {
      const wxString step = wxString::Format(Translate("Step %d of %d"), page.step, 7);
      EXPECT_EQ(wizard.Title(), wxString::Format("Magnora 4 - %s [%s]", Translate(page.title), step)) << language.code;
      EXPECT_EQ(wizard.IsButtonEnabled(wxID_BACKWARD), page.step != 1) << page.title;
      wxString next = wizard.ButtonLabel(wxID_FORWARD), back = wizard.ButtonLabel(wxID_BACKWARD);
      next.Replace("&", "");
      back.Replace("&", "");
      EXPECT_EQ(next, Translate(page.next)) << page.title;
      EXPECT_EQ(back, Translate(page.back)) << page.title;
      // The About button sits at the left edge, level with Next.
      EXPECT_EQ(wizard->FindWindow(wxID_ABOUT)->GetPosition(),
                wxPoint(wizard->FromDIP(10), wizard->FindWindow(wxID_FORWARD)->GetPosition().y));
      EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), std::string(language.prefix) + "_" + page.shot)) << page.shot;
      if (page.step == 2) TypePath(wizard, picture);
      if (page.step < 7) wizard.Next();
    }
    // "Continue" leads back to the image choice.
    wizard.Back();
    EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageChooseImage));
  }
}

TEST_F(WizardTest, AbortIsAskedOncePerProcess) {
  {
    gui::WizardUnderTest wizard;
    wxString question;
    wxTEST_DIALOG(wizard.Cancel(), gui::ExpectMessageBox(wxID_NO, &question));
    EXPECT_EQ(question, "Are you sure you want to abort?");
    EXPECT_TRUE(wizard.IsAlive());
    wxTEST_DIALOG(wizard.Cancel(), gui::ExpectMessageBox(wxID_YES));
    EXPECT_TRUE(gui::WaitFor([&] { return !wizard->IsShown(); }));
  }
  // Confirmed once: a later cancel is not asked again (an unexpected box fails the test).
  gui::WizardUnderTest again;
  again.Cancel();
  EXPECT_TRUE(gui::WaitFor([&] { return !again->IsShown(); }));
}

// Return presses Next even where the focused control (the language list) would not.
TEST_F(WizardTest, ReturnPressesNext) {
  gui::WizardUnderTest wizard;
  wxChoice* choice = dynamic_cast<WelcomePage*>(wizard->GetPage(mgWizard::PageWelcome))->GetLanguageChoice();
  choice->SetFocus();
  ASSERT_TRUE(gui::WaitFor([&] { return wxWindow::FindFocus() == choice; }));
  wxUIActionSimulator().Char(WXK_RETURN);
  EXPECT_TRUE(gui::WaitFor([&] { return wizard.CurrentPage() == wizard->GetPage(mgWizard::PageChooseImage); }));
}

TEST_F(WizardTest, ImagePageFollowsTheTypedPath) {
  const wxString picture = gui::MakePicture("typed.png");
  gui::WizardUnderTest wizard;
  wizard.Next();
  EXPECT_FALSE(wizard.IsButtonEnabled(wxID_FORWARD));  // first run: nothing offered
  TypePath(wizard, picture.Left(picture.length() - 1));
  EXPECT_FALSE(wizard.IsButtonEnabled(wxID_FORWARD));
  TypePath(wizard, picture);
  EXPECT_TRUE(wizard.IsButtonEnabled(wxID_FORWARD));
  TypePath(wizard, picture + "x");
  EXPECT_FALSE(wizard.IsButtonEnabled(wxID_FORWARD));
}

TEST_F(WizardTest, FailedOpenKeepsThePageAndShowsTheMessage) {
  const wxString bad = gui::MakePicture("bad.jpg");
  wxFFile(bad, "wb").Write(wxString("not a picture at all"));
  gui::WizardUnderTest wizard;
  wizard.Next();
  TypePath(wizard, bad);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the same path is tried again
    wxString message, caption;
    wxTEST_DIALOG(wizard.Next(), gui::ExpectMessageBox(wxID_OK, &message, &caption));
    EXPECT_EQ(message, wxString::Format("'%s' is not an image in a format this program knows.", bad));
    EXPECT_EQ(caption, "Magnora 4");
    EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageChooseImage));
  }
}

TEST_F(WizardTest, APhotoOpensUprightUnlessTheSettingKeepsItAsStored) {
  // 40 x 30 stored, tagged "turn a quarter clockwise to view".
  const wxString photo = gui::MakePicture("sideways.jpg", 40, 30);
  {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::string(photo.utf8_str()));
    ASSERT_TRUE(image.get());
    image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
    image->writeMetadata();
  }
  for (bool keep : {false, true}) {
    if (keep) WriteSetting(StoreApplication, "/KeepOrientation", "1");
    gui::WizardUnderTest wizard;
    wizard.Next();
    TypePath(wizard, photo);
    wizard.Next();
    ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageImagePurpose));
    const SourceSize size = wizard->GetDocument()->GetSourceSize();
    EXPECT_EQ(size.width, keep ? 40 : 30) << "keep " << keep;
    EXPECT_EQ(size.height, keep ? 30 : 40) << "keep " << keep;
  }
}

TEST_F(WizardTest, SamePathIsNotReopenedAnotherImageResetsTheSize) {
  const wxString first = gui::MakePicture("first.png", 40, 30);
  const wxString second = gui::MakePicture("second.bmp", 30, 40);
  gui::WizardUnderTest wizard;
  ResampleJobMain* document = wizard->GetDocument();
  document->SetOutputPath(wxFileName("/somewhere/out.tif"));
  wizard.Next();
  TypePath(wizard, first);
  wizard.Next();
  ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageImagePurpose));
  EXPECT_EQ(document->GetFilename(), first);
  EXPECT_EQ(document->GetOutputPath().GetFullPath(), "/somewhere/out.tif");  // the output name stays

  // A size entered, Back, and Next with the same path: not reopened (the file is damaged now,
  // so reopening would fail), the size is kept.
  document->SetPixelWidth(UnitPixels, 200);
  wxFFile(first, "wb").Write(wxString("damaged"));
  wizard.Back();
  wizard.Next();
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageImagePurpose));
  EXPECT_TRUE(document->GetSizeRequests().GetRequest(QuantityPixelWidth).IsRequested());

  // Another image: opened, and the size entered for the first one is gone.
  wizard.Back();
  TypePath(wizard, second);
  wizard.Next();
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageImagePurpose));
  EXPECT_EQ(document->GetFilename(), second);
  EXPECT_FALSE(document->GetSizeRequests().GetRequest(QuantityPixelWidth).IsRequested());
  EXPECT_EQ(document->GetOutputPath().GetFullPath(), "/somewhere/out.tif");
}

TEST_F(WizardTest, PurposeFollowsTheDocumentAndThePreference) {
  const wxString picture = gui::MakePicture("purpose.png");
  gui::WizardUnderTest wizard;
  ResampleJobMain* document = wizard->GetDocument();
  wizard.Next();
  TypePath(wizard, picture);
  wizard.Next();
  // First run: print preferred.
  EXPECT_EQ(Purpose(wizard)->GetSelection(), ImagePurposePage::PurposePrint);
  wizard.Next();
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PagePrintSize));
  wizard.Next();
  EXPECT_EQ(wizard.CurrentPage()->GetPrev(), wizard->GetPage(mgWizard::PagePrintSize));
  wizard.Back();
  wizard.Back();

  // A pixel size in the document selects "Screen", and the output page's Back leads there.
  document->SetPixelWidth(UnitPixels, 300);
  wizard.Back();
  wizard.Next();
  EXPECT_EQ(Purpose(wizard)->GetSelection(), ImagePurposePage::PurposeScreen);
  wizard.Next();
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PagePixelSize));
  wizard.Next();
  wizard.Back();
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PagePixelSize));
  wizard.Back();

  // Choosing in the radio box re-points the page graph.
  Purpose(wizard)->SetSelection(ImagePurposePage::PurposePrint);
  wxCommandEvent choose(wxEVT_RADIOBOX, ImagePurposePage::IdPurpose);
  choose.SetEventObject(Purpose(wizard));
  choose.SetInt(ImagePurposePage::PurposePrint);
  Purpose(wizard)->ProcessWindowEvent(choose);
  wizard.Next();
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PagePrintSize));
}

TEST_F(WizardTest, RememberedSettingsAreOffered) {
  const wxString picture = gui::MakePicture("remembered.png");
  WriteSetting(StoreApplication, "/Resize Settings/InputName", picture);
  WriteSetting(StoreApplication, "/Resize Settings/PreferPrint", "0");
  WriteSetting(StoreApplication, "/Resize Settings/PrintWidthUnit", "cm");
  WriteSetting(StoreApplication, "/Resize Settings/OutputDir", "/data/out");
  gui::WizardUnderTest wizard;
  ResampleJobMain* document = wizard->GetDocument();
  EXPECT_FALSE(wizard->GetPreferPrint());
  EXPECT_EQ(document->GetPrintWidthUnit(), UnitCentimetre);
  EXPECT_EQ(document->GetOutputPath().GetPath(), "/data/out");
  wizard.Next();
  EXPECT_TRUE(wizard.IsButtonEnabled(wxID_FORWARD));
  wizard.Next();  // the first Next always opens the image
  EXPECT_EQ(document->GetFilename(), picture);
  EXPECT_TRUE(document->HasImage());
  EXPECT_EQ(Purpose(wizard)->GetSelection(), ImagePurposePage::PurposeScreen);
}

// Damaged settings: the wizard starts without any message, and the image page simply has Next
// disabled for a remembered image that is gone.
TEST_F(WizardTest, BadSettingsStartQuietly) {
  wxFFile(GetSettingsFileName(StoreApplication), "wb").Write(wxString("\x01\x02[[[garbage\n=\n[Resize Settings\n"));
  WriteSetting(StoreCommon, "/Language", "xx_NOWHERE");
  WriteSetting(StoreApplication, "/Resize Settings/InputName", "/no/such/photo.jpg");
  EXPECT_EQ(InitLanguage(), 0);
  gui::WizardUnderTest wizard;
  EXPECT_EQ(wizard.Title(), "Magnora 4 - Welcome [Step 1 of 7]");
  wizard.Next();
  EXPECT_FALSE(wizard.IsButtonEnabled(wxID_FORWARD));
}

TEST_F(WizardTest, StoredAfterAPixelSize) {
  const wxString picture = gui::MakePicture("stored.png");
  WriteSetting(StoreApplication, "/Resize Settings/PrintWidthUnit", "inch");
  gui::WizardUnderTest wizard;
  ResampleJobMain* document = wizard->GetDocument();
  ASSERT_TRUE(document->SetSourceFile(picture));
  document->SetPixelWidth(UnitPercent, 200);
  document->SetOutputPath(wxFileName("/results/photo-Resized.png"));
  wizard->StoreResizeSettings();
  wxString text;
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Resize Settings/PreferPrint", text));
  EXPECT_EQ(text, "0");
  EXPECT_FALSE(ReadSetting(StoreApplication, "/Resize Settings/PrintWidthUnit", text));
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Resize Settings/InputName", text));
  EXPECT_EQ(text, picture);
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Resize Settings/OutputDir", text));
  EXPECT_EQ(text, "/results");

  // A print size: PreferPrint true with the unit's short name.
  document->ClearSizeRequests();
  document->SetPrintWidth(UnitCentimetre, 20);
  wizard->StoreResizeSettings();
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Resize Settings/PreferPrint", text));
  EXPECT_EQ(text, "1");
  EXPECT_TRUE(ReadSetting(StoreApplication, "/Resize Settings/PrintWidthUnit", text));
  EXPECT_EQ(text, UnitName(UnitCentimetre, true));
}

TEST_F(WizardTest, LanguageChoiceTakesEffectNextTime) {
  gui::WizardUnderTest wizard;
  wxChoice* choice = dynamic_cast<WelcomePage*>(wizard->GetPage(mgWizard::PageWelcome))->GetLanguageChoice();
  ASSERT_EQ(int(choice->GetCount()), GetLanguageCount());
  const int german = FindLanguage("de_DE");
  choice->SetSelection(german);
  wxCommandEvent event(wxEVT_CHOICE, WelcomePage::IdLanguage);
  event.SetEventObject(choice);
  event.SetInt(german);
  wxString message;
  wxTEST_DIALOG(choice->ProcessWindowEvent(event), gui::ExpectMessageBox(wxID_OK, &message));
  EXPECT_FALSE(message.empty());
  wxString stored;
  EXPECT_TRUE(ReadSetting(StoreCommon, "/Language", stored));
  EXPECT_EQ(stored, GetLanguageCode(german));
  EXPECT_EQ(GetCurrentLanguage(), 0);  // the interface keeps its language until the next start
  EXPECT_EQ(wizard.Title(), "Magnora 4 - Welcome [Step 1 of 7]");
}

// A German desktop on a machine without that locale: the interface is German from the first
// start, without the toolkit's "Cannot set locale" box (which the harness would report).
TEST_F(WizardTest, DesktopLanguageWithoutInstalledLocale) {
  const struct {
    const char* lang;
    const char* code;
  } cases[] = {{"de_DE.UTF-8", "de_DE"}, {"ja_JP.UTF-8", "ja_JP"}};
  for (const auto& c : cases) {
    wxSetEnv("LANG", c.lang);
    wxSetEnv("LC_ALL", c.lang);
    const int index = InitLanguage();
    EXPECT_EQ(GetLanguageCode(index), c.code);
    gui::WizardUnderTest wizard;
    EXPECT_EQ(wizard.Title(), wxString::Format("Magnora 4 - %s [%s]", Translate("Welcome"),
                                               wxString::Format(Translate("Step %d of %d"), 1, 7)));
    EXPECT_NE(Translate("Welcome"), "Welcome");
  }
  wxUnsetEnv("LC_ALL");
  wxSetEnv("LANG", "C.UTF-8");
}

}  // namespace
