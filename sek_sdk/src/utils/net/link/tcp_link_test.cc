#include "sek_sdk/src/utils/net/link/tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_test_support.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "testing/echo_server/echo_server.h"
#include "testing/loopback/loopback.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/tls_server/tls_echo_server.h"

namespace qovix {
namespace commons {
namespace {

using link_test::frame;
using link_test::RecordingListener;
using link_test::TestWorker;
using link_test::TextMessage;
using qovix::testing::EchoServer;
using qovix::testing::TestPki;
using qovix::testing::testPki;
using qovix::testing::TlsEchoServer;

using qovix::testing::HeldLoopbackPort;

class TcpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker.run([&] {
      factory = std::make_unique<LinkFactory>(worker.get());
      factory->tlsContext()->addTrustAnchors(testPki().ca_pem);
    });
  }
  void TearDown() override {
    worker.run([&] {
      for (ILink* link : links) link->release();
      factory.reset();
    });
  }
  // `early`, when given, is sent in the same worker task right after connect,
  // before the connection can complete, and its result stored in early_result.
  ILink* open(uint16_t port, bool tls, const char* server_name, bool* connect_result = nullptr,
              const std::vector<uint8_t>* early = nullptr, int* early_result = nullptr) {
    ILink* link = nullptr;
    worker.run([&] {
      link = factory->createStreamLink(&listener, 1, tls, server_name);
      if (link == nullptr) return;
      links.push_back(link);
      size_t reported = listener.connects.size();
      bool ok = link->connect(makeSocketAddress("127.0.0.1", port));
      if (connect_result != nullptr) *connect_result = ok;
      if (early != nullptr) {
        *early_result = link->sendData(early->data(), static_cast<uint32_t>(early->size()));
      }
      // Nothing is reported from inside connect.
      EXPECT_EQ(listener.connects.size(), reported);
    });
    return link;
  }
  int send(ILink* link, const std::vector<uint8_t>& bytes) {
    int result = 0;
    worker.run([&] { result = link->sendData(bytes.data(), static_cast<uint32_t>(bytes.size())); });
    return result;
  }

  TestWorker worker;
  RecordingListener listener;
  std::unique_ptr<LinkFactory> factory;
  std::vector<ILink*> links;
};

TEST_F(TcpLinkTest, PlainStreamCarriesFramesCutAnywhere) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  ILink* link = open(echo.tcpPort(), false, nullptr);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 1; }));
  EXPECT_TRUE(listener.connects[0].second);
  std::vector<uint8_t> bytes = frame(1, 10, "one");
  std::vector<uint8_t> two = frame(1, 11, std::string(3000, 't'));
  bytes.insert(bytes.end(), two.begin(), two.end());
  // Sent in pieces that cut both frames.
  ASSERT_EQ(send(link, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), 0);
  ASSERT_EQ(send(link, std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 20)), 0);
  ASSERT_EQ(send(link, std::vector<uint8_t>(bytes.begin() + 20, bytes.end())), 0);
  worker.run([&] { EXPECT_EQ(link->sendMessage(TextMessage("msg")), 0); });
  ASSERT_TRUE(listener.waitFor([&] { return listener.packets.size() == 3; }));
  EXPECT_EQ(listener.packets[0].body, "one");
  EXPECT_EQ(listener.packets[1].body.size(), 3000u);
  EXPECT_EQ(listener.packets[2].uri, 70);
  worker.run([&] {
    EXPECT_EQ(link->linkType(), kLinkTcp);
    EXPECT_EQ(link->socketHandle(), -1);
    EXPECT_FALSE(link->connect(makeSocketAddress("127.0.0.1", echo.tcpPort())));  // connects once
  });
}

TEST_F(TcpLinkTest, RefusedConnectionIsReportedLater) {
  bool connect_result = false;
  const HeldLoopbackPort closed;
  ILink* link = open(closed.port(), false, nullptr, &connect_result);
  EXPECT_TRUE(connect_result);
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 1; }));
  EXPECT_EQ(listener.connects[0], std::make_pair(link, false));
  EXPECT_EQ(send(link, {1, 2, 3}), kNetFailed);
}

TEST_F(TcpLinkTest, DamagedStreamIsClosedWithAnError) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  ILink* link = open(echo.tcpPort(), false, nullptr);
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 1; }));
  ASSERT_EQ(send(link, {3, 0, 1, 0, 1, 0}), 0);  // a length field of 3
  ASSERT_TRUE(listener.waitFor([&] { return listener.errors.size() == 1; }));
  EXPECT_EQ(listener.errors[0], std::make_pair(link, kLinkErrorSocket));
  EXPECT_TRUE(listener.packets.empty());
  worker.run([&] { EXPECT_FALSE(link->isConnected()); });
}

TEST_F(TcpLinkTest, ServerClosingTheStreamIsAnError) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  ILink* link = open(echo.tcpPort(), false, nullptr);
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 1; }));
  ASSERT_EQ(send(link, frame(1, 1, "x")), 0);
  ASSERT_TRUE(listener.waitFor([&] { return listener.packets.size() == 1; }));
  echo.closeTcpConnections();
  ASSERT_TRUE(listener.waitFor([&] { return listener.errors.size() == 1; }));
}

TEST_F(TcpLinkTest, ReleaseInsideTheListenerEndsTheCallbacks) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  ILink* link = open(echo.tcpPort(), false, nullptr);
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 1; }));
  listener.on_packet = [&](ILink* l) {
    l->release();
    links.clear();
  };
  std::vector<uint8_t> bytes = frame(1, 1, "a");
  std::vector<uint8_t> two = frame(1, 2, "b");
  bytes.insert(bytes.end(), two.begin(), two.end());
  ASSERT_EQ(send(link, bytes), 0);
  ASSERT_TRUE(listener.waitFor([&] { return listener.packets.size() == 1; }));
  worker.run([] {});  // the rest of the read pass is over
  EXPECT_EQ(listener.packets.size(), 1u);
  EXPECT_TRUE(listener.errors.empty());
}

struct TlsCase {
  const char* name;
  const qovix::testing::TestCertificate* certificate;
  const char* server_name;
  bool expect_ok;
};

TEST_F(TcpLinkTest, TlsLinksTalkOnlyToVerifiedServers) {
  const TestPki& pki = testPki();
  const TlsCase cases[] = {
      {"good", &pki.good, TestPki::kHostName, true},
      {"wrong host", &pki.wrong_host, TestPki::kHostName, false},
      {"untrusted", &pki.untrusted, TestPki::kHostName, false},
      {"no server name given", &pki.good, nullptr, false},  // the default name does not match
  };
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TlsEchoServer::Options options;
    options.certificate = *c.certificate;
    TlsEchoServer server(options);
    ASSERT_TRUE(server.start());
    size_t before = listener.connects.size();
    const std::vector<uint8_t> early = frame(1, 1, "early");
    int early_result = 0;
    ILink* link = open(server.port(), true, c.server_name, nullptr, &early, &early_result);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(early_result, kNetFailed);
    ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == before + 1; }));
    EXPECT_EQ(listener.connects.back().second, c.expect_ok);
    if (!c.expect_ok) {
      EXPECT_EQ(send(link, frame(1, 1, "x")), kNetFailed);
      continue;
    }
    size_t packets = listener.packets.size();
    ASSERT_EQ(send(link, frame(5, 50, std::string(20000, 's'))), 0);
    ASSERT_TRUE(listener.waitFor([&] { return listener.packets.size() == packets + 1; }));
    EXPECT_EQ(listener.packets.back().body.size(), 20000u);
    worker.run([&] { EXPECT_EQ(link->linkType(), kLinkTcp); });
    server.stop();
    EXPECT_EQ(server.lastServerName(), TestPki::kHostName);
  }
}

// A link may be held past the factory that made it (by an owner that goes
// later): a TLS link still connecting then finishes its handshake with the
// configuration it was made with, touching nothing that went with the
// factory.
TEST_F(TcpLinkTest, TlsLinkHeldPastItsFactoryStillConnects) {
  TlsEchoServer::Options options;
  options.certificate = testPki().good;
  TlsEchoServer server(options);
  ASSERT_TRUE(server.start());
  ILink* link = nullptr;
  worker.run([&] {
    link = factory->createStreamLink(&listener, 1, true, TestPki::kHostName);
    ASSERT_NE(link, nullptr);
    links.push_back(link);
    EXPECT_TRUE(link->connect(makeSocketAddress("127.0.0.1", server.port())));
    factory.reset();
  });
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 1; }));
  EXPECT_EQ(listener.connects[0], std::make_pair(link, true));
  ASSERT_EQ(send(link, frame(5, 50, "late")), 0);
  ASSERT_TRUE(listener.waitFor([&] { return listener.packets.size() == 1; }));
  EXPECT_EQ(listener.packets[0].body, "late");
}

TEST_F(TcpLinkTest, TlsIsNeverReplacedByPlainTcp) {
  // A context that could not be set up gives no link at all.
  LinkSpec params;
  params.kind = kLinkSpecStream;
  params.worker = worker.get();
  params.tls = true;
  params.serverName = TestPki::kHostName;
  TlsContext unusable;  // never initialised
  worker.run([&] {
    EXPECT_EQ(factory->makeLink(&listener, params), nullptr);
    params.tlsContext = &unusable;
    EXPECT_EQ(factory->makeLink(&listener, params), nullptr);
  });
  // A plain server on the other end of a TLS link: the handshake fails.
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  ILink* link = open(echo.tcpPort(), true, TestPki::kHostName);
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 1; }));
  EXPECT_FALSE(listener.connects[0].second);
  EXPECT_EQ(send(link, frame(1, 1, "x")), kNetFailed);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
