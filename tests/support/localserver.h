// A small HTTP or HTTPS server on 127.0.0.1 for tests that talk to a web service: it listens on
// a free port of the loopback interface only, answers each request as the test's handler says
// (a reply, silence, or a flood of bytes), remembers the request targets, and serves a bounded
// number of connections with bounded waits until it is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testserver {

// What the server does with one request.
struct Response {
  enum Kind { Reply, Silent, Flood };
  Kind kind = Reply;
  std::string body;       // Reply: sent with status 200 and its length
  size_t floodBytes = 0;  // Flood: that many bytes without a length, until the client stops reading

  static Response Text(std::string text) {
    Response r;
    r.body = std::move(text);
    return r;
  }
};

// A self-signed certificate with its key, made for one test, naming `host` (an IP address
// literal or a DNS name) as its subject and only alternative name.
class TestCertificate {
public:
  explicit TestCertificate(const std::string& host);
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  bool IsOk() const { return m_cert && m_key; }
  // The certificate as a PEM file below the test's temp folder, for a client to trust.
  const std::string& PemFile() const { return m_pemFile; }

  void* Certificate() const { return m_cert; }  // X509*
  void* Key() const { return m_key; }           // EVP_PKEY*

private:
  void* m_cert = nullptr;
  void* m_key = nullptr;
  std::string m_pemFile;
};

class LocalServer {
public:
  using Handler = std::function<Response(const std::string& target)>;

  // Plain HTTP, or HTTPS with `certificate` when it is given.
  explicit LocalServer(Handler handler, const TestCertificate* certificate = nullptr);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  bool IsListening() const { return m_listen >= 0; }
  int Port() const { return m_port; }
  // "http://127.0.0.1:<port><path>" (https with a certificate).
  std::string Address(const std::string& path = std::string()) const;
  // The request targets received so far ("/magnora/check.php?product=..."), in order.
  std::vector<std::string> Targets() const;
  // Connections whose TLS handshake failed (the client refused the certificate).
  int FailedHandshakes() const { return m_failedHandshakes; }

private:
  void Serve();
  void HandleConnection(int socket);

  Handler m_handler;
  void* m_tls = nullptr;  // SSL_CTX*
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_failedHandshakes{0};
  mutable std::mutex m_lock;
  std::vector<std::string> m_targets;
  std::thread m_thread;
};

}  // namespace testserver
