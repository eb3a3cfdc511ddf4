#include "support/localserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <pthread.h>

#include "support/testenv.h"

namespace testserver {

namespace {

// Upper bounds that keep a test's server from outliving its purpose.
const int kMaxConnections = 32;
// Receive and send timeouts on each client socket, so a blocked read, write or TLS handshake gives
// up after five seconds.
const int kSocketTimeoutSeconds = 5;
// The longest a Silent response keeps its connection open.
const int kSilenceLimitMs = 60000;
// Poll step: `m_stop` is noticed within about 20 ms in the accept loop and in AwaitClose.
const int kPollMs = 20;

bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// One connection, plain or inside TLS.
class Connection {
public:
  // Owns the TLS session but not the socket, which Serve closes after HandleConnection returns.
  Connection(int socket, SSL* ssl) : m_socket(socket), m_ssl(ssl) {}
  ~Connection() {
    if (m_ssl) {
      // Sends the TLS close notice before the session is freed, while the socket is still open.
      SSL_shutdown(m_ssl);
      SSL_free(m_ssl);
    }
  }
  long Read(char* buffer, size_t size) {
    // Both paths return the byte count, 0 when the peer has closed and a negative value on error.
    return m_ssl ? SSL_read(m_ssl, buffer, int(size)) : recv(m_socket, buffer, size, 0);
  }
  // Loops over partial writes; plain sends use MSG_NOSIGNAL, and TLS writes rely on SIGPIPE being
  // blocked in the serving thread.
  bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
      const long sent = m_ssl ? SSL_write(m_ssl, data, int(size)) : send(m_socket, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= size_t(sent);
    }
    return true;
  }
  // Waits until the client closes the connection or the server stops.
  void AwaitClose(const std::atomic<bool>& stop) {
    for (int waited = 0; waited < kSilenceLimitMs && !stop; waited += kPollMs) {
      pollfd fd{m_socket, POLLIN, 0};
      if (poll(&fd, 1, kPollMs) > 0) {
        char byte;
        // A peek tells an orderly close (0) apart from incoming data without consuming any of it.
        if (recv(m_socket, &byte, 1, MSG_PEEK) <= 0) return;
        // The client sends nothing more after its request; drain whatever it is.
        char sink[256];
        // Reads through TLS when there is a session, so encrypted records are consumed properly.
        if (Read(sink, sizeof sink) <= 0) return;
      }
    }
  }

private:
  int m_socket;
  SSL* m_ssl;
};

}  // namespace

TestCertificate::TestCertificate(const std::string& host) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) {
    EVP_PKEY_free(key);
    X509_free(cert);
    return;
  }
  // Version value 2 means X.509 v3, which is required for the extensions added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until a day ahead, which tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  // Issuer equals subject: the certificate signs itself.
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  const std::string altName = (IsIpLiteral(host) ? "IP:" : "DNS:") + host;
  for (const auto& [nid, value] :
       {std::pair<int, std::string>{NID_subject_alt_name, altName}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
    // An extension that cannot be built is skipped, not treated as a failure.
    if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str())) {
      X509_add_ext(cert, extension, -1);
      X509_EXTENSION_free(extension);
    }
  }
  if (!X509_sign(cert, key, EVP_sha256())) {
    EVP_PKEY_free(key);
    X509_free(cert);
    return;
  }
  m_cert = cert;
  m_key = key;
  // The counter gives each certificate in one program its own file name.
  static std::atomic<int> counter{0};
  m_pemFile = TestTempRoot() + "/certificate-" + std::to_string(++counter) + ".pem";
  if (FILE* file = std::fopen(m_pemFile.c_str(), "w")) {
    PEM_write_X509(file, cert);
    std::fclose(file);
  }
}

TestCertificate::~TestCertificate() {
  X509_free(static_cast<X509*>(m_cert));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
  // The PEM file is removed only when its path was set.
  if (!m_pemFile.empty()) std::remove(m_pemFile.c_str());
}

LocalServer::LocalServer(Handler handler, const TestCertificate* certificate) : m_handler(std::move(handler)) {
  if (certificate) {
    // With an unusable certificate or TLS context, neither a listener nor a thread is started.
    if (!certificate->IsOk()) return;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate(context, static_cast<X509*>(certificate->Certificate())) != 1 ||
        SSL_CTX_use_PrivateKey(context, static_cast<EVP_PKEY*>(certificate->Key())) != 1) {
      SSL_CTX_free(context);
      return;
    }
    m_tls = context;
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port; getsockname then reads back the one it chose.
  address.sin_port = 0;  // a free port
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return;
  }
  m_listen = listener;
  m_port = ntohs(address.sin_port);
  // Started last, once `m_listen` and `m_port` are set, since Serve reads both.
  m_thread = std::thread([this] { Serve(); });
}

LocalServer::~LocalServer() {
  // A connection in progress can delay the join by up to its socket timeouts or the silence limit.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listen >= 0) close(m_listen);
  SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
}

std::string LocalServer::Address(const std::string& path) const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> LocalServer::Targets() const {
  // Returns a copy taken under the lock, because the serving thread appends to the list.
  std::lock_guard<std::mutex> hold(m_lock);
  return m_targets;
}

void LocalServer::Serve() {
  // A client that hangs up while a TLS reply is written must not end the test process: the
  // write fails instead.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // Only this thread's signal mask changes; the rest of the process is unaffected.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Connections are handled one after another; once 32 have been accepted the loop ends and later
  // connections go unanswered.
  for (int served = 0; served < kMaxConnections && !m_stop;) {
    pollfd fd{m_listen, POLLIN, 0};
    if (poll(&fd, 1, kPollMs) <= 0) continue;
    const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++served;
    HandleConnection(client);
    close(client);
  }
}

void LocalServer::HandleConnection(int client) {
  const timeval timeout{kSocketTimeoutSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  SSL* ssl = nullptr;
  if (m_tls) {
    ssl = SSL_new(static_cast<SSL_CTX*>(m_tls));
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) != 1) {
      ++m_failedHandshakes;
      SSL_free(ssl);
      // Clears OpenSSL's error queue for this thread, so a failed handshake does not leave errors
      // behind for later calls.
      ERR_clear_error();
      return;
    }
  }
  Connection connection(client, ssl);
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the head, or up to about 16 KiB; any request body is
  // ignored.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    const long got = connection.Read(buffer, sizeof buffer);
    if (got <= 0) return;
    request.append(buffer, size_t(got));
  }
  // "GET <target> HTTP/1.1"
  const size_t first = request.find(' ');
  // "GET /x HTTP/1.1" gives the target "/x"; a line without two spaces gives an empty target,
  // which is still recorded.
  const size_t second = first == std::string::npos ? first : request.find(' ', first + 1);
  const std::string target =
      second == std::string::npos ? std::string() : request.substr(first + 1, second - first - 1);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_targets.push_back(target);
  }
  const Response response = m_handler ? m_handler(target) : Response();
  switch (response.kind) {
    case Response::Reply: {
      // Content-Length and Connection: close let the client know exactly where the body ends.
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(response.body.size()) +
          "\r\nConnection: close\r\n\r\n";
      if (connection.WriteAll(head.data(), head.size()))
        connection.WriteAll(response.body.data(), response.body.size());
      break;
    }
    case Response::Silent:
      connection.AwaitClose(m_stop);
      break;
    case Response::Flood: {
      // There is no Content-Length, so the body only ends when the connection closes.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
      if (!connection.WriteAll(head.data(), head.size())) break;
      const std::string chunk(65536, 'x');
      // Sent in 64 KiB chunks, with the last one cut short: 100000 bytes go out as 65536 and then
      // 34464.
      for (size_t sent = 0; sent < response.floodBytes && !m_stop; sent += chunk.size())
        if (!connection.WriteAll(chunk.data(), std::min(chunk.size(), response.floodBytes - sent))) break;
      break;
    }
  }
}

}  // namespace testserver
