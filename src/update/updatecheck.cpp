// The update check's request and reply.
#include "update/updatecheck.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <wx/utils.h>

#include <cstring>
#include <mutex>

#include "util/settings.h"
#include "util/version.h"

const char* const kUpdateServiceAddress = "https://update.korda-software.example/magnora";
const char* const kDownloadsPage = "https://www.korda-software.example/magnora/download";
const char* const kUpdateServiceSettingKey = "UpdateServiceAddress";
const char* const kUpdateServiceEnvironment = "MAGNORA_UPDATE_URL";

namespace {

// libcurl's global set-up is done once, before the first request, whichever thread asks first.
void InitCurl() {
  // std::call_once makes any other thread that arrives during the first call wait until
  // curl_global_init has returned. Its result is not checked, so a failed set-up only shows later,
  // when curl_url or curl_easy_init returns null.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The parts of an address that decide whether it may be used.
struct AddressParts {
  // parsed separates an address libcurl refused from one that merely lacks some parts. A missing
  // part stays an empty string, because get leaves out untouched whenever curl_url_get fails.
  bool parsed = false;
  std::string scheme, host, user, password, query, fragment;
};

AddressParts SplitAddress(const std::string& text) {
  AddressParts parts;
  InitCurl();
  // Each call creates its own handle and cleans it up before returning, so calls share no state.
  // On failure every part stays empty and parsed stays false.
  CURLU* url = curl_url();
  if (!url) return parts;
  // Without flags only absolute addresses of schemes libcurl speaks are taken: a bare path or
  // "javascript:..." fails here already.
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    parts.parsed = true;
    // curl_url_get allocates every part it returns, so curl_free runs after every call; on a
    // failed get it frees null, which libcurl allows.
    const auto get = [url](CURLUPart part, std::string& out) {
      char* value = nullptr;
      if (curl_url_get(url, part, &value, 0) == CURLUE_OK && value) out = value;
      curl_free(value);
    };
    get(CURLUPART_SCHEME, parts.scheme);
    get(CURLUPART_HOST, parts.host);
    get(CURLUPART_USER, parts.user);
    get(CURLUPART_PASSWORD, parts.password);
    get(CURLUPART_QUERY, parts.query);
    get(CURLUPART_FRAGMENT, parts.fragment);
  }
  curl_url_cleanup(url);
  return parts;
}

bool IsLoopbackHost(std::string host) {
  if (wxString(host).IsSameAs("localhost", false)) return true;
  // The size must exceed 2, so "[]" keeps its brackets and then fails both address parses.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Only printable ASCII without blanks, quotes, angle brackets and backslashes: nothing that a
// browser launcher's command line or an HTML attribute could take apart.
bool HasOnlyPlainCharacters(const std::string& text) {
  for (unsigned char c : text) {
    // Rejects 0x20 and below (controls and space) and 0x7f and above (DEL and every byte of a
    // multi-byte UTF-8 character), so no non-ASCII host name gets through.
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::strchr("\"'<>\\`{}|^", c)) return false;
  }
  return true;
}

enum class AddressUse { ServiceBase, Request };

// An address the check may contact: "https" with a host, or "http" on the loopback interface.
// A base address carries no query; neither carries a user, a password or a fragment.
// `plainHttp` tells which of the two it is.
bool CheckAddress(const std::string& text, AddressUse use, bool* plainHttp = nullptr) {
  if (text.empty() || !HasOnlyPlainCharacters(text)) return false;
  const AddressParts parts = SplitAddress(text);
  if (!parts.parsed || parts.host.empty() || !parts.user.empty() || !parts.password.empty() || !parts.fragment.empty())
    return false;
  // Only a base address must be free of a query, because a request address carries the query that
  // BuildUpdateQuery appends.
  if (use == AddressUse::ServiceBase && !parts.query.empty()) return false;
  const bool http = parts.scheme == "http";
  // plainHttp is written before the scheme decision, so it can be set even when the function then
  // returns false.
  if (plainHttp) *plainHttp = http;
  if (parts.scheme == "https") return true;
  // A scheme libcurl parsed that is neither "https" nor "http", such as "ftp", ends here with
  // false.
  return http && IsLoopbackHost(parts.host);
}

// Percent-encodes everything but letters, digits and "-._~" of a query value.
wxString EncodeQueryValue(const wxString& value) {
  // Encodes each UTF-8 byte on its own. For example, "&" is 0x26, giving hex[2] and hex[6], so it
  // becomes "%26".
  static const char hex[] = "0123456789ABCDEF";
  wxString out;
  const wxScopedCharBuffer utf8 = value.utf8_str();
  for (const char* p = utf8.data(); *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-._~", c)) {
      out += wxUniChar(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

wxString WithoutBlanks(wxString text) {
  // Removes only the ASCII space. Tabs and other blanks stay and are percent-encoded later.
  text.Replace(" ", "");
  return text;
}

// Collects the reply, refusing every byte beyond the limit.
struct ReplySink {
  std::string body;
  size_t limit = 0;
  bool overflow = false;
};

size_t WriteReply(char* data, size_t size, size_t count, void* user) {
  ReplySink* sink = static_cast<ReplySink*>(user);
  const size_t bytes = size * count;
  // The limit is checked before appending, so a chunk that would cross it is dropped whole. With
  // limit 65536 and 60000 bytes held, a 16384-byte chunk gives 76384 and is refused.
  if (sink->body.size() + bytes > sink->limit) {
    sink->overflow = true;
    // overflow is set before returning, so FailureOf can tell this refusal from any other
    // CURLE_WRITE_ERROR.
    return 0;  // ends the transfer with a write error
  }
  sink->body.append(data, bytes);
  return bytes;
}

FetchFailure FailureOf(CURLcode code, const ReplySink& sink) {
  switch (code) {
    case CURLE_OK:
      return FetchFailure::None;
    case CURLE_WRITE_ERROR:
      return sink.overflow ? FetchFailure::TooLarge : FetchFailure::Other;
    // This comes from CURLOPT_MAXFILESIZE_LARGE, when the reply announces a length over the limit
    // before its body arrives.
    case CURLE_FILESIZE_EXCEEDED:
      return FetchFailure::TooLarge;
    case CURLE_OPERATION_TIMEDOUT:
      return FetchFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return FetchFailure::Certificate;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FetchFailure::Connect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return FetchFailure::BadAddress;
    default:
      return FetchFailure::Other;
  }
}

wxString DecodeReply(const std::string& bytes) {
  // FromUTF8 returns an empty string for bytes that are not valid UTF-8. An empty result from
  // non-empty bytes therefore means invalid input, and Latin-1 is used instead, which maps every
  // byte to a character.
  const wxString utf8 = wxString::FromUTF8(bytes.data(), bytes.size());
  if (!utf8.empty() || bytes.empty()) return utf8;
  return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

}  // namespace

bool IsAcceptableServiceAddress(const wxString& address) {
  return CheckAddress(address.utf8_string(), AddressUse::ServiceBase);
}

bool GetUpdateServiceAddress(wxString& address) {
  wxString chosen;
  // A variable that is set but empty counts as unset, and the setting is read instead. chosen is
  // cleared first so an empty setting leaves it empty.
  if (!wxGetEnv(kUpdateServiceEnvironment, &chosen) || chosen.empty()) {
    chosen.clear();
    ReadSetting(StoreApplication, kUpdateServiceSettingKey, chosen);
  }
  if (chosen.empty()) {
    // The built-in address is returned as true without passing through IsAcceptableServiceAddress.
    address = kUpdateServiceAddress;
    return true;
  }
  address = chosen;
  // address is assigned even when the check fails, so the caller can show the rejected value.
  return IsAcceptableServiceAddress(chosen);
}

wxString UpdateServicePage(const wxString& address, const wxString& page) {
  wxString base = address;
  while (base.EndsWith("/")) base.RemoveLast();
  return base + "/" + page;
}

wxString UpdatePlatformText() {
#if defined(__linux__)
  const char* system = "linux";
#else
  const char* system = "unix";
#endif
#if defined(__x86_64__) || defined(__i386__)
  const char* processor = "i";
#else
  const char* processor = "";
#endif
  // The version numbers start at 0, so a major that stays at 0 selects "XYZ0.0".
  int major = 0, minor = 0, micro = 0;
  wxGetOsVersion(&major, &minor, &micro);
  const wxString version =
      major > 0 ? wxString::Format("%d.%d.%d%s", major, minor, micro, processor) : wxString("XYZ0.0");
  // The word size comes from the pointer size: 8 bytes times 8 gives 64. With version 6.1.0 on
  // x86-64 Linux this builds "linux6.1.0i-64".
  return wxString::Format("%s%s-%d", system, version, int(sizeof(void*) * 8));
}

wxString BuildUpdateQuery(const UpdateRequest& request) {
  // Blanks are removed before encoding: "App 4" is sent as "App4".
  const auto value = [](const wxString& text) { return EncodeQueryValue(WithoutBlanks(text)); };
  wxString query =
      wxString::Format("product=%s&version=%s&build=%s&platform=%s&lang=%s", value(request.product),
                       value(request.version), value(request.build), value(request.platform), value(request.language));
  if (!request.distributor.empty()) query += "&oem=" + value(request.distributor);
  return query;
}

FetchResult FetchUrl(const wxString& url, const UpdateFetchOptions& options) {
  FetchResult result;
  const std::string address = url.utf8_string();
  bool plainHttp = false;
  // The whole URL is checked again because that is what gets fetched. AddressUse::Request allows
  // its query, and plainHttp then picks the single protocol libcurl may use.
  if (!CheckAddress(address, AddressUse::Request, &plainHttp)) {
    result.failure = FetchFailure::BadAddress;
    return result;
  }
  InitCurl();
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.failure = FetchFailure::Other;
    return result;
  }
  ReplySink sink;
  sink.limit = options.maxReplyBytes;
  // libcurl writes into this buffer during curl_easy_perform, so it must outlive that call.
  // Starting it empty lets error[0] show whether a message was written.
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // Only the scheme that was checked; redirects are not followed, so a reply cannot send the
  // request on to a plain or foreign address.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plainHttp ? "http" : "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // With value 2, the certificate must match the host name, not merely be signed by a trusted
  // authority.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  // A proxy from the environment may carry requests to the real service, never to this machine.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  // Keeps libcurl from using signals for its timeouts, which a request on a worker thread needs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
  // Uses the same budget as the whole request, so connecting alone may use all of it.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.timeoutMs);
  // The limit is set both here and in WriteReply. This option acts only on an announced length,
  // while WriteReply counts the bytes that actually arrive.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxReplyBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, MAGNORA_PRODUCT_NAME "/" MAGNORA_VERSION);
  const CURLcode code = curl_easy_perform(curl);
  // Read even after a failure. It stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  curl_easy_cleanup(curl);

  result.failure = FailureOf(code, sink);
  // Any status other than 200 fails, including 3xx, because redirects are not followed.
  if (result.failure == FetchFailure::None && result.httpStatus != 200) result.failure = FetchFailure::HttpStatus;
  if (result.failure == FetchFailure::None) {
    result.body = std::move(sink.body);
  } else {
    // The body is kept only on success. For HttpStatus the code is CURLE_OK, so the error text is
    // libcurl's description of that code unless the buffer holds a message.
    result.error = error[0] ? error : curl_easy_strerror(code);
  }
  return result;
}

UpdateResult ParseUpdateReply(const std::string& reply, const UpdateRequest& request) {
  UpdateResult result;
  result.product = request.product;
  result.version = request.version;
  result.distributor = request.distributor;
  // An empty reply keeps status UpdateNoAnswer. CheckForUpdate relies on this to mark a failed
  // fetch.
  if (reply.empty()) return result;
  // Counted in bytes, before decoding: a 3-byte reply such as "OK\n" is too short.
  if (reply.size() <= 3) {
    result.status = UpdateAnswerTooShort;
    return result;
  }
  const wxString text = DecodeReply(reply);
  size_t start = 0;
  while (start < text.length()) {
    // Lines split at LF and the CR is stripped below, so lines ending in CR LF and in a bare LF
    // both work. After the last line, start becomes length + 1 and the loop ends.
    size_t end = text.find('\n', start);
    if (end == wxString::npos) end = text.length();
    wxString line = text.substr(start, end - start);
    start = end + 1;
    if (line.EndsWith("\r")) line.RemoveLast();
    const size_t equals = line.find('=');
    // A line without "=" is skipped. "a=b=c" gives key "a" and value "b=c". Keys match exactly and
    // are case-sensitive.
    if (equals == wxString::npos) continue;
    const wxString key = line.substr(0, equals);
    const wxString value = line.substr(equals + 1);
    if (key == "latestversion")
      result.latestVersion = value;
    else if (key == "page")
      result.page = value;
    else if (key == "file")
      result.file = value;
    else if (key == "size")
      result.size = value;
    else if (key == "upgrade")
      result.upgrade = value;
    else if (key == "info")
      result.info += value + "\n";
  }
  // The versions are compared as text, not as numbers: "4.0.2" and "4.00.2" differ.
  result.status = !result.latestVersion.empty() && result.latestVersion != request.version ? UpdateNewerVersion
                                                                                           : UpdateNoNewerVersion;
  return result;
}

UpdateResult CheckForUpdate(const UpdateRequest& request, const wxString& serviceAddress,
                            const UpdateFetchOptions& options) {
  const wxString url = UpdateServicePage(serviceAddress, "check.php") + "?" + BuildUpdateQuery(request);
  const FetchResult fetched = FetchUrl(url, options);
  // A failed fetch is parsed as an empty reply, giving UpdateNoAnswer with product, version and
  // distributor still filled in.
  UpdateResult result = ParseUpdateReply(fetched.failure == FetchFailure::None ? fetched.body : std::string(), request);
  result.failure = fetched.failure;
  return result;
}

wxString ChooseDownloadPage(const wxString& page) {
  const std::string text = page.utf8_string();
  if (!text.empty() && HasOnlyPlainCharacters(text)) {
    const AddressParts parts = SplitAddress(text);
    // Unlike CheckAddress, this accepts any host over plain http, as well as a user, query or
    // fragment. HasOnlyPlainCharacters above still keeps blanks and quotes out.
    if (parts.parsed && !parts.host.empty() && (parts.scheme == "http" || parts.scheme == "https")) return page;
  }
  return kDownloadsPage;
}
