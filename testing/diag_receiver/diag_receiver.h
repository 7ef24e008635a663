#ifndef TESTING_DIAG_RECEIVER_DIAG_RECEIVER_H_
#define TESTING_DIAG_RECEIVER_DIAG_RECEIVER_H_

// The diagnostics upload server of the tests: nginx (Debian) terminates TLS
// with a certificate of the test CA on a loopback port held for it
// (HeldLoopbackPort: nginx takes no port 0) and hands every
// request to a loopback HTTP test server, which keeps each request (body
// included) and answers from a script of status codes and redirects.
//
//   DiagReceiver receiver(temp.path());
//   ASSERT_TRUE(receiver.start()) << receiver.errorLog();
//   receiver.backend().setResponse("/upload", {500, {}, ""});
//   ... upload to https://127.0.0.1:<receiver.port()>/upload ...
//
// A missing nginx is a failure (scripts/install-deps.sh installs it). Owned
// by the test thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "testing/http_server/http_test_server.h"
#include "testing/loopback/loopback.h"
#include "testing/peer_process/peer_process.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {

class DiagReceiver {
 public:
  explicit DiagReceiver(std::string folder) : folder_(std::move(folder)) {}
  ~DiagReceiver();
  DiagReceiver(const DiagReceiver&) = delete;
  DiagReceiver& operator=(const DiagReceiver&) = delete;

  // Before start(): the certificate nginx presents (the test PKI's good one
  // by default, valid for 127.0.0.1).
  void setCertificate(const TestCertificate& certificate) { certificate_ = certificate; }

  bool start();
  bool stop();

  uint16_t port() const { return port_; }
  HttpTestServer& backend() { return backend_; }
  std::string errorLog() const;

 private:
  bool startOnce(const std::string& program);
  int readPid() const;

  std::string folder_;
  TestCertificate certificate_ = testPki().good;
  HttpTestServer backend_;
  std::unique_ptr<HeldLoopbackPort> held_;
  std::unique_ptr<PeerProcess> peer_;
  uint16_t port_ = 0;
};

// A multipart/form-data body taken apart: the value of each part by its
// name, and the file name of each file part.
struct MultipartParts {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> fileNames;
};
// False when the body is not a well-formed form of that boundary.
bool splitMultipart(const std::string& body, const std::string& boundary, MultipartParts* parts);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_DIAG_RECEIVER_DIAG_RECEIVER_H_
