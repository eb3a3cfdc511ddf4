// "Open with" and the program's look on the desktop: a wizard started with a file shows it on
// the image page as if it had been typed (Next enabled and opening it, also for a name with
// non-ASCII letters, and in place of the remembered image); a name that is no file leaves Next
// disabled without a message; the program's first argument is the file, decoded as the
// locale says; the wizard's window carries the program's icon.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include <wx/arrstr.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/textctrl.h>

#include "app/chooseimagepage.h"
#include "app/startfile.h"
#include "app/wizard.h"
#include "support/gui/guiharness.h"
#include "support/testenv.h"
#include "util/settings.h"

namespace {

class OpenWithTest : public ::testing::Test {
protected:
  void SetUp() override {
    gui::ClearSettings();
    scAppWizard::ResetAbortConfirmationForTesting();
  }
};

TEST_F(OpenWithTest, StartFileIsOnTheImagePageAsIfTyped) {
  const wxString photo = gui::MakePicture("photo.jpg");
  const wxString nonAscii =
      gui::MakePicture(wxString::FromUTF8("Gr\xc3\xb6\xc3\x9f"
                                          "e \xe6\x97\xa5\xe6\x9c\xac.jpg"));
  const wxString missing = wxString::FromUTF8(TestTempRoot().c_str()) + "/no such photo.jpg";
  // The start file takes the place of the image remembered from the last session.
  WriteSetting(StoreApplication, "/Resize Settings/InputName", gui::MakePicture("remembered.png"));
  const struct {
    const wxString& file;
    bool opens;
    const char* shot;
  } cases[] = {{photo, true, nullptr}, {nonAscii, true, "openwith_nonascii"}, {missing, false, "openwith_missing"}};
  for (const auto& c : cases) {
    gui::WizardUnderTest wizard(c.file);
    EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageWelcome));
    wizard.Next();
    auto* page = dynamic_cast<ChooseImagePage*>(wizard->GetPage(mgWizard::PageChooseImage));
    ASSERT_EQ(wizard.CurrentPage(), page);
    EXPECT_EQ(page->GetFileNameControl()->GetValue(), c.file);
    EXPECT_EQ(wizard.IsButtonEnabled(wxID_FORWARD), c.opens) << c.file;
    if (c.shot) {
      EXPECT_TRUE(gui::SaveScreenshot(wizard.get(), c.shot));
    }
    // A name that is no file: Next stays disabled and nothing is said (an unexpected message
    // box, also one the log shows when the wizard goes, fails the test).
    if (!c.opens) continue;
    wizard.Next();
    EXPECT_EQ(wizard.CurrentPage(), wizard->GetPage(mgWizard::PageImagePurpose)) << c.file;
    EXPECT_TRUE(page->GetLoadedFile().SameAs(wxFileName(c.file)));
  }
}

wxArrayString Arguments(std::initializer_list<const char*> list) {
  wxArrayString arguments;
  for (const char* argument : list) arguments.Add(argument);
  return arguments;
}

// The first argument after the program's name is the file, absolute; the others are ignored.
TEST(StartFileTest, FirstArgumentMadeAbsolute) {
  const wxString cwd = wxGetCwd();
  const struct {
    wxArrayString args;
    wxString expected;
  } cases[] = {
      {Arguments({"magnora"}), ""},
      {Arguments({"magnora", ""}), ""},
      {Arguments({"magnora", "/photos/a.jpg", "/photos/b.jpg"}), "/photos/a.jpg"},
      {Arguments({"magnora", "b c.jpg"}), cwd + "/b c.jpg"},
      {Arguments({"magnora", "~x.jpg"}), cwd + "/~x.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(StartFileFromArguments(c.args), c.expected) << c.args.size();
}

// Without a locale the toolkit takes each byte of an argument for one character; the bytes
// are read again as UTF-8. A locale with a character set decodes the argument itself.
TEST(StartFileTest, ArgumentsWithoutLocaleAreUtf8) {
  const char utf8[] =
      "/p/Gr\xc3\xb6\xc3\x9f"
      "e \xe6\x97\xa5\xe6\x9c\xac.jpg";
  const wxString bytewise(utf8, wxConvISO8859_1);  // what the toolkit makes of it in the C locale
  const wxString decoded = wxString::FromUTF8(utf8);
  const wxString latin1(
      "/p/Gr\xf6\xdf"
      "e.jpg",
      wxConvISO8859_1);  // bytes that are no UTF-8
  const struct {
    wxString argument;
    const char* charset;
    wxString expected;
  } cases[] = {
      {bytewise, "ANSI_X3.4-1968", decoded},  // C or POSIX, or a locale that is not generated
      {bytewise, "", decoded},
      {decoded, "UTF-8", decoded},
      {bytewise, "ISO-8859-1", bytewise},  // a real Latin-1 locale decoded it right
      {latin1, "ANSI_X3.4-1968", latin1},
      {"/p/plain.jpg", "ANSI_X3.4-1968", "/p/plain.jpg"},
      {decoded, "ANSI_X3.4-1968", decoded},  // characters beyond one byte are left alone
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeArgument(c.argument, c.charset), c.expected) << c.charset << " " << c.argument.utf8_str();
}

// The window carries the program's icon at the sizes of the desktop's icon theme, the same
// pictures that are installed.
TEST_F(OpenWithTest, WizardCarriesTheProgramIcon) {
  gui::WizardUnderTest wizard;
  const wxIconBundle& icons = wizard->GetIcons();
  ASSERT_EQ(icons.GetIconCount(), 3u);
  std::string source = MAGNORA_TEST_DATA;
  source.erase(source.rfind("/tests/data"));
  for (int size : {48, 128, 256}) {
    const wxIcon icon = icons.GetIconOfExactSize(size);
    ASSERT_TRUE(icon.IsOk()) << size;
    const wxImage shown = wxBitmap(icon).ConvertToImage();
    const wxString file = wxString::Format("%s/data/icons/hicolor/%dx%d/apps/magnora.png", source.c_str(), size, size);
    const wxImage installed(file, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(installed.IsOk()) << file;
    ASSERT_EQ(shown.GetSize(), installed.GetSize());
    // The middle of the icon is opaque: its colours are the installed picture's.
    for (int y = size / 4; y < size * 3 / 4; y += 3)
      for (int x = size / 4; x < size * 3 / 4; x += 3) {
        ASSERT_EQ(shown.GetRed(x, y), installed.GetRed(x, y)) << size << " " << x << "," << y;
        ASSERT_EQ(shown.GetGreen(x, y), installed.GetGreen(x, y));
        ASSERT_EQ(shown.GetBlue(x, y), installed.GetBlue(x, y));
      }
  }
}

}  // namespace
