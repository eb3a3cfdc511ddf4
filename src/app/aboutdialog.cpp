#include "app/aboutdialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <algorithm>

#include "app/aboutbanner.h"
#include "app/browser.h"
#include "i18n/language.h"
#include "update/updatecheck.h"
#include "util/version.h"

const char* const kMakerHomePage = "https://www.korda-software.example/";
const char* const kMakerSupportPage = "https://www.korda-software.example/support";
const char* const kToolkitHomePage = "https://www.wxwidgets.org/";

namespace {

const char* const kBannerName = "about.png";
const int kBannerWidth = 415;
const int kBannerHeight = 232;

// The months as the catalogue knows them, in the form a date takes after the day number.
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

// "&" is replaced first, so the "&" of the entities added for "<" and ">" is not escaped a second
// time.
wxString HtmlText(const wxString& text) {
  wxString out = text;
  out.Replace("&", "&amp;");
  out.Replace("<", "&lt;");
  out.Replace(">", "&gt;");
  return out;
}

// Only the link text is escaped; the address goes into the href as given.
wxString Link(const wxString& address, const wxString& text) {
  return "<a href=\"" + address + "\">" + HtmlText(text) + "</a>";
}

// An address without its scheme and trailing "/", as the text of a link to it.
wxString ShortAddress(wxString address) {
  const int scheme = address.Find("://");
  if (scheme != wxNOT_FOUND) address = address.Mid(size_t(scheme) + 3);
  while (address.EndsWith("/")) address.RemoveLast();
  return address;
}

// Day, month (0-11) and year of a "Mmm dd yyyy" text.
bool ParseDate(const wxString& date, int& day, int& month, int& year) {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // The text must be exactly eleven characters: a three-letter English month, the day in
  // characters 4-5 (a leading space is trimmed), and the year in characters 7-10.
  if (date.length() != 11) return false;
  const wxString name = date.Left(3);
  month = -1;
  for (int i = 0; i < 12; ++i)
    if (name == wxString(months + 3 * i, 3)) month = i;
  // An unknown month name leaves month at -1, and the call fails. The day is only checked to be
  // 1-31, not against the month, and the year is not range-checked.
  long d = 0, y = 0;
  wxString dayText = date.Mid(4, 2);
  dayText.Trim(false);
  if (month < 0 || !dayText.ToLong(&d) || !date.Mid(7, 4).ToLong(&y) || d < 1 || d > 31) return false;
  day = int(d);
  year = int(y);
  return true;
}

// Keeps the banner registered under "about.png" while at least one about box exists.
int g_bannerUsers = 0;

void RegisterBanner() {
  // Only the first user registers. The counter is still raised for every later user, so each call
  // must be paired with UnregisterBanner.
  if (g_bannerUsers++ > 0) return;
  // The memory handler is added only when no handler takes "memory:" paths yet.
  if (!wxFileSystem::HasHandlerForPath("memory:about.png")) wxFileSystem::AddHandler(new wxMemoryFSHandler);
  // A banner that cannot be decoded leaves an empty picture; the page is shown regardless.
  wxLogNull quiet;
  wxMemoryInputStream stream(kAboutBannerPng, sizeof kAboutBannerPng);
  wxImage banner(stream, wxBITMAP_TYPE_PNG);
  // If the PNG cannot be decoded, a plain banner of the expected size is filled with the
  // button-face colour, so the page's img still finds a picture.
  if (!banner.IsOk()) {
    banner.Create(kBannerWidth, kBannerHeight);
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    banner.SetRGB(wxRect(0, 0, kBannerWidth, kBannerHeight), face.Red(), face.Green(), face.Blue());
  }
  wxMemoryFSHandler::AddFile(kBannerName, banner, wxBITMAP_TYPE_PNG);
}

void UnregisterBanner() {
  // The file is removed only when the last about box goes.
  if (--g_bannerUsers > 0) return;
  wxMemoryFSHandler::RemoveFile(kBannerName);
}

}  // namespace

void MyHtmlWindow::OnLinkClicked(const wxHtmlLinkInfo& link) {
  OpenUrl(link.GetHref());
}

wxString DisplayVersion(const wxString& version) {
  // Only one trailing ".0" is dropped: "3.1.0" gives "3.1", "3.0" gives "3", and "3.0.0" gives
  // "3.0".
  return version.EndsWith(".0") ? version.Left(version.length() - 2) : version;
}

wxString FormatReleaseDate(const wxString& date) {
  int day = 0, month = 0, year = 0;
  // An unparsable date gives an empty string, so the table cell stays empty.
  if (!ParseDate(date, day, month, year)) return wxString();
  // German puts a full stop and a space after the day number; other languages use a plain space
  // before the translated month.
  const wxString separator = GetLanguageCode() == "de_DE" ? ". " : " ";
  return wxString::Format("%d%s%s %d", day, separator, Translate(kMonths[month]), year);
}

wxString VisitPageAddress(const wxString& page) {
  wxString service;
  // With no configured service address, the built-in one is used.
  if (!GetUpdateServiceAddress(service)) service = kUpdateServiceAddress;
  wxString product = wxTheApp ? wxTheApp->GetAppName() : wxString(MAGNORA_APP_NAME);
  // Spaces become underscores so the product value in the query has none.
  product.Replace(" ", "_");
  return UpdateServicePage(service, "visit.php") + "?page=" + page +
         wxString::Format("&product=%s&platform=%s", product, UpdatePlatformText()) +
         wxString::Format("&version=%s", MAGNORA_VERSION) + wxString::Format("&lang=%s", GetLanguageCode());
}

wxString BuildAboutPage(const wxString& productLine, const wxString& version, int credits, const wxColour& background) {
  wxString page = "<html>" + HtmlHead();
  // The page's background is the dialog's button-face colour as a hex triplet, so the HTML blends
  // with the box.
  page += wxString::Format("<body bgcolor=\"#%02x%02x%02x\">", background.Red(), background.Green(), background.Blue());
  page += "<center><img src=\"memory:about.png\"></center><br><br>";

  page += "<font size=+1>";
  page += wxString::Format("<center><b>%s&nbsp;(%s-bit)</b></center>",
                           HtmlText(wxString::Format("%s %s", productLine, version)),
                           wxString::Format("%d", int(sizeof(void*) * 8)));
  page += "</font>";

  page += "<br><br><table><tr><td>" + HtmlText(Translate("Release date:")) + "</td><td>" +
          HtmlText(FormatReleaseDate(MAGNORA_RELEASE_DATE)) + "</td></tr></table><br><br>";

  int day = 0, month = 0, year = 0;
  if (!ParseDate(MAGNORA_RELEASE_DATE, day, month, year)) year = wxDateTime::GetCurrentYear();
  page += HtmlText(wxString::Format(Translate("Copyright (c) %d Korda. All rights reserved."), year));

  page += "<br><br>";
  // Links go through the service's visit page for language 0, or when "Get Support" has a
  // translation; otherwise the direct addresses are shown with their shortened text.
  if (GetCurrentLanguage() == 0 || Translate("Get Support") != "Get Support") {
    page += "<center>" + Link(VisitPageAddress("home"), Translate("Visit Website")) + "<br><br>" +
            Link(VisitPageAddress("support"), Translate("Get Support")) + "</center>";
  } else {
    page += "<table><tr><td>" + HtmlText(Translate("Internet-site")) + " :</td><td>" +
            Link(kMakerHomePage, ShortAddress(kMakerHomePage)) + "</td></tr><tr><td>" + HtmlText(Translate("Support")) +
            " :</td><td>" + Link(kMakerSupportPage, ShortAddress(kMakerSupportPage)) + "</td></tr></table>";
  }

  page += "<hr>" + wxString::Format("%s %s",
                                    HtmlText(Translate("This software uses wxWidgets. For more information go to:")),
                                    Link(kToolkitHomePage, ShortAddress(kToolkitHomePage)));
  if (credits & CreditJpeg)
    page += "<hr>" + HtmlText(Translate("This software is based in part on the work of the Independent JPEG Group"));
  if (credits & CreditTiff) {
    // LibTIFF's own copyright lines, quoted as the library gives them (not translated).
    page += "<hr>" + HtmlText(Translate("This software uses LibTIFF which is:")) +
            "<br><br>Copyright (c) 1988-1997 Sam Leffler<br>Copyright (c) 1991-1997 Silicon Graphics, Inc.";
  }
  page += "</body></html>";
  // "&lang" would be read as the entity for an angle bracket; the escaped "l" reaches the
  // service as the same letter.
  page.Replace("&lang=", "&%6Cang=");
  return page;
}

wxAboutDialog::wxAboutDialog(wxWindow* parent, const wxString& productLine, const wxString& version, int credits)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog") {
  wxString title = wxString::Format(Translate("About %s"), productLine);
  if (!version.empty()) title += wxString::Format(" %s", version);
  SetTitle(title);
  wxBusyCursor busy;

  RegisterBanner();
  m_html = new MyHtmlWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO | wxSUNKEN_BORDER,
                            "htmlWindow");
  // The page is laid out at the box's width; the box then grows to show all of it where the
  // screen allows, so the library notices need no scrolling.
  const wxSize minimum = FromDIP(wxSize(kBannerWidth * 11 / 10, kBannerHeight * 2));
  m_html->SetSize(minimum);
  m_page = BuildAboutPage(productLine, version, credits, wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  m_html->SetPage(m_page);
  // The frame is the difference between the window's outer height and its client height.
  const int frame = m_html->GetSize().y - m_html->GetClientSize().y;
  const int wanted = m_html->GetVirtualSize().y + frame;
  // The height is capped at four fifths of the usable display. For example, a page wanting 900 on
  // a 1080-pixel area gets 864, while a short page keeps the minimum height.
  const int screen = wxGetClientDisplayRect().height * 4 / 5;
  m_html->SetMinSize(wxSize(minimum.x, std::max(minimum.y, std::min(wanted, screen))));

  // Because the button uses wxID_CANCEL, it and the Escape key both end the modal dialog.
  wxButton* close = new wxButton(this, wxID_CANCEL, Translate("Close"));
  close->SetDefault();

  wxBoxSizer* content = new wxBoxSizer(wxVERTICAL);
  content->Add(m_html, wxSizerFlags(1).Expand());
  content->Add(close, wxSizerFlags().Centre().Border(wxTOP, FromDIP(10)));
  wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(10)));
  SetSizerAndFit(outer);
  Centre();
}

wxAboutDialog::~wxAboutDialog() {
  // This balances the RegisterBanner call in the constructor.
  UnregisterBanner();
}

void ShowAboutDialog(wxWindow* parent, const wxString& productLine, const wxString& version, int credits) {
  // The dialog lives on the stack, so its destructor releases the banner once ShowModal returns.
  wxAboutDialog dialog(parent, productLine, version, credits);
  dialog.ShowModal();
}
