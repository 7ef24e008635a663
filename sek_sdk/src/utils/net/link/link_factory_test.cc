#include "sek_sdk/src/utils/net/link/link_factory.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"
#include "sek_sdk/src/utils/net/link/link_test_support.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"

namespace qovix {
namespace commons {
namespace {

using link_test::RecordingListener;
using link_test::TestWorker;

class FakeTransport : public IProxyTransport {
 public:
  FakeTransport(int state, const SocketAddress& server, bool has_server)
      : state_(state), server_(server), has_server_(has_server) {}
  int proxyState() const override { return state_; }
  void start(const ProxyStartInfo& info) override { started_with = info.channelName; }
  void stop() override { stopped = true; }
  bool isReady() const override { return true; }
  const SocketAddress* proxyAddress() const override { return has_server_ ? &server_ : nullptr; }
  std::string started_with;
  bool stopped = false;

 private:
  int state_;
  SocketAddress server_;
  bool has_server_;
};

class LinkFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker.run([&] {
      factory = std::make_unique<LinkFactory>(worker.get());
      factory->addProxyChangedObserver([this] { ++changes; });
      factory->addProxyStateObserver(
          [this](int old_state, int new_state, const std::string& server) {
            states.push_back(std::to_string(old_state) + "->" + std::to_string(new_state) + " " +
                             server);
          });
    });
  }
  void TearDown() override {
    worker.run([&] {
      for (ILink* link : links) link->release();
      factory.reset();
    });
  }
  // Proxy transports of the given state and server from now on.
  void makeTransports(int state, bool has_server) {
    factory->setProxyTransportMaker(
        [this, state, has_server](ILinkFactory*, const CloudProxyConfig&, LinkFactory*) {
          auto transport = std::make_unique<FakeTransport>(state, server, has_server);
          last = transport.get();
          ++made;
          return transport;
        });
  }
  ILink* keep(ILink* link) {
    if (link != nullptr) links.push_back(link);
    return link;
  }
  static CloudProxyConfig config(std::vector<std::string> servers) {
    CloudProxyConfig c;
    c.type = 3;
    c.servers = std::move(servers);
    c.port = 8001;
    return c;
  }

  TestWorker worker;
  RecordingListener listener;
  std::unique_ptr<LinkFactory> factory;
  std::vector<ILink*> links;
  SocketAddress server = makeSocketAddress("127.0.0.1", 8001);
  FakeTransport* last = nullptr;
  int made = 0;
  int changes = 0;
  std::vector<std::string> states;
};

TEST_F(LinkFactoryTest, SameConfigurationTwiceMakesOneTransport) {
  worker.run([&] {
    makeTransports(1, true);
    EXPECT_FALSE(factory->hasProxyConfig());
    EXPECT_TRUE(factory->setProxyConfig(config({"127.0.0.1", "127.0.0.2"})));
    EXPECT_FALSE(factory->setProxyConfig(config({"127.0.0.1", "127.0.0.2"})));
    EXPECT_EQ(made, 1);
    // The same servers in another order are another configuration.
    EXPECT_TRUE(factory->setProxyConfig(config({"127.0.0.2", "127.0.0.1"})));
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(factory->hasProxyConfig());
    EXPECT_FALSE(factory->isProxyActive());  // nothing reported yet
    factory->startProxy(ProxyStartInfo{"channel", "app", 7, "sid"});
    EXPECT_EQ(last->started_with, "channel");
  });
}

TEST_F(LinkFactoryTest, UdpProxyReadinessWrapsNewLinksAndIsReportedOnce) {
  auto record = std::make_shared<ProxyRecord>();
  record->proxyAddress = server;
  worker.run([&] {
    makeTransports(1, true);
    ASSERT_TRUE(factory->setProxyConfig(config({"127.0.0.1"})));
    ILink* before = keep(factory->createDatagramLink(&listener, 0, nullptr));
    EXPECT_EQ(before->linkType(), kLinkUdp);
    FakeTransport other(1, server, true);
    factory->onUdpProxyReady(&other, record);  // not the factory's transport
    EXPECT_EQ(changes, 0);
    factory->onUdpProxyReady(last, record);
    factory->onUdpProxyReady(last, record);  // the same record again
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(states, std::vector<std::string>{"0->1 127.0.0.1:8001"});
    EXPECT_TRUE(factory->isProxyActive());
    EXPECT_EQ(factory->proxyState(), 1);
    EXPECT_EQ(factory->udpProxyRecordHandle(), record);
    EXPECT_EQ(keep(factory->createDatagramLink(&listener, 0, nullptr))->linkType(), kLinkUdpProxy);

    factory->clearProxy();
    EXPECT_TRUE(last->stopped);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(states.back(), "1->0 ");
    EXPECT_FALSE(factory->isProxyActive());
    EXPECT_EQ(factory->udpProxyRecordHandle(), nullptr);
  });
}

TEST_F(LinkFactoryTest, TcpProxyReadinessKeepsDirectLinksDirect) {
  auto holder = std::make_shared<int>(0);
  // Stands in for a ready TCP proxy client; never dereferenced here.
  std::shared_ptr<TcpProxyClient> client(holder, reinterpret_cast<TcpProxyClient*>(holder.get()));
  worker.run([&] {
    makeTransports(4, true);
    ASSERT_TRUE(factory->setProxyConfig(config({"127.0.0.1"})));
    factory->onTcpProxyReady(last, client);
    EXPECT_EQ(states, std::vector<std::string>{"0->4 127.0.0.1:8001"});
    ILink* direct_stream = keep(factory->createStreamLink(&listener, 1, true, "host.test"));
    ASSERT_NE(direct_stream, nullptr);
    EXPECT_EQ(direct_stream->linkType(), kLinkTcp);
    EXPECT_NE(keep(factory->createDatagramLink(&listener, 1, nullptr)), nullptr);
    // Through the proxy needs a proxy channel link, which this build lacks.
    EXPECT_EQ(factory->createStreamLink(&listener, 0, false, nullptr), nullptr);
    EXPECT_EQ(factory->createDatagramLink(&listener, 0, nullptr), nullptr);
    // A configuration without a transport drops the ready proxy.
    factory->setProxyTransportMaker(nullptr);
    EXPECT_TRUE(factory->setProxyConfig(config({"127.0.0.9"})));
    EXPECT_EQ(states.back(), "4->0 ");
    EXPECT_NE(keep(factory->createStreamLink(&listener, 0, false, nullptr)), nullptr);
  });
}

TEST_F(LinkFactoryTest, HalfStatesAreNotReported) {
  auto record = std::make_shared<ProxyRecord>();
  worker.run([&] {
    makeTransports(0, true);  // a server without a state
    ASSERT_TRUE(factory->setProxyConfig(config({"127.0.0.1"})));
    factory->onUdpProxyReady(last, record);
    makeTransports(2, false);  // a state without a server
    ASSERT_TRUE(factory->setProxyConfig(config({"127.0.0.2"})));
    factory->onUdpProxyReady(last, std::make_shared<ProxyRecord>());
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(factory->isProxyActive());
  });
}

TEST_F(LinkFactoryTest, MakersRefuseWhatTheyCannotBuild) {
  worker.run([&] {
    EXPECT_EQ(factory->createTransportLink(&listener), nullptr);
    EXPECT_EQ(factory->createDatagramLink(nullptr, 0, nullptr), nullptr);
    LinkSpec params;
    params.kind = 7;
    params.worker = worker.get();
    EXPECT_EQ(factory->makeLink(&listener, params), nullptr);
    params.kind = kLinkSpecDatagram;
    EXPECT_EQ(factory->makeLink(&listener, params), nullptr);  // no allocator
    params.udpAllocator = factory->udpAllocator();
    params.worker = nullptr;
    EXPECT_EQ(factory->makeLink(&listener, params), nullptr);
    EXPECT_NE(factory->createLinkManager(&listener), nullptr);
    EXPECT_TRUE(factory->tlsContext()->isValid());
    EXPECT_EQ(factory->resolveDomain("example.test", nullptr), nullptr);
  });
}

// The transport registers its maker; transport links then come from it,
// with the factory's worker and the factory itself to open datagram links.
TEST_F(LinkFactoryTest, TransportLinksComeFromTheRegisteredMaker) {
  worker.run([&] {
    std::vector<LinkSpec> asked;
    ILink* made = factory->createDatagramLink(&listener, 1, nullptr);
    ASSERT_NE(made, nullptr);
    links.push_back(made);
    factory->setTransportLinkMaker([&](ILinkListener* who, const LinkSpec& params) -> ILink* {
      EXPECT_EQ(who, &listener);
      asked.push_back(params);
      return made;
    });
    EXPECT_EQ(factory->createTransportLink(&listener), made);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, kLinkSpecTransport);
    EXPECT_EQ(asked[0].worker, worker.get());
    EXPECT_EQ(asked[0].linkFactory, factory.get());
    // Without a listener nothing is asked of the maker.
    EXPECT_EQ(factory->createTransportLink(nullptr), nullptr);
    EXPECT_EQ(asked.size(), 1u);
    factory->setTransportLinkMaker(nullptr);
    EXPECT_EQ(factory->createTransportLink(&listener), nullptr);
  });
}

TEST_F(LinkFactoryTest, DomainsResolveThroughTheGivenResolver) {
  std::string asked;
  worker.run([&] {
    LinkFactory resolving(worker.get(),
                          [&](BaseWorker* on, const std::string& domain, DomainResolveCallback) {
                            EXPECT_EQ(on, worker.get());
                            asked = domain;
                            return std::unique_ptr<DnsQueryHandle>();
                          });
    resolving.resolveDomain("ap.example.test", nullptr);
  });
  EXPECT_EQ(asked, "ap.example.test");
}

TEST(DefaultTlsServerNameTest, IsASetting) {
  std::string before = defaultTlsServerName();
  EXPECT_FALSE(before.empty());
  setDefaultTlsServerName("edge.example.test");
  EXPECT_EQ(defaultTlsServerName(), "edge.example.test");
  setDefaultTlsServerName(before);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
