#include "app/browser.h"

#include <wx/log.h>
#include <wx/utils.h>

namespace {

BrowserLauncher g_launcher;

}  // namespace

void OpenUrl(const wxString& address) {
  wxString url = address;
  if (url.StartsWith("/")) url = "file://" + url;
  url.Replace(" ", "%20");
  LaunchBrowser(url);
}

bool LaunchBrowser(const wxString& address) {
  if (g_launcher) return g_launcher(address);
  // The toolkit reports a browser that fails to start; the user clicked a link and simply
  // sees nothing open, as with a missing browser anywhere else on the desktop.
  wxLogNull quiet;
  return wxLaunchDefaultBrowser(address);
}

void SetBrowserLauncher(BrowserLauncher launcher) {
  g_launcher = std::move(launcher);
}
