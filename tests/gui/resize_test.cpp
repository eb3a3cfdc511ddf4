// The whole product path through the real wizard: size pages, output name, confirmation with
// the resize under its progress dialog, and the finish page; failures and cancelling; and
// screenshots of the pages with real content in English, German and Japanese.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/radiobox.h>
#include <wx/choice.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/chooseimagepage.h"
#include "app/confirmationpage.h"
#include "app/editrange.h"
#include "app/folders.h"
#include "app/imagepurposepage.h"
#include "app/outputnamepage.h"
#include "app/progressdialog.h"
#include "app/sizepages.h"
#include "app/wizard.h"
#include "formats/imageinfo.h"
#include "formats/registry.h"
#include "i18n/language.h"
#include "methods/filter.h"
#include "resize/filterdoc.h"
#include "support/gui/guiharness.h"
#include "support/testenv.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

wxString TempPath(const wxString& name) {
  return wxString::FromUTF8(TestTempRoot().c_str()) + "/" + name;
}

// A copy of the test photograph with EXIF data and an sRGB ICC profile of its own.
wxString MakePhotoWithMetadata(const wxString& name) {
  const wxString path = TempPath(name);
  EXPECT_TRUE(wxCopyFile(MAGNORA_TEST_DATA "/ladybird.jpg", path));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number bytes = 0;
  cmsSaveProfileToMem(srgb, nullptr, &bytes);
  Exiv2::DataBuf icc{long(bytes)};
  cmsSaveProfileToMem(srgb, icc.pData_, &bytes);
  cmsCloseProfile(srgb);
  auto image = Exiv2::ImageFactory::open(std::string(path.utf8_str()));
  image->readMetadata();
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Magnora Test Camera";
  exif["Exif.Photo.DateTimeOriginal"] = "2026:12:13 10:00:00";
  image->setExifData(exif);
  image->setIccProfile(icc);
  image->writeMetadata();
  return path;
}

struct WrittenFile {
  int width = 0, height = 0;
  bool hasAlpha = false;
  std::string make;
  long iccBytes = 0;
};

// What an output file holds: size and alpha through the program's own decoder, metadata and
// profile through exiv2.
WrittenFile ReadBack(const wxString& path) {
  WrittenFile file;
  wxImage image;
  {
    wxLogNull quiet;
    if (image.LoadFile(path)) {
      file.width = image.GetWidth();
      file.height = image.GetHeight();
      file.hasAlpha = image.HasAlpha();
    }
  }
  try {
    auto meta = Exiv2::ImageFactory::open(std::string(path.utf8_str()));
    meta->readMetadata();
    auto make = meta->exifData().findKey(Exiv2::ExifKey("Exif.Image.Make"));
    if (make != meta->exifData().end()) file.make = make->toString();
    if (meta->iccProfileDefined()) file.iccBytes = meta->iccProfile()->size_;
  } catch (const Exiv2::Error&) {}
  return file;
}

template <class Page>
Page* PageOf(gui::WizardUnderTest& wizard, mgWizard::PageIndex index) {
  return dynamic_cast<Page*>(wizard->GetPage(index));
}

class ResizeTest : public ::testing::Test {
protected:
  void SetUp() override {
    gui::ClearSettings();
    scAppWizard::ResetAbortConfirmationForTesting();
    documents = GetDocumentsFolder();
  }
  void TearDown() override { gui::UseLanguage("en_US"); }

  // Welcome → image page with `path` → purpose page.
  void OpenImage(gui::WizardUnderTest& wizard, const wxString& path) {
    if (wizard.CurrentPage() == wizard->GetPage(mgWizard::PageWelcome)) wizard.Next();
    ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageChooseImage));
    gui::TypeText(PageOf<ChooseImagePage>(wizard, mgWizard::PageChooseImage)->GetFileNameControl(), path);
    wizard.Next();
    ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageImagePurpose));
  }
  // The purpose page → the size page for that purpose.
  PixelPrintCommonPage* ChoosePurpose(gui::WizardUnderTest& wizard, int purpose) {
    gui::Choose(PageOf<ImagePurposePage>(wizard, mgWizard::PageImagePurpose)->GetPurposeControl(), purpose);
    wizard.Next();
    return dynamic_cast<PixelPrintCommonPage*>(wizard.CurrentPage());
  }
  // Types into a size field as a user would.
  static void TypeSize(SizeCtrl* control, const wxString& text) { gui::TypeText(control->GetEdit(), text); }
  static wxString Shown(SizeCtrl* control) { return control->GetEdit()->GetValue(); }

  wxString documents;
};

TEST_F(ResizeTest, PrintSizeOfAPhotographThenAnotherImageInPixels) {
  const wxString photo = MakePhotoWithMetadata("photo.jpg");
  gui::WizardUnderTest wizard;
  OpenImage(wizard, photo);
  PixelPrintCommonPage* print = ChoosePurpose(wizard, ImagePurposePage::PurposePrint);
  ASSERT_EQ(print, wizard->GetPage(mgWizard::PagePrintSize));
  // 20 cm wide at 300 dpi.
  gui::Choose(print->GetUnitChoice(), UnitCentimetre - UnitMillimetre);
  gui::Choose(print->GetResolutionChoice(), 4);
  TypeSize(print->GetWidthControl(), "20");
  EXPECT_EQ(Shown(print->GetWidthControl()), "20");
  EXPECT_EQ(Shown(print->GetHeightControl()), "12.50");  // 320 x 200 keeps its proportions
  EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), "en_4_printsize_photo"));
  wizard.Next();

  // The proposed name in the documents folder, kept.
  auto* output = PageOf<OutputNamePage>(wizard, mgWizard::PageOutputName);
  ASSERT_EQ(wizard.CurrentPage(), output);
  EXPECT_EQ(output->GetNameControl()->GetValue(), "photo-Resized.jpg");
  EXPECT_EQ(output->GetFolderLabel()->GetLabel(), documents + "/");
  EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), "en_5_output_photo"));
  wizard.Next();

  auto* confirmation = PageOf<ConfirmationPage>(wizard, mgWizard::PageConfirmation);
  ASSERT_EQ(wizard.CurrentPage(), confirmation);
  EXPECT_EQ(confirmation->GetOutputSizeValue()->GetLabel(), "7.874 x 4.9213 inches, 300 DPI.");
  EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), "en_6_confirm_photo"));
  wizard.Next();  // Start: the resize runs under its progress dialog

  ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageFinished));
  EXPECT_FALSE(wizard->FindWindow(wxID_CANCEL)->IsShown());
  const wxString result = documents + "/photo-Resized.jpg";
  const WrittenFile written = ReadBack(result);
  EXPECT_EQ(written.width, 2363);  // 20 cm at 300 dpi is 2362.2 pixels, rounded up
  EXPECT_EQ(written.height, 1477);
  EXPECT_EQ(written.make, "Magnora Test Camera");
  EXPECT_GT(written.iccBytes, 0);
  EXPECT_FALSE(wxFileExists(result + ".part"));

  // Continue: another image (a PNG with alpha) at 250 % in pixels, written as TIFF.
  wizard.Back();
  ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageChooseImage));
  EXPECT_TRUE(wizard->FindWindow(wxID_CANCEL)->IsShown());
  wxImage withAlpha(40, 30);
  withAlpha.InitAlpha();
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 30; ++y) withAlpha.SetAlpha(x, y, (unsigned char)(x * 6));
  const wxString alphaPath = TempPath("alpha.png");
  ASSERT_TRUE(withAlpha.SaveFile(alphaPath, wxBITMAP_TYPE_PNG));
  OpenImage(wizard, alphaPath);
  PixelPrintCommonPage* pixels = ChoosePurpose(wizard, ImagePurposePage::PurposeScreen);
  ASSERT_EQ(pixels, wizard->GetPage(mgWizard::PagePixelSize));
  TypeSize(pixels->GetWidthControl(), "100");
  EXPECT_EQ(Shown(pixels->GetHeightControl()), "75");
  wizard.Next();
  EXPECT_EQ(output->GetNameControl()->GetValue(), "alpha-Resized.png");  // a new name, same folder
  gui::TypeText(output->GetNameControl(), "alpha-Resized.tif");
  wizard.Next();
  wizard.Next();
  ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageFinished));
  const WrittenFile tiff = ReadBack(documents + "/alpha-Resized.tif");
  EXPECT_EQ(tiff.width, 100);
  EXPECT_EQ(tiff.height, 75);
  EXPECT_TRUE(tiff.hasAlpha);
}

// The size pages' arithmetic, each case from a fresh wizard.
TEST_F(ResizeTest, SizePageCases) {
  wxImage big(300, 200);
  big.SetOption(wxIMAGE_OPTION_RESOLUTIONUNIT, wxIMAGE_RESOLUTION_INCHES);
  big.SetOption(wxIMAGE_OPTION_RESOLUTIONX, 300);
  big.SetOption(wxIMAGE_OPTION_RESOLUTIONY, 300);
  const wxString at300 = TempPath("at300.png");
  ASSERT_TRUE(big.SaveFile(at300, wxBITMAP_TYPE_PNG));

  {  // 300 x 200 → width 600 shows 400, the typed field keeps its text; above 30000 is held.
    gui::WizardUnderTest wizard;
    OpenImage(wizard, at300);
    PixelPrintCommonPage* page = ChoosePurpose(wizard, ImagePurposePage::PurposeScreen);
    EXPECT_EQ(Shown(page->GetWidthControl()), "300");
    EXPECT_EQ(Shown(page->GetHeightControl()), "200");
    EXPECT_TRUE(page->GetProportionsBox()->GetValue());
    TypeSize(page->GetWidthControl(), "600");
    EXPECT_EQ(Shown(page->GetHeightControl()), "400");
    TypeSize(page->GetWidthControl(), "60000");
    EXPECT_EQ(page->GetWidthControl()->GetValue(), 30000);
    EXPECT_EQ(Shown(page->GetWidthControl()), "60000");  // not rewritten while typing
    TypeSize(page->GetWidthControl(), "600");
    // Unticking keeps both values; ticking again after editing the height follows the height.
    gui::Tick(page->GetProportionsBox(), false);
    TypeSize(page->GetHeightControl(), "100");
    EXPECT_EQ(Shown(page->GetWidthControl()), "600");
    gui::Tick(page->GetProportionsBox(), true);
    EXPECT_EQ(Shown(page->GetWidthControl()), "150");
    // Back and forth keeps the size.
    wizard.Back();
    wizard.Next();
    EXPECT_EQ(Shown(page->GetWidthControl()), "150");
    EXPECT_EQ(Shown(page->GetHeightControl()), "100");
    // The print page shows what the pixel size amounts to (at the source's 300 dpi).
    wizard.Back();
    PixelPrintCommonPage* print = ChoosePurpose(wizard, ImagePurposePage::PurposePrint);
    EXPECT_EQ(Shown(print->GetWidthControl()), "0.50");
    // For a 300 dpi source "Don't change" is selected, not the 300 dpi entry.
    EXPECT_EQ(print->GetResolutionChoice()->GetSelection(), 0);
    // 10 inches, then centimetres: 25.40; 150 dpi makes 1500 pixels.
    TypeSize(print->GetWidthControl(), "10");
    gui::Choose(print->GetUnitChoice(), UnitCentimetre - UnitMillimetre);
    EXPECT_EQ(Shown(print->GetWidthControl()), "25.40");
    gui::Choose(print->GetResolutionChoice(), 3);
    unsigned w = 0, h = 0;
    wizard->GetDocument()->GetOutputPixelSize(w, h);
    EXPECT_EQ(w, 1500u);
    // Back to the purpose page and "Screen": the pixel size the print size amounted to.
    wizard.Back();
    PixelPrintCommonPage* again = ChoosePurpose(wizard, ImagePurposePage::PurposeScreen);
    EXPECT_EQ(Shown(again->GetWidthControl()), "1500");
    EXPECT_EQ(Shown(again->GetHeightControl()), "1000");
  }
  {  // "Reduce noise/artifacts" switches to Tessel XL with that preset and back.
    gui::WizardUnderTest wizard;
    OpenImage(wizard, at300);
    PixelPrintCommonPage* page = ChoosePurpose(wizard, ImagePurposePage::PurposeScreen);
    EXPECT_EQ(wizard->GetDocument()->GetMethod()->GetKey(), "tessel");
    gui::Tick(page->GetReduceNoiseBox(), true);
    EXPECT_EQ(wizard->GetDocument()->GetMethod()->GetKey(), "tesselxl");
    gui::Tick(page->GetReduceNoiseBox(), false);
    EXPECT_EQ(wizard->GetDocument()->GetMethod()->GetKey(), "tessel");
  }
}

TEST_F(ResizeTest, OutputNameFormatsAndOverwriteQuestion) {
  const wxString picture = gui::MakePicture("picture.png", 20, 10);
  gui::WizardUnderTest wizard;
  OpenImage(wizard, picture);
  ChoosePurpose(wizard, ImagePurposePage::PurposeScreen);
  wizard.Next();
  auto* output = PageOf<OutputNamePage>(wizard, mgWizard::PageOutputName);
  ResampleJobMain* document = wizard->GetDocument();
  // A folder alone is no name.
  gui::TypeText(output->GetNameControl(), "");
  EXPECT_FALSE(wizard.IsButtonEnabled(wxID_FORWARD));
  // No extension and no format chosen yet: BMP.
  gui::TypeText(output->GetNameControl(), "plain");
  wizard.Next();
  EXPECT_EQ(document->GetOutputFormat(), "bmp");
  wizard.Back();
  gui::TypeText(output->GetNameControl(), "picture.png");  // exists: the source itself
  wxString question;
  wxTEST_DIALOG(wizard.Next(), gui::ExpectMessageBox(wxID_NO, &question));
  EXPECT_EQ(question, wxString::Format("'%s' already exists.\nDo you want to overwrite it?", picture));
  EXPECT_EQ(wizard.CurrentPage(), output);
  EXPECT_EQ(document->GetOutputFormat(), "png");
  // Chosen in the save dialog: no second question.
  const wxString chosen = TempPath("picture.png");
  wxTEST_DIALOG(gui::Click(output, OutputNamePage::IdBrowse), wxExpectModal<wxFileDialog>(chosen));
  EXPECT_FALSE(output->IsTyped());
  wizard.Next();
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageConfirmation));
}

TEST_F(ResizeTest, ShortenedPathKeepsTheLastFolderAndName) {
  gui::WizardUnderTest wizard;
  wxStaticText* control = new wxStaticText(wizard.get(), wxID_ANY, "x");
  const wxFileName longPath("/a-very-long-folder-name/another-long-folder/and-one-more-folder/last/photo.jpg");
  const int width = control->GetTextExtent("/.../last/photo.jpg").x + 2;
  EXPECT_EQ(ShortenPath(longPath, control, wxString(), width), "/.../last/photo.jpg");
  EXPECT_EQ(ShortenPath(longPath, control, wxString(), 10000), longPath.GetFullPath());
  EXPECT_EQ(ShortenPath(wxFileName("photo.jpg"), control, wxString(), 1), "photo.jpg");
}

// A job that fails keeps the confirmation page and shows the job's message: the output folder
// is removed while the wizard waits.
TEST_F(ResizeTest, FailedJobKeepsTheConfirmationPage) {
  const wxString source = gui::MakePicture("source.png", 64, 48);
  const wxString folder = TempPath("results");
  ASSERT_TRUE(wxFileName::Mkdir(folder));
  gui::WizardUnderTest wizard;
  OpenImage(wizard, source);
  ChoosePurpose(wizard, ImagePurposePage::PurposeScreen);
  wizard.Next();
  gui::TypeText(PageOf<OutputNamePage>(wizard, mgWizard::PageOutputName)->GetNameControl(),
                folder + "/source-Resized.png");
  wizard.Next();
  ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageConfirmation));
  ASSERT_TRUE(wxFileName::Rmdir(folder));
  wxString message;
  wxTEST_DIALOG(wizard.Next(), gui::ExpectMessageBox(wxID_OK, &message));
  EXPECT_NE(message.Find(folder), wxNOT_FOUND) << message;
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageConfirmation));
  EXPECT_FALSE(wxFileName::DirExists(folder));
}

// Presses Cancel in the progress dialog once it is up (a timer: the dialog's loop runs while
// the test waits inside the Start click).
class CancelProgressSoon : public wxTimer {
public:
  CancelProgressSoon() { StartOnce(50); }
  void Notify() override {
    for (wxWindow* window : wxTopLevelWindows)
      if (kdProgressDialog* dialog = dynamic_cast<kdProgressDialog*>(window)) {
        if (!shot) shot = gui::SaveScreenshot(dialog, "en_6_progress");
        gui::Click(dialog, wxID_CANCEL);
        return;
      }
    StartOnce(10);
  }
  static bool shot;
};
bool CancelProgressSoon::shot = false;

TEST_F(ResizeTest, CancelInTheProgressDialog) {
  const wxString source = gui::MakePicture("large.png", 900, 600);
  const wxString result = documents + "/large-Resized.png";
  gui::WizardUnderTest wizard;
  OpenImage(wizard, source);
  PixelPrintCommonPage* page = ChoosePurpose(wizard, ImagePurposePage::PurposeScreen);
  TypeSize(page->GetWidthControl(), "3600");
  wizard.Next();
  wizard.Next();
  // Cancel, then No: the job goes on and finishes.
  ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageConfirmation));
  CancelProgressSoon cancel;
  wxString question;
  wxTEST_DIALOG(wizard.Next(), gui::ExpectMessageBox(wxID_NO, &question));
  EXPECT_EQ(question, "Are you sure you want to abort?");
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageFinished));
  EXPECT_EQ(ReadBack(result).width, 3600);
  ASSERT_TRUE(wxRemoveFile(result));

  // Again with Yes, over an older output: stopped, the page stays, the older file untouched.
  {
    wxFFile older(result, "wb");
    older.Write(wxString("older output"));
  }
  wizard.Back();
  OpenImage(wizard, source);
  wizard.Next();
  wizard.Next();
  wxTEST_DIALOG(wizard.Next(), gui::ExpectMessageBox(wxID_YES));  // replace the older file
  ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageConfirmation));
  CancelProgressSoon cancelAgain;
  wxTEST_DIALOG(wizard.Next(), gui::ExpectMessageBox(wxID_YES));
  EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageConfirmation));
  wxString content;
  wxFFile(result).ReadAll(&content);
  EXPECT_EQ(content, "older output");
  wxArrayString leftovers;
  wxDir::GetAllFiles(documents, &leftovers, "*.part", wxDIR_FILES);
  EXPECT_TRUE(leftovers.empty());
}

// The pages with real content, in German and Japanese (English in the end-to-end test).
TEST_F(ResizeTest, PagesWithContentInGermanAndJapanese) {
  for (const char* code : {"de_DE", "ja_JP"}) {
    gui::UseLanguage(code);
    const std::string prefix = std::string(code).substr(0, 2);
    const wxString photo = MakePhotoWithMetadata(wxString::FromUTF8(("foto_" + prefix + ".jpg").c_str()));
    gui::WizardUnderTest wizard;
    OpenImage(wizard, photo);
    ChoosePurpose(wizard, ImagePurposePage::PurposePrint);
    EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), prefix + "_4_printsize_photo"));
    wizard.Back();
    ChoosePurpose(wizard, ImagePurposePage::PurposeScreen);
    EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), prefix + "_4_pixelsize_photo"));
    wizard.Next();
    EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), prefix + "_5_output_photo"));
    wizard.Next();
    EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), prefix + "_6_confirm_photo"));
    wizard.Next();
    ASSERT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageFinished));
    EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), prefix + "_7_finished_photo"));
  }
}

}  // namespace
