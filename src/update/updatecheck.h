// The update check without its dialogs: where the maker's update service lives, the request
// query, the HTTPS request itself, the reply's parser and the choice of the page to open. No
// window and no translation here, so the wizard can run the request on a worker thread and
// the tests run without a display.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

// The maker's update service. The request goes to "<address>/check.php", the about box's
// links to "<address>/visit.php".
extern const char* const kUpdateServiceAddress;
// Opened when an update's reply names no page, or one that is no web page.
extern const char* const kDownloadsPage;
// The setting (application store) and the environment variable that point the check at
// another service; the variable wins over the setting.
extern const char* const kUpdateServiceSettingKey;
extern const char* const kUpdateServiceEnvironment;

// Whether `address` may serve as the service's base address: an "https" address with a host,
// or a plain "http" one on the loopback interface (127.0.0.0/8, ::1, localhost). No user name,
// query or fragment.
bool IsAcceptableServiceAddress(const wxString& address);

// The service's base address: MAGNORA_UPDATE_URL, else the setting, else the built-in address.
// False (with `address` set to what was configured) when the chosen override is not
// acceptable: then no request is made at all rather than silently asking another server.
// Reads the settings store, so the GUI thread only.
bool GetUpdateServiceAddress(wxString& address);

// "<address>/<page>" ("check.php", "visit.php"), a trailing "/" of the address dropped.
wxString UpdateServicePage(const wxString& address, const wxString& page);

// The platform sent with the request and in the about box's links: the system's name, its
// version as "%d.%d.%d" followed by the processor mark ("i" on x86), and the word size:
// "linux6.1.0i-64". "XYZ0.0" stands for the version when the system reports none.
wxString UpdatePlatformText();

// What the request asks about.
struct UpdateRequest {
  wxString product;      // the application name, e.g. "Magnora 4"
  wxString version;      // "4.0.2"
  wxString build;        // an installation identifier; empty
  wxString platform;     // UpdatePlatformText()
  wxString language;     // the interface language's code
  wxString distributor;  // an optional distributor code; empty in the program's own calls
};

// "product=%s&version=%s&build=%s&platform=%s&lang=%s", with "&oem=%s" for a distributor code,
// every blank removed. Characters that would end a value early ("&", "#", ...) are
// percent-encoded; the usual values (letters, digits, ".", "_", "-") go as they are.
wxString BuildUpdateQuery(const UpdateRequest& request);

// Limits of one request. The defaults are the program's; tests lower the time limit.
struct UpdateFetchOptions {
  long timeoutMs = 15000;  // the whole request, connecting included
  size_t maxReplyBytes = 64 * 1024;
  // Certificates trusted instead of the system's (tests with their own authority); never set
  // from settings or the environment.
  std::string caFile;
};

// Why a request brought no reply.
enum class FetchFailure {
  None,
  BadAddress,   // not an acceptable https (or loopback http) address; nothing was sent
  Connect,      // no connection (refused, unknown host, no route)
  Certificate,  // the peer's certificate or host name did not verify
  TimedOut,     // the time limit ran out
  TooLarge,     // the reply exceeded the size limit
  HttpStatus,   // an answer other than 200 (redirects are not followed)
  Other,
};

struct FetchResult {
  FetchFailure failure = FetchFailure::None;
  long httpStatus = 0;
  std::string body;   // the reply's bytes; complete only without a failure
  std::string error;  // the transport's own description of a failure (for diagnostics)
};

// One GET request of `url` through libcurl: HTTPS with the peer's certificate and host name
// verified, no redirects, the loopback interface never through a proxy, and the reply read
// under the size and time limits. Safe on any thread.
FetchResult FetchUrl(const wxString& url, const UpdateFetchOptions& options);

enum UpdateStatus {
  UpdateNoAnswer = 0,  // no connection or an empty reply
  UpdateAnswerTooShort = 1,
  UpdateNoNewerVersion = 2,
  UpdateNewerVersion = 3,
};

struct UpdateResult {
  wxString latestVersion;
  wxString page;
  wxString file, size, upgrade;  // kept, not used by the program
  wxString info;                 // every "info" line's value, each followed by "\n"
  wxString product, version, distributor;
  int status = UpdateNoAnswer;
  FetchFailure failure = FetchFailure::None;
};

// Reads a reply: lines split at CR LF (a bare LF is taken as well), each line split at its first
// "=" into key and value; "latestversion", "page", "file", "size", "upgrade" keep their last
// value, "info" accumulates; other keys are ignored. More than 3 bytes: status 2, or 3 when the
// latest version is not empty and differs as text from the version asked about; 1 to 3 bytes:
// status 1; nothing: status 0. The bytes are UTF-8, or Latin-1 when they are not valid UTF-8.
UpdateResult ParseUpdateReply(const std::string& reply, const UpdateRequest& request);

// The whole request: "<address>/check.php?<query>" fetched and parsed. A failed request is
// status 0 with the failure kept. Safe on any thread.
UpdateResult CheckForUpdate(const UpdateRequest& request, const wxString& serviceAddress,
                            const UpdateFetchOptions& options = UpdateFetchOptions());

// The address to open in the browser for an update's page: the page itself when it is an
// "http" or "https" address with a host and nothing a command line could misread (no blanks,
// quotes or control characters); otherwise (file:, javascript:, a custom scheme, a bare path,
// an empty value) the fixed downloads page.
wxString ChooseDownloadPage(const wxString& page);
