// The about box: an HTML page with the banner, the product with its version and word size, the
// release date, the maker's copyright and links, and the notices of the libraries the program
// uses. Links open in the desktop's browser.
#pragma once

#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/html/htmlwin.h>

// Which library notices the page carries.
enum AboutCredits { CreditJpeg = 1, CreditTiff = 2 };

// The maker's own pages (the visit pages live on the update service, see VisitPageAddress).
extern const char* const kMakerHomePage;
extern const char* const kMakerSupportPage;
extern const char* const kToolkitHomePage;

// The HTML window of the about box: a clicked link goes to OpenUrl instead of being loaded.
class MyHtmlWindow : public wxHtmlWindow {
public:
  using wxHtmlWindow::wxHtmlWindow;
  void OnLinkClicked(const wxHtmlLinkInfo& link) override;
};

class wxAboutDialog : public wxDialog {
public:
  // Builds the whole box; the banner is "memory:about.png" from here until the destructor.
  wxAboutDialog(wxWindow* parent, const wxString& productLine, const wxString& version, int credits);
  ~wxAboutDialog() override;

  MyHtmlWindow* GetHtmlWindow() const { return m_html; }
  // The page as it was given to the HTML window.
  const wxString& GetPageSource() const { return m_page; }

private:
  MyHtmlWindow* m_html = nullptr;
  wxString m_page;
};

// Shows the about box modally and destroys it again (which removes the banner).
void ShowAboutDialog(wxWindow* parent, const wxString& productLine, const wxString& version, int credits);

// The page in the current interface language; `background` is written as the body's colour.
wxString BuildAboutPage(const wxString& productLine, const wxString& version, int credits, const wxColour& background);

// A date of the form "Jun  5 2011" as the day, the month's name in the interface language and
// the year: "5 June 2011", in German "5. Juni 2011". Empty when the text is no such date.
wxString FormatReleaseDate(const wxString& date);

// A version as shown to the user: a trailing ".0" dropped once ("4.0.0" reads "4.0").
wxString DisplayVersion(const wxString& version);

// The update service's visit page for `page` ("home" or "support"), naming product, platform,
// version and interface language.
wxString VisitPageAddress(const wxString& page);
