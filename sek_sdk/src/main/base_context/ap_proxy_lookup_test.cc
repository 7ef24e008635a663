// Cloud-proxy lookups through the access-point stand-in: a locator over the
// base context's lookup maker asks the access point (generic uni-lbs, over
// UDP or TCP in the clear, over TLS for the TLS proxy) with its service
// flag and hands the servers of the answer to its listener.
#include "sek_sdk/src/main/base_context/ap_proxy_lookup.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/ap_test_support.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/proxy/proxy_server_locator.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "testing/ap_server/ap_server.h"

namespace qovix {
namespace base {
namespace {

using testing::ApServer;

// A port nothing answers on (the universal-transport access points).
constexpr uint16_t kClosedPort = 9;

class RecordingListener : public commons::IProxyServerListener {
 public:
  void onProxyServer(const commons::SocketAddress* address, const std::string& ticket) override {
    notifier_.update([&] {
      found_.push_back((address != nullptr ? commons::formatSocketAddress(*address) : "null") +
                       " " + ticket);
    });
  }
  bool waitFor(size_t n) {
    return notifier_.waitUntil([&] { return found_.size() >= n; });
  }
  std::vector<std::string> found() {
    auto lock = notifier_.lock();
    return found_;
  }

 private:
  testing::Notifier notifier_;
  std::vector<std::string> found_;
};

// The service flag of the query inside a recorded uri 74 request.
uint32_t queryFlag(const ApServer::Received& received) {
  commons::Unpacker in(received.bytes.data(), received.bytes.size(), 2);
  ApGenericUniLbsReq request;
  if (!request.unmarshal(in) || request.payloads.empty()) return 0;
  commons::Unpacker inner(request.payloads[0].second, 2);
  UniLbsQuery query;
  return query.unmarshal(inner) ? query.flag : 0;
}

class ApProxyLookupTest : public ApTest {
 protected:
  void SetUp() override {
    ApTest::SetUp();
    ASSERT_TRUE(server_.start());
    commons::ApAddressEntry proxy;
    proxy.ip = {127, 0, 0, 9};
    proxy.port = 4000;
    server_.setServers({proxy});
  }
  void TearDown() override {
    testing::runOnMajorWorker([this] { locator_.reset(); });
    ApTest::TearDown();
    server_.stop();
  }

  ApServer server_;
  std::unique_ptr<commons::ProxyServerLocator> locator_;
};

TEST_F(ApProxyLookupTest, LocatorAsksTheAccessPointPerProxyKind) {
  makeContext(false);
  struct Case {
    int type;
    uint32_t flag;
    // The roads the requests may take.
    std::vector<ApServer::Transport> roads;
  };
  const Case cases[] = {
      {1, commons::kProxyServiceUdp, {ApServer::kUdp, ApServer::kTcp}},
      {10, commons::kProxyServiceTcp, {ApServer::kTcp}},
      {13, commons::kProxyServiceTls, {ApServer::kTls}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    server_.clearRecords();
    RecordingListener listener;
    testing::runOnMajorWorker([&] {
      locator_ = std::make_unique<commons::ProxyServerLocator>(
          makeApProxyLookupMaker(context_.get()), c.type);
      locator_->setListener(&listener);
      // In the clear the IPv4 list is asked on the plain ports; over TLS the
      // IPv6 list on the TLS ports (the IPv4 list goes to the universal
      // transport, which nobody answers here).
      locator_->setAddressList3({"127.0.0.1"});
      locator_->setAddressList4({"::ffff:127.0.0.1"});
      locator_->setPortList1({server_.port()});
      locator_->setPortList2({kClosedPort});
      locator_->setPortList3({server_.tlsPort()});
      locator_->request("proxy-chan", "proxy-app", 7, "proxy-sid");
    });
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_EQ(listener.found()[0], "127.0.0.9:4000 lbs-ticket");
    // The kind's requests took only the kind's roads (a late resend of the
    // previous kind may still come in).
    int asked = 0;
    for (const ApServer::Received& received : server_.received(kApGenericUniLbsReqUri)) {
      if (queryFlag(received) != c.flag) continue;
      ++asked;
      EXPECT_NE(std::find(c.roads.begin(), c.roads.end(), received.transport), c.roads.end())
          << received.transport;
    }
    EXPECT_GE(asked, 1);
    testing::runOnMajorWorker([&] { locator_.reset(); });
  }
}

TEST_F(ApProxyLookupTest, OneAnswerServesThreeRequestsThenTheAccessPointIsAskedAgain) {
  makeContext(false);
  std::vector<commons::ApAddressEntry> proxies(3);
  for (uint8_t i = 0; i < 3; ++i) {
    proxies[i].ip = {127, 0, 0, static_cast<uint8_t>(20 + i)};
    proxies[i].port = 4000;
  }
  server_.setServers(proxies);
  RecordingListener listener;
  auto request = [&] {
    testing::runOnMajorWorker([&] { locator_->request("proxy-chan", "", 7, "proxy-sid"); });
  };
  testing::runOnMajorWorker([&] {
    locator_ =
        std::make_unique<commons::ProxyServerLocator>(makeApProxyLookupMaker(context_.get()), 10);
    locator_->setListener(&listener);
    locator_->setAddressList3({"127.0.0.1"});
    locator_->setPortList1({server_.port()});
  });
  request();
  ASSERT_TRUE(listener.waitFor(1));
  request();
  request();
  ASSERT_TRUE(listener.waitFor(3));
  EXPECT_EQ(listener.found(),
            (std::vector<std::string>{"127.0.0.20:4000 lbs-ticket", "127.0.0.21:4000 lbs-ticket",
                                      "127.0.0.22:4000 lbs-ticket"}));
  request();
  // The fetched servers are used up: only a new answer serves this one.
  ASSERT_TRUE(listener.waitFor(4));
  EXPECT_GE(server_.count(kApGenericUniLbsReqUri), 2);
  EXPECT_EQ(listener.found()[3], "127.0.0.20:4000 lbs-ticket");
}

}  // namespace
}  // namespace base
}  // namespace qovix
