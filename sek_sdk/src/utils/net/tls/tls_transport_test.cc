#include "sek_sdk/src/utils/net/tls/tls_transport.h"

#include "platform/boringssl/boringssl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "sek_sdk/src/utils/net/tls/tls_root_certificates.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/tls_server/tls_echo_server.h"

namespace qovix {
namespace commons {
namespace {

using qovix::testing::TestCertificate;
using qovix::testing::TestPki;
using qovix::testing::testPki;
using qovix::testing::TlsEchoServer;

// Drives a transport over a blocking loopback socket from the test thread.
class SocketOwner : public ITlsTransportOwner {
 public:
  ~SocketOwner() override {
    if (fd >= 0) close(fd);
  }
  bool connectTo(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  void onTlsHandshakeDone(bool ok) override {
    done = true;
    handshake_ok = ok;
  }
  void onTlsData(const uint8_t* data, size_t length) override {
    received.append(reinterpret_cast<const char*>(data), length);
  }
  int sendTlsRecord(const uint8_t* data, size_t length) override {
    return static_cast<int>(::send(fd, data, length, MSG_NOSIGNAL));
  }
  // Feeds what the server sends until `until` holds or the server closes;
  // each wait ends early on data, the limit only guards a broken run.
  template <typename Until>
  void pump(TlsTransport& transport, Until until) {
    char buffer[4096];
    while (!until()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, qovix::testing::kWaitLimitMs) <= 0) return;
      ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
      transport.onReceived(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(n));
    }
  }

  int fd = -1;
  bool done = false;
  bool handshake_ok = false;
  std::string received;
};

std::unique_ptr<TlsContext> trustingTestCa() {
  auto ctx = std::make_unique<TlsContext>();
  EXPECT_TRUE(ctx->init());
  EXPECT_TRUE(ctx->addTrustAnchors(testPki().ca_pem));
  return ctx;
}

TEST(TlsContextTest, EmbedsTheTwoPublicRoots) {
  const auto& roots = embeddedRootCertificates();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].size(), 1448u);
  EXPECT_EQ(roots[1].size(), 1338u);
  const char* expected_cn[] = {nullptr, "DigiCert Global Root CA"};
  const char* expected_ou[] = {"Go Daddy Class 2 Certification Authority", "www.digicert.com"};
  for (size_t i = 0; i < roots.size(); ++i) {
    BIO* bio = BIO_new_mem_buf(roots[i].data(), static_cast<int>(roots[i].size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    char text[128] = {0};
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_get_text_by_NID(subject, NID_organizationalUnitName, text, sizeof(text));
    EXPECT_STREQ(text, expected_ou[i]);
    if (expected_cn[i] != nullptr) {
      X509_NAME_get_text_by_NID(subject, NID_commonName, text, sizeof(text));
      EXPECT_STREQ(text, expected_cn[i]);
    }
    X509_free(cert);
  }
}

TEST(TlsContextTest, TransportsNeedAnOwnerAndAValidContext) {
  TlsContext ctx;
  SocketOwner owner;
  EXPECT_FALSE(ctx.isValid());
  EXPECT_EQ(ctx.createTransport(&owner), nullptr);
  ASSERT_TRUE(ctx.init());
  EXPECT_TRUE(ctx.init());
  EXPECT_EQ(ctx.createTransport(nullptr), nullptr);
  auto transport = ctx.createTransport(&owner);
  ASSERT_NE(transport, nullptr);
  EXPECT_TRUE(transport->isIdle());
  EXPECT_FALSE(ctx.addTrustAnchors("not a certificate"));
}

TEST(TlsTransportTest, RefusesToHandshakeWithoutAServerName) {
  auto ctx = trustingTestCa();
  SocketOwner owner;
  auto transport = ctx->createTransport(&owner);
  EXPECT_FALSE(transport->startHandshake());  // not initialised
  ASSERT_TRUE(transport->init(""));
  EXPECT_FALSE(transport->startHandshake());
  EXPECT_TRUE(transport->isIdle());
  uint8_t byte = 0;
  EXPECT_EQ(transport->onReceived(&byte, 1), 0);
  EXPECT_EQ(transport->send(&byte, 1), 0);
}

struct HandshakeCase {
  const char* name;
  const TestCertificate* certificate;
  const char* server_name;
  uint16_t server_max_version;
  const char* server_ciphers;
  bool trust_test_ca;
  bool expect_ok;
};

TEST(TlsTransportTest, HandshakeAcceptsOnlyVerifiedModernServers) {
  const TestPki& pki = testPki();
  const HandshakeCase cases[] = {
      {"good", &pki.good, TestPki::kHostName, 0, "", true, true},
      {"good by ip", &pki.good, "127.0.0.1", 0, "", true, true},
      {"good over tls 1.2", &pki.good, TestPki::kHostName, 0x0303, "ECDHE-ECDSA-AES128-GCM-SHA256",
       true, true},
      {"wrong host", &pki.wrong_host, TestPki::kHostName, 0, "", true, false},
      {"name not in certificate", &pki.good, "bad.qovix.test", 0, "", true, false},
      {"untrusted ca", &pki.untrusted, TestPki::kHostName, 0, "", true, false},
      {"expired", &pki.expired, TestPki::kHostName, 0, "", true, false},
      {"test ca not added", &pki.good, TestPki::kHostName, 0, "", false, false},
      {"tls 1.1 only", &pki.good, TestPki::kHostName, 0x0302, "", true, false},
      {"cbc only", &pki.good, TestPki::kHostName, 0x0303, "ECDHE-ECDSA-AES128-SHA", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsEchoServer::Options options;
    options.certificate = *c.certificate;
    options.max_version = c.server_max_version;
    options.cipher_list = c.server_ciphers;
    TlsEchoServer server(options);
    ASSERT_TRUE(server.start());
    auto ctx = std::make_unique<TlsContext>();
    ASSERT_TRUE(ctx->init());
    if (c.trust_test_ca) {
      ASSERT_TRUE(ctx->addTrustAnchors(pki.ca_pem));
    }
    SocketOwner owner;
    ASSERT_TRUE(owner.connectTo(server.port()));
    auto transport = ctx->createTransport(&owner);
    ASSERT_TRUE(transport->init(c.server_name));
    ASSERT_TRUE(transport->startHandshake());
    EXPECT_TRUE(transport->isHandshaking());
    owner.pump(*transport, [&] { return owner.done; });
    ASSERT_TRUE(owner.done);
    EXPECT_EQ(owner.handshake_ok, c.expect_ok);
    EXPECT_EQ(transport->isEstablished(), c.expect_ok);
    EXPECT_EQ(transport->isFailed(), !c.expect_ok);
    if (!c.expect_ok) {
      const uint8_t data[] = {1, 2, 3};
      EXPECT_EQ(transport->send(data, sizeof(data)), 0);
      continue;
    }
    const std::string message(10000, 'q');
    EXPECT_EQ(transport->send(reinterpret_cast<const uint8_t*>(message.data()), message.size()),
              static_cast<int>(message.size()));
    owner.pump(*transport, [&] { return owner.received.size() >= message.size(); });
    EXPECT_EQ(owner.received, message);
    // A host name is always indicated; an IP literal never is.
    std::string expected_sni = std::string(c.server_name) == "127.0.0.1" ? "" : c.server_name;
    server.stop();
    EXPECT_EQ(server.lastServerName(), expected_sni);
  }
}

TEST(TlsTransportTest, ServerSpeakingFirstIsHeardWithoutAClientWrite) {
  TlsEchoServer::Options options;
  options.certificate = testPki().good;
  options.greeting = "welcome";
  TlsEchoServer server(options);
  ASSERT_TRUE(server.start());
  auto ctx = trustingTestCa();
  SocketOwner owner;
  ASSERT_TRUE(owner.connectTo(server.port()));
  auto transport = ctx->createTransport(&owner);
  ASSERT_TRUE(transport->init(TestPki::kHostName));
  ASSERT_TRUE(transport->startHandshake());
  owner.pump(*transport, [&] { return owner.received == "welcome"; });
  EXPECT_TRUE(owner.handshake_ok);
  EXPECT_EQ(owner.received, "welcome");
}

TEST(TlsTransportTest, InitOnAUsedTransportStartsAfresh) {
  auto ctx = trustingTestCa();
  SocketOwner owner;
  auto transport = ctx->createTransport(&owner);
  ASSERT_TRUE(transport->init(TestPki::kHostName));
  owner.fd = socket(AF_INET, SOCK_STREAM, 0);  // unconnected: records go nowhere
  ASSERT_TRUE(transport->startHandshake());
  EXPECT_TRUE(transport->isHandshaking());
  ASSERT_TRUE(transport->init(TestPki::kHostName));
  EXPECT_TRUE(transport->isIdle());
}

}  // namespace
}  // namespace commons
}  // namespace qovix
