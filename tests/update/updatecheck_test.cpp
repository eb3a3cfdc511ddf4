// The update check without its dialogs: the request query, the reply's parser, the real libcurl
// path against servers on 127.0.0.1 that the tests start themselves (replies, certificate and
// host name checks, time and size limits), the service address with its overrides, and the
// page an update may open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wx/utils.h>

#include <mutex>

#include "support/localserver.h"
#include "update/updatecheck.h"
#include "util/settings.h"

using testserver::LocalServer;
using testserver::Response;
using testserver::TestCertificate;

namespace {

UpdateRequest MakeRequest(const wxString& product = "Magnora 4", const wxString& version = "4.0.2") {
  UpdateRequest request;
  request.product = product;
  request.version = version;
  request.platform = "linux6.1.0i-64";
  request.language = "en_GB";
  return request;
}

// A server whose next reply the test sets.
class ReplyServer {
public:
  explicit ReplyServer(const TestCertificate* certificate = nullptr)
      : m_server(
            [this](const std::string&) {
              std::lock_guard<std::mutex> hold(m_lock);
              return m_response;
            },
            certificate) {}
  void Set(Response response) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_response = std::move(response);
  }
  LocalServer& Server() { return m_server; }
  wxString Base() const { return wxString::FromUTF8(m_server.Address("/magnora")); }

private:
  std::mutex m_lock;
  Response m_response;
  LocalServer m_server;
};

UpdateFetchOptions ShortLimits() {
  UpdateFetchOptions options;
  options.timeoutMs = 2000;
  return options;
}

TEST(UpdateQuery, KeysInOrderWithBlanksRemoved) {
  UpdateRequest request = MakeRequest("Korda Magnora 4");
  request.language = "de_DE";
  EXPECT_EQ(BuildUpdateQuery(request), "product=KordaMagnora4&version=4.0.2&build=&platform=linux6.1.0i-64&lang=de_DE");
  request.distributor = "Shop 7";
  EXPECT_EQ(BuildUpdateQuery(request),
            "product=KordaMagnora4&version=4.0.2&build=&platform=linux6.1.0i-64&lang=de_DE&oem=Shop7");
  // A value cannot end early or add keys of its own.
  request.product = "A&lang=x#y";
  request.distributor.clear();
  EXPECT_THAT(BuildUpdateQuery(request).ToStdString(), ::testing::StartsWith("product=A%26lang%3Dx%23y&version="));
}

TEST(UpdateQuery, PlatformKeepsItsShape) {
  EXPECT_THAT(UpdatePlatformText().ToStdString(),
              ::testing::MatchesRegex("linux([0-9]+\\.[0-9]+\\.[0-9]+i?|XYZ0\\.0)-64"));
}

TEST(UpdateReply, Parsing) {
  const struct {
    const char* reply;
    const char* version;  // asked about
    int status;
    const char* latest;
    const char* info;
    const char* page;
  } cases[] = {
      {"", "4.0.2", UpdateNoAnswer, "", "", ""},
      {"ok", "4.0.2", UpdateAnswerTooShort, "", "", ""},
      {"a=b", "4.0.2", UpdateAnswerTooShort, "", "", ""},
      {"nonsense", "4.0.2", UpdateNoNewerVersion, "", "", ""},
      // Any difference as text is an update, an older number too.
      {"latestversion=1.0\r\n", "2.0", UpdateNewerVersion, "1.0", "", ""},
      {"latestversion=2.0\r\n", "2.0", UpdateNoNewerVersion, "2.0", "", ""},
      {"info=Only news\r\n", "2.0", UpdateNoNewerVersion, "", "Only news\n", ""},
      {"info=First\r\ninfo=Second<br>third\r\nlatestversion=5", "4", UpdateNewerVersion, "5",
       "First\nSecond<br>third\n", ""},
      // Split at the first "="; later lines replace earlier ones; unknown keys and lines
      // without "=" are ignored.
      {"page=https://a.example/?x=1\r\npage=https://b.example/?y=2\r\ncolour=red\r\njunk\r\n", "4",
       UpdateNoNewerVersion, "", "", "https://b.example/?y=2"},
      {"latestversion=\r\ninfo=\r\n", "4", UpdateNoNewerVersion, "", "\n", ""},
      // Bare line feeds, and a reply that is not UTF-8 (read as Latin-1).
      {"latestversion=9\ninfo=x\n", "4", UpdateNewerVersion, "9", "x\n", ""},
      {"info=Gr\xfc\xdf"
       "e\r\n",
       "4", UpdateNoNewerVersion, "",
       "Gr\xc3\xbc\xc3\x9f"
       "e\n",
       ""},
      {"info=Gr\xc3\xbc\xc3\x9f"
       "e\r\n",
       "4", UpdateNoNewerVersion, "",
       "Gr\xc3\xbc\xc3\x9f"
       "e\n",
       ""},
  };
  for (const auto& c : cases) {
    const UpdateResult result = ParseUpdateReply(c.reply, MakeRequest("Magnora 4", c.version));
    EXPECT_EQ(result.status, c.status) << c.reply;
    EXPECT_EQ(result.latestVersion, wxString::FromUTF8(c.latest)) << c.reply;
    EXPECT_EQ(result.info, wxString::FromUTF8(c.info)) << c.reply;
    EXPECT_EQ(result.page, wxString::FromUTF8(c.page)) << c.reply;
    EXPECT_EQ(result.version, wxString(c.version));
  }
  const UpdateResult kept = ParseUpdateReply("file=m.tar\r\nsize=12\r\nupgrade=1\r\n", MakeRequest());
  EXPECT_EQ(kept.file, "m.tar");
  EXPECT_EQ(kept.size, "12");
  EXPECT_EQ(kept.upgrade, "1");
}

TEST(UpdateCheckOverHttp, RepliesFromALocalServer) {
  ReplyServer server;
  ASSERT_TRUE(server.Server().IsListening());
  const struct {
    const char* product;
    const char* version;
    const char* reply;
    int status;
    const char* info;
    const char* query;
  } cases[] = {
      {"Magnora 4", "2.0", "latestversion=1.0\r\n", UpdateNewerVersion, "", "product=Magnora4&version=2.0"},
      {"Magnora 4", "4.0.2", "info=Only news\r\n", UpdateNoNewerVersion, "Only news\n", "product=Magnora4"},
      {"Magnora 4", "4.0.2", "latestversion=4.1\r\ninfo=One\r\ninfo=Two<br>Three\r\n", UpdateNewerVersion,
       "One\nTwo<br>Three\n", "product=Magnora4"},
      {"Magnora 4", "4.0.2", "ok", UpdateAnswerTooShort, "", "product=Magnora4"},
      {"Korda Photo Magnora 4", "4.0.2", "latestversion=4.0.2\r\n", UpdateNoNewerVersion, "",
       "product=KordaPhotoMagnora4&version=4.0.2&build=&platform=linux6.1.0i-64&lang=en_GB"},
  };
  size_t requests = 0;
  for (const auto& c : cases) {
    server.Set(Response::Text(c.reply));
    const UpdateResult result = CheckForUpdate(MakeRequest(c.product, c.version), server.Base(), ShortLimits());
    EXPECT_EQ(result.failure, FetchFailure::None) << c.reply;
    EXPECT_EQ(result.status, c.status) << c.reply;
    EXPECT_EQ(result.info, c.info) << c.reply;
    const std::vector<std::string> targets = server.Server().Targets();
    ASSERT_EQ(targets.size(), ++requests);
    EXPECT_THAT(targets.back(), ::testing::StartsWith(std::string("/magnora/check.php?") + c.query)) << c.reply;
  }
}

TEST(UpdateCheckOverHttps, CertificateAndHostNameAreVerified) {
  // Self-signed and not trusted: refused before anything is asked.
  {
    TestCertificate certificate("127.0.0.1");
    ReplyServer server(&certificate);
    server.Set(Response::Text("latestversion=9\r\n"));
    const UpdateResult result = CheckForUpdate(MakeRequest(), server.Base(), ShortLimits());
    EXPECT_EQ(result.failure, FetchFailure::Certificate);
    EXPECT_EQ(result.status, UpdateNoAnswer);
    EXPECT_TRUE(server.Server().Targets().empty());
    // The server notes the broken handshake on its own thread, after the client has given up.
    for (int i = 0; i < 5000 && server.Server().FailedHandshakes() < 1; ++i) wxMilliSleep(1);
    EXPECT_GE(server.Server().FailedHandshakes(), 1);
  }
  // Trusted and naming this host: the request goes through.
  {
    TestCertificate certificate("127.0.0.1");
    ReplyServer server(&certificate);
    server.Set(Response::Text("latestversion=9\r\n"));
    UpdateFetchOptions options = ShortLimits();
    options.caFile = certificate.PemFile();
    const UpdateResult result = CheckForUpdate(MakeRequest(), server.Base(), options);
    EXPECT_EQ(result.failure, FetchFailure::None);
    EXPECT_EQ(result.status, UpdateNewerVersion);
  }
  // Trusted but made out to another host: the host name check refuses it.
  {
    TestCertificate certificate("update.korda-software.example");
    ReplyServer server(&certificate);
    server.Set(Response::Text("latestversion=9\r\n"));
    UpdateFetchOptions options = ShortLimits();
    options.caFile = certificate.PemFile();
    const UpdateResult result = CheckForUpdate(MakeRequest(), server.Base(), options);
    EXPECT_EQ(result.failure, FetchFailure::Certificate);
    EXPECT_EQ(result.status, UpdateNoAnswer);
    EXPECT_TRUE(server.Server().Targets().empty());
  }
}

TEST(UpdateCheckLimits, SilenceAndFloodsEndTheRequest) {
  ReplyServer server;
  UpdateFetchOptions options;
  options.timeoutMs = 300;
  Response silent;
  silent.kind = Response::Silent;
  server.Set(silent);
  UpdateResult result = CheckForUpdate(MakeRequest(), server.Base(), options);
  EXPECT_EQ(result.failure, FetchFailure::TimedOut);
  EXPECT_EQ(result.status, UpdateNoAnswer);

  options.timeoutMs = 10000;
  Response flood;
  flood.kind = Response::Flood;
  flood.floodBytes = 10 * 1024 * 1024;
  server.Set(flood);
  result = CheckForUpdate(MakeRequest(), server.Base(), options);
  EXPECT_EQ(result.failure, FetchFailure::TooLarge);
  EXPECT_EQ(result.status, UpdateNoAnswer);

  // A reply of exactly the limit is read; one byte more announced in advance is refused.
  const std::string line = "latestversion=5\r\ninfo=";
  server.Set(Response::Text(line + std::string(options.maxReplyBytes - line.size(), 'x')));
  result = CheckForUpdate(MakeRequest(), server.Base(), options);
  EXPECT_EQ(result.failure, FetchFailure::None);
  EXPECT_EQ(result.status, UpdateNewerVersion);
  server.Set(Response::Text(line + std::string(options.maxReplyBytes + 1 - line.size(), 'x')));
  result = CheckForUpdate(MakeRequest(), server.Base(), options);
  EXPECT_EQ(result.failure, FetchFailure::TooLarge);
  EXPECT_EQ(result.status, UpdateNoAnswer);
}

TEST(UpdateServiceAddress, WhatMayBeAsked) {
  const struct {
    const char* address;
    bool acceptable;
  } cases[] = {
      {"https://update.korda-software.example/magnora", true},
      {"https://10.0.0.1:8443/updates/", true},
      {"http://127.0.0.1:8080/magnora", true},
      {"http://127.1.2.3/", true},
      {"http://localhost:1234", true},
      {"http://[::1]:8080/magnora", true},
      {"http://update.korda-software.example/magnora", false},
      {"http://10.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///tmp/check", false},
      {"https://user:secret@update.korda-software.example/", false},
      {"https://update.korda-software.example/?a=b", false},
      {"https://update.korda-software.example/#top", false},
      {"https://update.korda-software.example/a b", false},
      {"update.korda-software.example/magnora", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAcceptableServiceAddress(c.address), c.acceptable) << c.address;
}

TEST(UpdateServiceAddress, EnvironmentWinsOverSettingOverBuiltIn) {
  wxUnsetEnv(kUpdateServiceEnvironment);
  WriteSetting(StoreApplication, kUpdateServiceSettingKey, "");
  wxString address;
  EXPECT_TRUE(GetUpdateServiceAddress(address));
  EXPECT_EQ(address, kUpdateServiceAddress);

  WriteSetting(StoreApplication, kUpdateServiceSettingKey, "https://mirror.example/magnora");
  EXPECT_TRUE(GetUpdateServiceAddress(address));
  EXPECT_EQ(address, "https://mirror.example/magnora");

  wxSetEnv(kUpdateServiceEnvironment, "http://127.0.0.1:9/magnora");
  EXPECT_TRUE(GetUpdateServiceAddress(address));
  EXPECT_EQ(address, "http://127.0.0.1:9/magnora");

  // A plain address elsewhere is refused, not replaced by another server.
  wxSetEnv(kUpdateServiceEnvironment, "http://mirror.example/magnora");
  EXPECT_FALSE(GetUpdateServiceAddress(address));
  wxUnsetEnv(kUpdateServiceEnvironment);
  WriteSetting(StoreApplication, kUpdateServiceSettingKey, "javascript:alert(1)");
  EXPECT_FALSE(GetUpdateServiceAddress(address));
  WriteSetting(StoreApplication, kUpdateServiceSettingKey, "");
}

TEST(UpdateServiceAddress, RefusedAddressesSendNothing) {
  ReplyServer server;
  server.Set(Response::Text("latestversion=9\r\n"));
  const std::string port = std::to_string(server.Server().Port());
  for (const std::string& address : {"ftp://127.0.0.1:" + port + "/magnora",
                                     "http://user@127.0.0.1:" + port + "/magnora", std::string("file:///etc/hosts")}) {
    const UpdateResult result = CheckForUpdate(MakeRequest(), address, ShortLimits());
    EXPECT_EQ(result.failure, FetchFailure::BadAddress) << address;
    EXPECT_EQ(result.status, UpdateNoAnswer) << address;
  }
  EXPECT_TRUE(server.Server().Targets().empty());
}

TEST(UpdatePage, OnlyWebPagesAreOpened) {
  const struct {
    const char* page;
    const char* opened;  // null: the page itself
  } cases[] = {
      {"https://www.korda-software.example/magnora/4.1", nullptr},
      {"http://mirror.example/get?x=1&y=2", nullptr},
      {"file:///etc/passwd", kDownloadsPage},
      {"javascript:alert(document.cookie)", kDownloadsPage},
      {"", kDownloadsPage},
      {"magnora-update://install", kDownloadsPage},
      {"/usr/bin/xterm", kDownloadsPage},
      {"www.example.com/download", kDownloadsPage},
      {"https://", kDownloadsPage},
      {"https://a.example/x\" --new-window", kDownloadsPage},
      {"https://a.example/x y", kDownloadsPage},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseDownloadPage(c.page), wxString(c.opened ? c.opened : c.page)) << c.page;
}

}  // namespace
