#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_session_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_client2.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/runtime/log_capture.h"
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
    const uint16_t port = joinPort();
    ASSERT_NE(port, 0);
    worker_ = testing::makeTestWorker("KemLinkTest");
    onWorker([this, port] {
      factory_ = std::make_unique<commons::LinkFactory>(worker_.get());
      context_ = std::make_unique<CallContext>(&engine_, nullptr);
      call_ = std::make_unique<CallContextKemCall>(context_.get());
      context_->setCallState(CallState::kCall);
      context_->setLoginStrategy(kLoginSingle);
      context_->setChannelId(77);
      context_->setLocalUid(1001);
      context_->kemLoginSignal.connect(this, [this](const KemLinkEvent& event) {
        joined_.update([&] { joins_ += event.code == kKemJoined ? 1 : 0; });
      });
      client_ = std::make_unique<KemClient2>(call_.get(), &owner_, factory_.get(), 0, nullptr);
      EXPECT_EQ(client_->join(commons::makeSocketAddress("127.0.0.1", port), "t", 2), 0);
    });
    ASSERT_TRUE(joined_.waitUntil([this] { return joins_ == 1; }));
  }
  void TearDown() override {
    onWorker([this] {
      client_.reset();
      if (context_) context_->kemLoginSignal.disconnect(this);
      call_.reset();
      context_.reset();
      factory_.reset();
    });
    worker_->stop();
    relay_.stop();
    commons::DeploymentSettings::install(previous_);
  }
  // Where the client sends: the relay itself unless a test puts a path
  // between them.
  virtual uint16_t joinPort() { return relay_.port(); }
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
  std::unique_ptr<CallContextKemCall> call_;
  testing::RecordingKemClientOwner owner_;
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

// The owner hears the login and each answer to a token renewal, with the
// renewed token, after the call context's signal had them.
TEST_F(KemSessionLinkTest, TheOwnerHearsTheLoginAndEachRenewalAnswer) {
  SignalSubscriber watcher;
  onWorker([&] {
    context_->renewTokenResponseSignal.connect(
        &watcher, [&](int32_t code) { owner_.hear("signal " + std::to_string(code)); });
  });
  struct Case {
    uint32_t code;
    const char* token;
  } cases[] = {{0, "tok-A"}, {5, "tok-B"}};
  std::vector<std::string> expected = {"joined 0"};
  for (const Case& c : cases) {
    relay_.setRenewTokenResult(c.code);
    onWorker([&] { client_->renewToken(c.token); });
    expected.push_back("signal " + std::to_string(c.code));
    expected.push_back("renewed " + std::to_string(c.code) + " " + c.token);
    ASSERT_TRUE(owner_.waitHeard(expected.size())) << c.token;
  }
  onWorker([&] {
    EXPECT_EQ(owner_.heard, expected);
    context_->renewTokenResponseSignal.disconnect(&watcher);
  });
}

// A join sends its login within the call, the socket being bound then: a
// login left for the ready call a turn of the worker's loop later waited
// behind all the worker had queued, which on a busy machine after a relay
// went silent was tens of milliseconds. The later ready call starts no
// second login, and the client joins.
TEST_F(KemSessionLinkTest, AJoinSendsItsLoginAtOnceAndOnlyOnce) {
  const uint16_t port = relay_.port();
  std::unique_ptr<KemClient2> second;
  testing::LogCapture log;
  onWorker([&] {
    second = std::make_unique<KemClient2>(call_.get(), &owner_, factory_.get(), 1, nullptr);
    EXPECT_EQ(second->join(commons::makeSocketAddress("127.0.0.1", port), "t", 2), 0);
    commons::log(commons::kLogInfo, "test: join returned");
  });
  ASSERT_TRUE(joined_.waitUntil([this] { return joins_ == 2; }));
  onWorker([&] { second.reset(); });
  const std::string& text = log.text();
  const size_t login = text.find("Login KEM");
  ASSERT_NE(login, std::string::npos);
  EXPECT_LT(login, text.find("test: join returned"));
  EXPECT_EQ(text.find("Login KEM", login + 1), std::string::npos);
}

// The client reaches the relay through a lossy path.
class KemSessionLinkLossTest : public KemSessionLinkTest {
 protected:
  uint16_t joinPort() override {
    proxy_ = std::make_unique<testing::ImpairmentProxy>(relay_.port());
    return proxy_->start() ? proxy_->port() : 0;
  }
  void TearDown() override {
    KemSessionLinkTest::TearDown();
    if (proxy_) proxy_->stop();
  }

  std::unique_ptr<testing::ImpairmentProxy> proxy_;
};

// At 5 % loss towards the relay the video stream sends what was lost
// again: the client's counters (its streams' own reports) hold the
// resends, and what they say went out is what the relay saw arrive, but
// for what the path dropped.
TEST_F(KemSessionLinkLossTest, TheStreamsCountTheirResends) {
  constexpr int kPackets = 300;
  testing::ImpairmentProxy::Impairment lossy;
  lossy.lossPercent = 5;
  proxy_->setImpairment(testing::ImpairmentProxy::kUp, lossy);
  onWorker([this] { engine_.setParameters("{\"rtc.video.enabled\":true}"); });
  const auto arrived = [this] {
    int n = 0;
    for (const auto& r : relay_.received(KemVideoMediaPacket::kUri)) n += r.kind == 3 ? 1 : 0;
    return n;
  };
  // One frame more than waited for: a video stream keeps sending, and what
  // follows a lost packet shows it lost.
  for (int batch = 0; batch <= kPackets / 30; ++batch) {
    // Each frame whole, lost packets resent, before the one after next.
    if (batch > 0) {
      ASSERT_TRUE(relay_.waitUntil([&] { return arrived() >= (batch - 1) * 30; }))
          << arrived() << " of " << (batch - 1) * 30;
    }
    onWorker([this, batch] {
      for (int i = 0; i < 30; ++i) {
        VideoPacketRecord record;
        record.sequence = static_cast<uint16_t>(batch * 30 + i);
        // Packet i of frame `batch`, 30 packets, none of them repair.
        record.word0 = static_cast<uint32_t>(batch + 1);
        record.word1 = 30;
        record.word2 = static_cast<uint16_t>(i);
        record.payload = std::string(900, static_cast<char>('a' + i));
        ASSERT_EQ(client_->sendVideoPacket(record), 0) << "packet " << record.sequence;
      }
    });
  }
  EXPECT_TRUE(relay_.waitUntil([&] { return arrived() >= kPackets; })) << arrived();
  EXPECT_EQ(relay_.refusals(), 0) << relay_.lastRefusal();
  // Read before the client's counters: all of it was sent by then.
  const int64_t relayed_before = relay_.mediaFrameBytes();
  uint64_t sent = 0;
  uint64_t first = 0;
  uint64_t resent = 0;
  uint64_t frames = 0;
  onWorker([&] {
    const RexferBuffer& video = client_->rexferStats().videoBuffer();
    sent = video.bytesSent();
    first = video.firstFlagBytes();
    resent = video.retransferredBytes();
    frames = video.framesSent();
  });
  EXPECT_GT(proxy_->dropped(testing::ImpairmentProxy::kUp), 0);
  EXPECT_GT(resent, 0u);
  EXPECT_GE(frames, static_cast<uint64_t>(kPackets));
  // Frames are at least their message.
  EXPECT_GE(first, static_cast<uint64_t>(kPackets) * 900);
  EXPECT_LE(first + resent, sent);
  EXPECT_LE(static_cast<uint64_t>(relayed_before), sent);
  // What is still on its way arrives but for what the path drops.
  EXPECT_TRUE(relay_.waitUntil([&] {
    return static_cast<double>(relay_.mediaFrameBytes()) > 0.9 * static_cast<double>(sent);
  })) << "sent "
      << sent << ", resent " << resent << ", relay saw " << relay_.mediaFrameBytes();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
