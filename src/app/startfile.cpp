#include "app/startfile.h"

#include <wx/filename.h>
#include <wx/intl.h>

#include <string>

namespace {

// The names the C library gives the character set of the C and POSIX locales, and of a
// locale that is named in the environment but not installed.
bool IsAsciiCharset(const wxString& charset) {
  const wxString upper = charset.Upper();
  return upper.empty() || upper == "ANSI_X3.4-1968" || upper == "US-ASCII" || upper == "ASCII" || upper == "646";
}

}  // namespace

wxString DecodeArgument(const wxString& decoded, const wxString& localeCharset) {
  if (!IsAsciiCharset(localeCharset)) return decoded;
  std::string bytes;
  bytes.reserve(decoded.length());
  for (wxUniChar c : decoded) {
    // A character beyond one byte did not come from the byte-for-byte decoding.
    if (c.GetValue() > 0xFF) return decoded;
    bytes += char(c.GetValue());
  }
  const wxString utf8 = wxString::FromUTF8(bytes.data(), bytes.size());
  // Bytes that are no UTF-8 keep the toolkit's reading.
  return utf8.empty() && !bytes.empty() ? decoded : utf8;
}

wxString StartFileFromArguments(const wxArrayString& arguments) {
  if (arguments.size() < 2 || arguments[1].empty()) return wxString();
  wxFileName file(DecodeArgument(arguments[1], wxLocale::GetSystemEncodingName()));
  // A name relative to the folder the program was started in stays right when the wizard
  // remembers it for the next start. Nothing else is changed: ".." may follow a link, and a
  // leading "~" is part of the name (the shell has already expanded the user's "~").
  file.Normalize(wxPATH_NORM_ABSOLUTE);
  return file.GetFullPath();
}
