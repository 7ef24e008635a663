#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_session_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/config/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_client2.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/runtime/test_workers.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/transport_relay_server/transport_relay_server.h"

namespace qovix {
namespace rtc {
namespace {

// A transport client on a worker of its own, joined to the relay stand-in
// over the real session link (the relay trusted through the test CA).
class KemSessionLinkTest : public ::testing::Test, public SignalSubscriber {
 protected:
  void SetUp() override {
    previous_ = commons::DeploymentSettings::current();
    commons::DeploymentSettings settings = previous_;
    settings.tlsServerName = testing::TestPki::kHostName;
    settings.tlsRootCertificates = testing::testPki().ca_pem;
    settings.edgeDomainSuffix = testing::kTestEdgeSuffix;
    commons::DeploymentSettings::install(settings);
    ASSERT_TRUE(relay_.start());
    worker_ = testing::makeTestWorker("KemLinkTest");
    onWorker([this] {
      factory_ = std::make_unique<commons::LinkFactory>(worker_.get());
      context_ = std::make_unique<CallContext>(&engine_, nullptr);
      context_->setCallState(CallState::kCall);
      context_->setLoginStrategy(kLoginSingle);
      context_->setChannelId(77);
      context_->setLocalUid(1001);
      context_->kemLoginSignal.connect(this, [this](const KemLinkEvent& event) {
        joined_.update([&] { joins_ += event.code == kKemJoined ? 1 : 0; });
      });
      client_ = std::make_unique<KemClient2>(context_.get(), nullptr, factory_.get(), 0, nullptr);
      EXPECT_EQ(client_->join(commons::makeSocketAddress("127.0.0.1", relay_.port()), "t", 2), 0);
    });
    ASSERT_TRUE(joined_.waitUntil([this] { return joins_ == 1; }));
  }
  void TearDown() override {
    onWorker([this] {
      client_.reset();
      if (context_) context_->kemLoginSignal.disconnect(this);
      context_.reset();
      factory_.reset();
    });
    worker_->stop();
    relay_.stop();
    commons::DeploymentSettings::install(previous_);
  }
  void onWorker(const std::function<void()>& step) {
    worker_->syncCall(QOVIX_FROM_HERE, [&] {
      step();
      return 0;
    });
  }

  commons::DeploymentSettings previous_;
  testing::TransportRelayServer relay_;
  std::shared_ptr<commons::BaseWorker> worker_;
  base::ParameterEngine engine_;
  std::unique_ptr<commons::LinkFactory> factory_;
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<KemClient2> client_;
  testing::Notifier joined_;
  int joins_ = 0;
};

// A leave closes the session right after the last messages were written
// (the quit among them) and the call ends at once, the client with it:
// more than the first flight is queued then, and all of it must still
// reach the relay.
TEST_F(KemSessionLinkTest, MessagesWrittenJustBeforeALeaveReachThePeer) {
  constexpr int kMessages = 100;
  onWorker([this] {
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_EQ(client_->sendPeerPacket(std::string(500, static_cast<char>('a' + i % 26))), 0)
          << "message " << i;
    }
    ASSERT_EQ(client_->leave(), 0);
    client_.reset();
  });
  EXPECT_TRUE(relay_.waitForCount(kKemPeerPacketUri, kMessages))
      << relay_.count(kKemPeerPacketUri) << " of " << kMessages << " arrived";
  EXPECT_EQ(relay_.count(kKemPeerPacketUri), kMessages);
  EXPECT_EQ(relay_.refusals(), 0) << relay_.lastRefusal();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
