#ifndef TESTING_TLS_SERVER_TEST_CERTIFICATES_H_
#define TESTING_TLS_SERVER_TEST_CERTIFICATES_H_

// Certificates for loopback TLS tests, generated on first use in the test
// process (P-256 keys): nothing secret is ever committed. Beside them, the
// universal transport's edge certificates (RSA keys, which its proofs sign
// with) for "*" + kEdgeSuffix, the name of every loopback edge host.

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace qovix {
namespace testing {

struct TestCertificate {
  std::string certificate_pem;
  std::string key_pem;
};

struct TestPki {
  // The host name the good certificate is issued for (and 127.0.0.1).
  static constexpr const char* kHostName = "good.qovix.test";
  static constexpr const char* kOtherHostName = "other.qovix.test";
  // Edge host names are the IPv4 address's dashed text and this suffix.
  static constexpr const char* kEdgeSuffix = ".edge.qvx.test";
  static constexpr const char* kOtherEdgeSuffix = ".other-edge.qvx.test";

  // The test CA a client is told to trust.
  std::string ca_pem;
  // kHostName and IP 127.0.0.1, issued by the test CA.
  TestCertificate good;
  // Only kOtherHostName, issued by the test CA.
  TestCertificate wrong_host;
  // kHostName, issued by a CA nobody trusts.
  TestCertificate untrusted;
  // kHostName, issued by the test CA but expired yesterday.
  TestCertificate expired;
  // The edge certificates share one RSA key: "*" + kEdgeSuffix from the test
  // CA, "*" + kOtherEdgeSuffix from the test CA, "*" + kEdgeSuffix from the
  // CA nobody trusts, and "*" + kEdgeSuffix from the test CA but expired
  // yesterday.
  TestCertificate edge;
  TestCertificate edge_wrong_host;
  TestCertificate edge_untrusted;
  TestCertificate edge_expired;
};

// Made once per process; thread-safe.
const TestPki& testPki();

// A server context presenting `certificate` (owned by the caller), or null.
SSL_CTX* makeTestServerContext(const TestCertificate& certificate);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TLS_SERVER_TEST_CERTIFICATES_H_
