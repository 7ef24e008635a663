// The proxy server lookup, the proxy transports the link factory makes for
// each configuration, and the links through a TCP proxy client's channels.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"
#include "sek_sdk/src/utils/net/link/link_test_support.h"
#include "sek_sdk/src/utils/net/proxy/proxy_channel_link.h"
#include "sek_sdk/src/utils/net/proxy/proxy_server_locator.h"
#include "sek_sdk/src/utils/net/proxy/proxy_transports.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"

namespace qovix {
namespace commons {
namespace {

using link_test::TestWorker;

std::string text(const SocketAddress* address) {
  return address != nullptr ? formatSocketAddress(*address) : std::string("null");
}

// The access points as the locator sees them: every request and client
// creation is journaled; answers are given by the test.
struct LookupJournal {
  std::vector<std::string> lines;
  ProxyLookupAnswer answer;
  int services = 0;
};

class FakeLookupClient : public IProxyLookupClient {
 public:
  explicit FakeLookupClient(LookupJournal* journal) : journal_(journal) {}
  void request(const ProxyLookupRequest& r) override {
    journal_->lines.push_back("request " + std::to_string(r.serviceFlag) + " " + r.channelName +
                              " " + r.appId + " " + std::to_string(r.uid) + " " + r.sid);
  }

 private:
  LookupJournal* journal_;
};

class FakeLookupService : public IProxyLookupService {
 public:
  explicit FakeLookupService(LookupJournal* journal) : journal_(journal) {}
  std::unique_ptr<IProxyLookupClient> makeClient(bool tls, bool stream_only,
                                                 ProxyLookupAnswer answer) override {
    journal_->lines.push_back(std::string("client") + (tls ? " tls" : "") +
                              (stream_only ? " stream" : ""));
    journal_->answer = std::move(answer);
    return std::make_unique<FakeLookupClient>(journal_);
  }

 private:
  LookupJournal* journal_;
};

ProxyLookupServiceMaker fakeLookup(LookupJournal* journal) {
  return [journal](const ProxyLookupParts& parts, bool) -> std::unique_ptr<IProxyLookupService> {
    ++journal->services;
    std::string ports;
    for (uint16_t port : parts.portList1) ports += " " + std::to_string(port);
    journal->lines.push_back("service" + ports);
    return std::make_unique<FakeLookupService>(journal);
  };
}

struct ServerJournal : IProxyServerListener {
  void onProxyServer(const SocketAddress* address, const std::string& ticket) override {
    lines.push_back(text(address) + " '" + ticket + "'");
  }
  std::vector<std::string> lines;
};

std::vector<ProxyServerAnswer> answers(std::initializer_list<const char*> ips) {
  std::vector<ProxyServerAnswer> list;
  for (const char* ip : ips) list.push_back({makeSocketAddress(ip, 4000), std::string("t-") + ip});
  return list;
}

TEST(ProxyServerLocatorTest, ConfiguredServersGoRoundWithoutAskingTheAccessPoints) {
  LookupJournal lookup;
  ServerJournal servers;
  ProxyServerLocator locator(fakeLookup(&lookup), 3);
  EXPECT_EQ(locator.serviceFlag(), 0u);
  locator.setListener(&servers);
  locator.setServers({makeSocketAddress("10.0.0.1", 5000), makeSocketAddress("10.0.0.2", 5000)});
  for (int i = 0; i < 3; ++i) locator.request("room", "app", 7, "sid");
  EXPECT_EQ(servers.lines,
            (std::vector<std::string>{"10.0.0.1:5000 ''", "10.0.0.2:5000 ''", "10.0.0.1:5000 ''"}));
  EXPECT_TRUE(lookup.lines.empty());
}

TEST(ProxyServerLocatorTest, FetchedServersAreHandedOutOneByOne) {
  LookupJournal lookup;
  ServerJournal servers;
  ProxyServerLocator locator(fakeLookup(&lookup), 10);
  locator.setListener(&servers);
  locator.setPortList1({8000});
  locator.setPortList1({});  // an empty list keeps the stored one
  // An empty channel name is sent as "NULL".
  locator.request("", "", 7, "sid");
  ASSERT_TRUE(lookup.answer);
  EXPECT_TRUE(locator.pending());
  lookup.answer(0, answers({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_FALSE(locator.pending());
  lookup.answer(0, answers({"10.0.0.9"}));  // nothing pending: dropped
  locator.request("room", "app", 7, "sid");
  locator.request("room", "app", 7, "sid");
  EXPECT_EQ(locator.fetchedCount(), 0u);
  locator.request("room", "app", 7, "sid");  // the list is used up: ask again
  lookup.answer(5, answers({"10.0.0.8"}));   // a failure delivers nothing
  EXPECT_EQ(servers.lines,
            (std::vector<std::string>{"10.0.0.1:4000 't-10.0.0.1'", "10.0.0.2:4000 't-10.0.0.2'",
                                      "10.0.0.3:4000 't-10.0.0.3'"}));
  EXPECT_EQ(lookup.lines,
            (std::vector<std::string>{"service 8000", "client stream", "request 131072 NULL  7 sid",
                                      "request 131072 room app 7 sid"}));
}

TEST(ProxyServerLocatorTest, ResetMakesANewClientOfTheSameManager) {
  LookupJournal lookup;
  ServerJournal servers;
  ProxyServerLocator locator(fakeLookup(&lookup), 13);
  locator.setListener(&servers);
  locator.request("room", "app", 7, "sid");
  ProxyLookupAnswer old_answer = lookup.answer;
  locator.reset();
  EXPECT_FALSE(locator.pending());
  locator.request("room", "app", 7, "sid");
  old_answer(0, answers({"10.0.0.1"}));  // the old client's answer is not heard
  EXPECT_TRUE(servers.lines.empty());
  lookup.answer(0, answers({"10.0.0.2"}));
  EXPECT_EQ(servers.lines, std::vector<std::string>{"10.0.0.2:4000 't-10.0.0.2'"});
  EXPECT_EQ(lookup.services, 1);
  EXPECT_EQ(lookup.lines, (std::vector<std::string>{
                              "service", "client tls stream", "request 262144 room app 7 sid",
                              "client tls stream", "request 262144 room app 7 sid"}));
}

// The factory as a TLS-less process sees it.
class NoTlsFactory : public ILinkFactory {
 public:
  explicit NoTlsFactory(LinkFactory* real) : real_(real) {}
  BaseWorker* worker() const override { return real_->worker(); }
  void setUdpProxyRecord(std::shared_ptr<ProxyRecord> r) override { real_->setUdpProxyRecord(r); }
  bool setProxyConfig(const CloudProxyConfig& c) override { return real_->setProxyConfig(c); }
  void startProxy(const ProxyStartInfo& info) override { real_->startProxy(info); }
  void clearProxy() override { real_->clearProxy(); }
  ILink* createDatagramLink(ILinkListener* l, uint8_t d, std::shared_ptr<ProxyRecord> r) override {
    return real_->createDatagramLink(l, d, r);
  }
  ILink* createStreamLink(ILinkListener* l, uint8_t d, bool t, const char* n) override {
    return real_->createStreamLink(l, d, t, n);
  }
  ILink* createTransportLink(ILinkListener* l) override { return real_->createTransportLink(l); }
  ILink* createUdpLink(ILinkListener* l, IUdpLinkAcceptor* a) override {
    return real_->createUdpLink(l, a);
  }
  std::unique_ptr<LinkManager> createLinkManager(ILinkListener* l) override {
    return real_->createLinkManager(l);
  }
  ILinkMaker* linkMaker() override { return real_->linkMaker(); }
  TlsContext* tlsContext() override { return nullptr; }
  bool hasProxyConfig() const override { return real_->hasProxyConfig(); }
  bool isProxyActive() const override { return real_->isProxyActive(); }
  std::shared_ptr<ProxyRecord> udpProxyRecordHandle() const override {
    return real_->udpProxyRecordHandle();
  }
  std::unique_ptr<DnsQueryHandle> resolveDomain(const std::string& d,
                                                DomainResolveCallback c) override {
    return real_->resolveDomain(d, std::move(c));
  }

 private:
  LinkFactory* real_;
};

TEST(ProxyTransportTest, EachTypeGivesItsTransportOrNone) {
  TestWorker worker;
  LookupJournal lookup;
  struct Case {
    int type;
    std::vector<std::string> servers;
    uint16_t port;
    bool lookupLists;  // the type's lookup has addresses and ports
    bool tls;          // a usable TLS context
    int state;         // proxyState, 0 for no transport
  };
  const std::vector<Case> cases = {
      {0, {"10.0.0.1"}, 0, false, true, 0},
      {0, {"10.0.0.1"}, 5000, false, true, 2},
      {0, {"proxy.example.com"}, 5000, false, true, 0},
      {1, {}, 0, true, true, 1},
      {1, {}, 0, false, true, 0},
      {1, {"10.0.0.1"}, 5000, false, true, 1},
      {2, {"10.0.0.1"}, 0, true, true, 1},
      {2, {"10.0.0.1"}, 0, false, true, 0},
      {2, {}, 5000, true, true, 0},
      {3, {"proxy.example.com"}, 5000, false, true, 0},
      {3, {"proxy.example.com", "::1"}, 5000, false, true, 1},
      {3, {"10.0.0.1"}, 0, false, true, 0},
      {4, {"10.0.0.1"}, 5000, true, true, 0},
      {9, {"10.0.0.1"}, 5000, true, true, 0},
      {10, {}, 0, true, true, 3},
      {11, {"10.0.0.1"}, 5000, false, true, 3},
      {12, {"10.0.0.1"}, 5000, false, true, 3},
      {13, {}, 0, true, true, 4},
      {13, {}, 0, true, false, 0},
      {14, {"10.0.0.1"}, 5000, false, true, 4},
      {14, {"10.0.0.1"}, 5000, false, false, 0},
      {15, {"10.0.0.1"}, 5000, false, true, 4},
      {15, {"10.0.0.1"}, 5000, false, false, 0},  // never plain
      {16, {"10.0.0.1"}, 5000, true, true, 0},
  };
  worker.run([&] {
    LinkFactory factory(worker.get());
    NoTlsFactory no_tls(&factory);
    ASSERT_TRUE(factory.tlsContext() != nullptr && factory.tlsContext()->isValid());
    for (const Case& c : cases) {
      SCOPED_TRACE("type " + std::to_string(c.type) + " port " + std::to_string(c.port));
      CloudProxyConfig config;
      config.type = c.type;
      config.servers = c.servers;
      config.port = c.port;
      for (ProxyLookupConfig* set : {&config.udp, &config.tcp, &config.tls}) {
        if (!c.lookupLists) continue;
        set->addressList1 = {"ap.example.com"};
        set->portList1 = {8000};
      }
      ILinkFactory* used = c.tls ? static_cast<ILinkFactory*>(&factory) : &no_tls;
      std::unique_ptr<IProxyTransport> transport =
          createProxyTransport(used, config, &factory, fakeLookup(&lookup));
      EXPECT_EQ(transport ? transport->proxyState() : 0, c.state);
    }
    EXPECT_EQ(createProxyTransport(&factory, CloudProxyConfig(), nullptr, fakeLookup(&lookup)),
              nullptr);
  });
}

TEST(ProxyTransportTest, AnExplicitPortReplacesTheLookupPorts) {
  TestWorker worker;
  LookupJournal lookup;
  worker.run([&] {
    LinkFactory factory(worker.get());
    CloudProxyConfig config;
    config.type = 1;
    config.port = 7001;
    config.udp.addressList1 = {"ap.example.com"};
    config.udp.portList1 = {8000, 8001};
    std::unique_ptr<IProxyTransport> transport =
        createProxyTransport(&factory, config, &factory, fakeLookup(&lookup));
    ASSERT_NE(transport, nullptr);
    transport->start(ProxyStartInfo{"room", "app", 7, "sid"});
    EXPECT_EQ(lookup.lines,
              (std::vector<std::string>{"service 7001", "client", "request 65536 room app 7 sid"}));
  });
}

TEST(ProxyTransportTest, FixedProxyIsReadyAtStart) {
  TestWorker worker;
  worker.run([&] {
    LinkFactory factory(worker.get());
    CloudProxyConfig config;
    config.type = 0;
    config.servers = {"10.0.0.1"};
    config.port = 5000;
    std::unique_ptr<IProxyTransport> transport =
        createProxyTransport(&factory, config, &factory, nullptr);
    ASSERT_NE(transport, nullptr);
    EXPECT_FALSE(transport->isReady());
    EXPECT_EQ(transport->proxyAddress(), nullptr);
    transport->start(ProxyStartInfo());
    EXPECT_TRUE(transport->isReady());
    EXPECT_EQ(text(transport->proxyAddress()), "10.0.0.1:5000");
    transport->stop();
    EXPECT_EQ(transport->proxyAddress(), nullptr);
  });
}

struct FailureJournal : IProxyFailureListener {
  void onProxyTransportFailed(IProxyTransport* transport) override { failed.push_back(transport); }
  std::vector<IProxyTransport*> failed;
};

// A failed client sends the transport looking for the next server with the
// start info it kept; a server found before start is ignored.
TEST(ProxyTransportTest, FailureRestartsTheLookup) {
  TestWorker worker;
  LookupJournal lookup;
  FailureJournal failures;
  worker.run([&] {
    LinkFactory factory(worker.get());
    for (int type : {10, 1}) {
      SCOPED_TRACE(type);
      lookup.lines.clear();
      failures.failed.clear();
      auto locator = std::make_unique<ProxyServerLocator>(fakeLookup(&lookup), type);
      locator->setPortList1({8000});
      std::unique_ptr<IProxyTransport> transport;
      if (type == 10) {
        auto tcp =
            std::make_unique<TcpProxyTransport>(&factory, false, std::move(locator), &factory);
        tcp->setFailureListener(&failures);
        tcp->onProxyServer(nullptr, "");
        const SocketAddress early = makeSocketAddress("127.0.0.1", 9);
        tcp->onProxyServer(&early, "ticket");  // before start: ignored
        EXPECT_EQ(tcp->proxyAddress(), nullptr);
        tcp->start(ProxyStartInfo{"room", "app", 7, "sid"});
        lookup.answer(0, answers({"127.0.0.1"}));
        EXPECT_EQ(text(tcp->proxyAddress()), "127.0.0.1:4000");
        EXPECT_FALSE(tcp->isReady());
        tcp->OnProxyFailed();
        EXPECT_EQ(tcp->proxyAddress(), nullptr);
        transport = std::move(tcp);
      } else {
        auto udp = std::make_unique<UdpProxyTransport>(&factory, std::move(locator), &factory);
        udp->setFailureListener(&failures);
        udp->start(ProxyStartInfo{"room", "app", 7, "sid"});
        lookup.answer(0, answers({"127.0.0.1"}));
        EXPECT_EQ(text(udp->proxyAddress()), "127.0.0.1:4000");
        udp->OnProxyFailed();
        EXPECT_EQ(udp->proxyAddress(), nullptr);
        transport = std::move(udp);
      }
      ASSERT_EQ(lookup.lines.size(), 4u);
      EXPECT_EQ(lookup.lines[2], lookup.lines[3]);  // asked again, same start info
      EXPECT_EQ(failures.failed, std::vector<IProxyTransport*>{transport.get()});
      transport->stop();
    }
  });
}

// A channel provider that journals what links ask of it.
class FakeProvider : public IProxyChannelProvider {
 public:
  bool OpenChannel(IProxyChannelListener*, uint32_t kind, const SocketAddress& address) override {
    lines.push_back("open " + std::to_string(kind) + " " + formatSocketAddress(address));
    return true;
  }
  bool CloseChannel(uint32_t kind, IProxyChannelListener*) override {
    lines.push_back("close " + std::to_string(kind));
    return true;
  }
  int SendUdp(uint16_t id, const SocketAddress& to, const uint8_t*, uint32_t n) override {
    lines.push_back("udp " + std::to_string(id) + " " + formatSocketAddress(to) + " " +
                    std::to_string(n));
    return 0;
  }
  int SendTcp(uint16_t id, const uint8_t*, uint32_t n) override {
    lines.push_back("tcp " + std::to_string(id) + " " + std::to_string(n));
    return 0;
  }
  int SocketDescriptor() const override { return 42; }
  std::vector<std::string> lines;
};

class JournalListener : public ILinkListener {
 public:
  void onLinkConnected(ILink*, bool connected) override {
    lines.push_back(connected ? "connected" : "not connected");
  }
  void onLinkError(ILink*, int reason) override {
    lines.push_back("error " + std::to_string(reason));
  }
  int onLinkData(ILink*, const uint8_t*, uint32_t length) override {
    lines.push_back("data " + std::to_string(length));
    return static_cast<int>(length);
  }
  void onLinkPacket(ILink*, Unpacker&, uint16_t, uint16_t) override {}
  std::vector<std::string> lines;
};

TEST(ProxyChannelLinkTest, StatesAndLossReasons) {
  const SocketAddress remote = makeSocketAddress("10.0.0.5", 6000);
  const uint8_t bytes[3] = {1, 2, 3};
  struct Case {
    uint32_t kind;
    int lossStep;  // 0 closed, 1 reset, 2 proxy destroyed
    bool readyFirst;
    const char* heard;
  };
  const Case cases[] = {
      {kProxyChannelUdp, 0, true, "connected error 1"},
      {kProxyChannelTcp, 1, true, "connected error 3"},
      {kProxyChannelUdp, 2, true, "connected error 2"},
      {kProxyChannelTcp, 0, false, "not connected"},
      {kProxyChannelUdp, 1, false, ""},
      {kProxyChannelTcp, 2, false, "not connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.lossStep));
    FakeProvider provider;
    JournalListener listener;
    auto* link = new ProxyChannelLink(&listener, &provider, c.kind);
    EXPECT_EQ(link->linkType(), c.kind == kProxyChannelTcp ? kLinkTcpTcpProxy : kLinkUdpTcpProxy);
    EXPECT_TRUE(link->connect(remote));
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(link->sendData(bytes, 3), kProxyNotJoined);
    EXPECT_EQ(link->socketHandle(), 42);
    if (c.readyFirst) {
      link->OnChannelReady(17);
      EXPECT_TRUE(link->isConnected());
      EXPECT_EQ(link->sendData(bytes, 3), 0);
      link->OnData(bytes, 3);
    }
    if (c.lossStep == 0) link->OnChannelClosed();
    if (c.lossStep == 1) link->OnProxyReset();
    if (c.lossStep == 2) link->OnProxyDestroyed();
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(link->sendData(bytes, 3), kProxyNotJoined);
    std::string heard;
    for (const std::string& line : listener.lines)
      if (line.rfind("data", 0) != 0) heard += (heard.empty() ? "" : " ") + line;
    EXPECT_EQ(heard, c.heard);
    const std::string sent = c.kind == kProxyChannelTcp ? "tcp 17 3" : "udp 17 10.0.0.5:6000 3";
    std::vector<std::string> expected = {"close " + std::to_string(c.kind),
                                         "open " + std::to_string(c.kind) + " 10.0.0.5:6000"};
    if (c.readyFirst) expected.push_back(sent);
    if (c.lossStep == 1) expected.push_back("close " + std::to_string(c.kind));
    // Released: the channel is left unless the proxy is gone.
    link->release();
    if (c.lossStep != 2) expected.push_back("close " + std::to_string(c.kind));
    EXPECT_EQ(provider.lines, expected);
    if (c.readyFirst) {
      EXPECT_EQ(listener.lines[1], "data 3");
    }
  }
}

// Through a TCP proxy the factory makes channel links; a stream that must be
// TLS runs it inside its channel, and is not made without a TLS context.
TEST(ProxyChannelLinkTest, FactoryMakesChannelLinksAndTlsOnlyWithAContext) {
  TestWorker worker;
  worker.run([&] {
    LinkFactory factory(worker.get());
    factory.setProxyLinkMaker(makeProxyChannelLink);
    TcpProxyClient client(worker.get(), nullptr, &factory, factory.tlsContext());
    JournalListener listener;
    LinkSpec spec;
    spec.worker = worker.get();
    spec.tcpProxy = &client;
    spec.udpAllocator = factory.udpAllocator();
    spec.kind = kLinkSpecDatagram;
    ILink* datagram = factory.makeLink(&listener, spec);
    ASSERT_NE(datagram, nullptr);
    EXPECT_EQ(datagram->linkType(), kLinkUdpTcpProxy);
    spec.kind = kLinkSpecStream;
    ILink* stream = factory.makeLink(&listener, spec);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->linkType(), kLinkTcpTcpProxy);
    spec.tls = true;
    EXPECT_EQ(factory.makeLink(&listener, spec), nullptr);
    spec.tlsContext = factory.tlsContext();
    spec.serverName = "edge.example.test";
    ILink* tls = factory.makeLink(&listener, spec);
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(tls->linkType(), kLinkTcpTcpProxy);
    datagram->release();
    stream->release();
    tls->release();
  });
}

}  // namespace
}  // namespace commons
}  // namespace qovix
