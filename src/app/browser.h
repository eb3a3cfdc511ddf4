// Opening web pages in the desktop's default browser: the about box's links and an update's
// download page. Tests put their own browser in its place.
#pragma once

#include <wx/string.h>

#include <functional>

// Opens a link: an address beginning with "/" gets "file://" in front and every blank becomes
// "%20" before the browser gets it. A page the browser cannot open is ignored.
void OpenUrl(const wxString& address);

// Hands `address` to the browser as it is. False when the browser did not take it.
bool LaunchBrowser(const wxString& address);

// Replaces the desktop's browser; an empty function restores it.
using BrowserLauncher = std::function<bool(const wxString& address)>;
void SetBrowserLauncher(BrowserLauncher launcher);
