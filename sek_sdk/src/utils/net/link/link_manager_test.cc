#include "sek_sdk/src/utils/net/link/link_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_test_support.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace commons {
namespace {

using link_test::RecordingListener;

// Links that record their life in a shared journal.
struct Journal {
  std::vector<std::string> events;
  bool refuse_reconnect = false;
};

class FakeLink : public ILink {
 public:
  FakeLink(Journal* journal, LinkType type, int id) : journal_(journal), type_(type), id_(id) {}
  bool connect(const SocketAddress& remote) override {
    bool again = connected_;
    journal_->events.push_back("connect " + std::to_string(id_));
    if (again && journal_->refuse_reconnect) return false;
    remote_ = remote;
    connected_ = true;
    return true;
  }
  bool connectWithData(const SocketAddress& remote, const std::vector<uint8_t>& data) override {
    remote_ = remote;
    journal_->events.push_back("connect with " + std::to_string(data.size()) + " bytes");
    return true;
  }
  int sendMessage(const PackableMessage&) override { return 0; }
  int sendData(const uint8_t*, uint32_t) override { return 0; }
  void setTimeout(int) override {}
  bool isConnected() const override { return connected_; }
  SocketAddress remoteAddress() const override { return remote_; }
  LinkType linkType() const override { return type_; }
  int socketHandle() const override { return id_; }
  void release() override {
    journal_->events.push_back("release " + std::to_string(id_));
    delete this;
  }
  void setListener(ILinkListener*) override {}

 private:
  Journal* journal_;
  LinkType type_;
  int id_;
  SocketAddress remote_;
  bool connected_ = false;
};

// A factory of fake links; the remaining operations are not used here.
class FakeFactory : public ILinkFactory {
 public:
  explicit FakeFactory(Journal* journal) : journal_(journal) {}
  ILink* createDatagramLink(ILinkListener*, uint8_t direct, std::shared_ptr<ProxyRecord>) override {
    last_direct = direct;
    return fail ? nullptr : new FakeLink(journal_, kLinkUdp, next_id++);
  }
  ILink* createStreamLink(ILinkListener*, uint8_t direct, bool tls, const char*) override {
    last_direct = direct;
    last_tls = tls;
    return fail ? nullptr : new FakeLink(journal_, kLinkTcp, next_id++);
  }
  ILink* createTransportLink(ILinkListener*) override {
    return fail ? nullptr : new FakeLink(journal_, kLinkZorvat, next_id++);
  }
  BaseWorker* worker() const override { return nullptr; }
  void setUdpProxyRecord(std::shared_ptr<ProxyRecord>) override {}
  bool setProxyConfig(const CloudProxyConfig&) override { return false; }
  void startProxy(const ProxyStartInfo&) override {}
  void clearProxy() override {}
  ILink* createUdpLink(ILinkListener*, IUdpLinkAcceptor*) override { return nullptr; }
  std::unique_ptr<LinkManager> createLinkManager(ILinkListener*) override { return nullptr; }
  ILinkMaker* linkMaker() override { return nullptr; }
  TlsContext* tlsContext() override { return nullptr; }
  bool hasProxyConfig() const override { return false; }
  bool isProxyActive() const override { return false; }
  std::shared_ptr<ProxyRecord> udpProxyRecordHandle() const override { return nullptr; }
  std::unique_ptr<DnsQueryHandle> resolveDomain(const std::string&,
                                                DomainResolveCallback) override {
    return nullptr;
  }

  bool fail = false;
  int next_id = 1;
  uint8_t last_direct = 0;
  bool last_tls = false;

 private:
  Journal* journal_;
};

class Tag : public LinkAttachment {
 public:
  Tag(std::vector<std::string>* destroyed, std::string name)
      : destroyed_(destroyed), name(std::move(name)) {}
  ~Tag() override { destroyed_->push_back(name); }

 private:
  std::vector<std::string>* destroyed_;

 public:
  std::string name;
};

class LinkManagerTest : public ::testing::Test {
 protected:
  LinkManagerTest() : factory(&journal), manager(&factory, nullptr, &listener) {}
  std::unique_ptr<Tag> tag(const std::string& name) {
    return std::make_unique<Tag>(&destroyed, name);
  }

  Journal journal;
  FakeFactory factory;
  RecordingListener listener;
  std::vector<std::string> destroyed;
  LinkManager manager;
};

TEST_F(LinkManagerTest, DatagramLinksAreReusedPerAddressAndPort) {
  ILink* a = nullptr;
  ILink* b = nullptr;
  ILink* c = nullptr;
  ASSERT_TRUE(manager.openDatagramLink(makeSocketAddress("127.0.0.1", 8000), tag("1"), &a));
  ASSERT_TRUE(manager.openDatagramLink(makeSocketAddress("127.0.0.1", 8000), tag("2"), &b));
  ASSERT_TRUE(manager.openDatagramLink(makeSocketAddress("127.0.0.1", 8001), nullptr, &c));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(manager.linkCount(), 2u);
  EXPECT_FALSE(manager.hasStreamLink());
  // Attachments come back in the order they were attached.
  auto first = manager.takeAttachment(a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<Tag*>(first.get())->name, "1");
  auto second = manager.takeAttachment(a);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(static_cast<Tag*>(second.get())->name, "2");
  EXPECT_EQ(manager.takeAttachment(a), nullptr);
  EXPECT_EQ(manager.takeAttachment(reinterpret_cast<ILink*>(&journal)), nullptr);
}

TEST_F(LinkManagerTest, StaleDatagramLinkIsReplaced) {
  ILink* first = nullptr;
  ILink* second = nullptr;
  ASSERT_TRUE(manager.openDatagramLink(makeSocketAddress("127.0.0.1", 8000), tag("old"), &first));
  journal.refuse_reconnect = true;
  ASSERT_TRUE(manager.openDatagramLink(makeSocketAddress("127.0.0.1", 8000), nullptr, &second));
  EXPECT_EQ(manager.linkCount(), 1u);
  EXPECT_EQ(destroyed, std::vector<std::string>{"old"});
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"connect 1", "connect 1", "release 1", "connect 2"}));
}

TEST_F(LinkManagerTest, StreamLinksAreNeverReusedAndCarryTheOptions) {
  manager.setOptions(1, 1);
  ILink* a = nullptr;
  ILink* b = nullptr;
  ASSERT_TRUE(manager.openStreamLink(makeSocketAddress("127.0.0.1", 443), nullptr, &a));
  ASSERT_TRUE(manager.openStreamLink(makeSocketAddress("127.0.0.1", 443), nullptr, &b));
  EXPECT_NE(a, b);
  EXPECT_TRUE(manager.hasStreamLink());
  EXPECT_EQ(factory.last_direct, 1);
  EXPECT_TRUE(factory.last_tls);
  manager.removeLink(a);
  EXPECT_TRUE(manager.hasStreamLink());
  manager.removeLink(b);
  EXPECT_FALSE(manager.hasStreamLink());
  manager.removeLink(b);  // no longer held: ignored
}

TEST_F(LinkManagerTest, TransportLinksCarryTheirFirstMessage) {
  ASSERT_TRUE(manager.openTransportLinkWithMessage(makeSocketAddress("127.0.0.1", 9000),
                                                   link_test::TextMessage("abc")));
  EXPECT_EQ(journal.events.back(), "connect with 11 bytes");
}

TEST_F(LinkManagerTest, FactoryFailureStoresNothing) {
  factory.fail = true;
  EXPECT_FALSE(manager.openDatagramLink(makeSocketAddress("127.0.0.1", 1), tag("x"), nullptr));
  EXPECT_FALSE(manager.openStreamLink(makeSocketAddress("127.0.0.1", 1), nullptr, nullptr));
  EXPECT_FALSE(manager.openTransportLink(makeSocketAddress("127.0.0.1", 1), {1}, nullptr));
  EXPECT_EQ(manager.linkCount(), 0u);
  EXPECT_EQ(destroyed, std::vector<std::string>{"x"});
}

TEST_F(LinkManagerTest, LinksExpireAMinuteAfterCreationOrReuse) {
  uint64_t start = tickMs();
  ILink* link = nullptr;
  ASSERT_TRUE(manager.openDatagramLink(makeSocketAddress("127.0.0.1", 8000), tag("a"), &link));
  manager.sweep(start + 59000);
  EXPECT_TRUE(manager.holds(link));
  manager.sweep(tickMs() + LinkManager::kLinkLifetimeMs + 1);
  EXPECT_FALSE(manager.holds(link));
  EXPECT_EQ(destroyed, std::vector<std::string>{"a"});
}

TEST_F(LinkManagerTest, ClearAndDestructionReleaseEverything) {
  auto other = std::make_unique<LinkManager>(&factory, nullptr, &listener);
  ASSERT_TRUE(other->openDatagramLink(makeSocketAddress("127.0.0.1", 1), tag("d"), nullptr));
  ASSERT_TRUE(other->openStreamLink(makeSocketAddress("127.0.0.1", 2), tag("s"), nullptr));
  other.reset();
  EXPECT_EQ(destroyed.size(), 2u);
  ASSERT_TRUE(manager.openDatagramLink(makeSocketAddress("127.0.0.1", 1), nullptr, nullptr));
  manager.clear();
  EXPECT_EQ(manager.linkCount(), 0u);
  EXPECT_EQ(journal.events.back(), "release 3");
}

}  // namespace
}  // namespace commons
}  // namespace qovix
