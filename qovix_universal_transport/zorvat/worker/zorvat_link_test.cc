#include "qovix_universal_transport/zorvat/worker/zorvat_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/worker/link_packet_writer.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_test_support.h"
#include "sek_sdk/src/utils/net/net_result.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/log_lines.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/transport_server/loopback_session_endpoint.h"
#include "testing/transport_server/stand_in_proof_source.h"

namespace qovix {
namespace zorvat {
namespace {

using commons::link_test::frame;
using commons::link_test::RecordingListener;
using commons::link_test::TestWorker;
using commons::link_test::TextMessage;
using testing::ImpairmentProxy;
using testing::LoopbackSessionEndpoint;
using testing::pumpSessions;
using testing::TestPki;
using testing::testPki;
using testing::VirtualClockServices;

ZorvatConnectionOptions serverOptions() {
  ZorvatConnectionOptions options;
  options.crypto = ZorvatOptionGroup();
  options.cc_type = kCubicBytes;
  return options;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A ZorvatLink on a worker against the loopback session server, which
// echoes every stream's bytes back on a stream of its own and proves its
// edge name with the test PKI's edge certificate (or the one a test gives
// it). The links trust the test CA only, as a deployment trusts its
// operator's roots. The server is pumped from the test's thread while the
// test waits.
class ZorvatLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer(testPki().edge)); }
  void startServer(const testing::TestCertificate& certificate,
                   const testing::StandInProofOptions& proofs = testing::StandInProofOptions()) {
    zorvat::HandshakeSecurity security;
    security.proof_source = testing::makeEdgeProofSource(certificate, proofs);
    ASSERT_NE(security.proof_source, nullptr);
    server_.setSecurity(security);
    ASSERT_TRUE(server_.open());
    worker_.run([&] {
      factory_ = std::make_unique<commons::LinkFactory>(worker_.get());
      ZorvatLinkOptions options;
      options.edgeDomainSuffix = TestPki::kEdgeSuffix;
      options.trustAnchorsPem = testPki().ca_pem;
      RegisterZorvatLink(factory_.get(), options);
    });
  }
  void TearDown() override {
    worker_.run([&] {
      retry_.reset();
      link_.reset();
      factory_.reset();
    });
  }

  // Pumps the server until `done` holds (checked under the listener's lock).
  template <typename Done>
  bool pumpUntil(Done done, int64_t limit_ms = 20000) {
    return pumpSessions(
        &clock_, {&server_},
        [&] { return listener_.locked<bool>([&] { return static_cast<bool>(done()); }); },
        limit_ms);
  }
  // Waits for the link's connect and for the server's session: the client
  // is up once its response is out, before the server has read it.
  bool connectTo(uint16_t port, const std::string& login) {
    const int sessions = server_.owner().sessions_created;
    bool started = false;
    worker_.run([&] {
      link_.reset(factory_->createTransportLink(&listener_));
      if (link_ == nullptr) return;
      started =
          link_->connectWithData(commons::makeSocketAddress("127.0.0.1", port), bytesOf(login));
    });
    return started && pumpUntil([&] {
             return !listener_.connects.empty() && server_.owner().sessions_created > sessions;
           });
  }

  // Sends the frames in order from the worker, trying again a moment later
  // while the stream has no room; stops at the first other refusal, which
  // send_failure_ then holds.
  void sendAll(std::vector<std::vector<uint8_t>> frames) {
    auto pending = std::make_shared<std::vector<std::vector<uint8_t>>>(std::move(frames));
    worker_.run([this, pending] {
      retry_ = worker_.get()->createTimer(
          [this, pending, next = size_t{0}]() mutable {
            while (next < pending->size() && send_failure_ == 0) {
              const std::vector<uint8_t>& bytes = (*pending)[next];
              const int result = link_->sendData(bytes.data(), static_cast<uint32_t>(bytes.size()));
              if (result == kStreamWriteNoRoom) return;
              if (result != 0) send_failure_ = result;
              ++next;
            }
          },
          2, true);
    });
  }
  // A burst of `count` messages of 1 KiB framed, uri 0 to count - 1, each
  // body of one letter.
  static std::string burstBody(int i) { return std::string(1018, static_cast<char>('a' + i % 26)); }
  static std::vector<std::vector<uint8_t>> burstFrames(int count) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < count; ++i)
      frames.push_back(frame(7, static_cast<uint16_t>(i), burstBody(i)));
    return frames;
  }
  // Waits for the burst to come back, and checks it is whole and in order.
  void expectBurstBack(int count) {
    ASSERT_TRUE(pumpUntil([&] { return listener_.packets.size() >= static_cast<size_t>(count); }));
    const auto packets = listener_.locked<std::vector<commons::link_test::Packet>>(
        [&] { return listener_.packets; });
    ASSERT_EQ(packets.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(packets[i].uri, i);
      ASSERT_EQ(packets[i].body, burstBody(i));
    }
  }
  int sendFailure() {
    int failure = 0;
    worker_.run([&] { failure = send_failure_; });
    return failure;
  }

  TestWorker worker_{"ZorvatLinkWorker"};
  VirtualClockServices clock_{23};
  LinkStreamFactory server_streams_;
  LoopbackSessionEndpoint server_{&clock_, serverOptions(), true, &server_streams_};
  std::unique_ptr<commons::LinkFactory> factory_;
  RecordingListener listener_;
  commons::LinkPtr link_;
  commons::IoTimerPtr retry_;
  int send_failure_ = 0;
};

// The login rides in the handshake; the link reports itself up, names its
// kind and socket, and a message goes out and comes back whole.
TEST_F(ZorvatLinkTest, ConnectsWithTheFirstPacketAndEchoesAMessage) {
  ASSERT_TRUE(connectTo(server_.address().port(), "login:zorvat"));
  EXPECT_EQ(server_.owner().peer_data, "login:zorvat");
  worker_.run([&] {
    ASSERT_TRUE(link_->isConnected());
    EXPECT_EQ(link_->linkType(), commons::kLinkZorvat);
    EXPECT_GE(link_->socketHandle(), 0);
    EXPECT_EQ(static_cast<ZorvatLink*>(link_.get())->ServerName(),
              std::string("127-0-0-1") + TestPki::kEdgeSuffix);
    EXPECT_EQ(link_->sendMessage(TextMessage("hello over the transport")), 0);
  });
  ASSERT_TRUE(pumpUntil([&] { return !listener_.packets.empty(); }));
  const auto packets =
      listener_.locked<std::vector<commons::link_test::Packet>>([&] { return listener_.packets; });
  EXPECT_EQ(packets[0].server_type, 7);
  EXPECT_EQ(packets[0].uri, 70);
  EXPECT_EQ(packets[0].body.substr(2), "hello over the transport");
  EXPECT_TRUE(listener_.locked<bool>([&] { return listener_.errors.empty(); }));
}

// Sends that cannot be right are refused before anything leaves.
TEST_F(ZorvatLinkTest, RefusesSendsItCannotCarry) {
  worker_.run([&] {
    link_.reset(factory_->createTransportLink(&listener_));
    ASSERT_NE(link_, nullptr);
    const uint8_t byte = 1;
    EXPECT_EQ(link_->sendData(&byte, 1), commons::kNetFailed);  // no session yet
    EXPECT_FALSE(link_->isConnected());
    EXPECT_EQ(link_->socketHandle(), commons::kNoSocketHandle);
  });
  ASSERT_TRUE(connectTo(server_.address().port(), "login"));
  worker_.run([&] {
    std::vector<uint8_t> big(ZorvatLink::kMaxSendBytes + 1, 0);
    EXPECT_EQ(link_->sendData(big.data(), static_cast<uint32_t>(big.size())), commons::kNetTooBig);
    EXPECT_EQ(link_->sendMessage(TextMessage(std::string(65530, 'x'))), commons::kNetTooBig);
    EXPECT_EQ(link_->sendMessage(TextMessage(std::string(65527, 'x'))), 0);  // 65535 framed
  });
  ASSERT_TRUE(pumpUntil([&] { return !listener_.packets.empty(); }));
  EXPECT_EQ(listener_.locked<size_t>([&] { return listener_.packets[0].body.size(); }), 65529u);
}

// A reconnect of the same link sends no first packet: the login went with
// the handshake it was given to.
TEST_F(ZorvatLinkTest, AReconnectSendsNoFirstPacket) {
  ASSERT_TRUE(connectTo(server_.address().port(), "login:once"));
  EXPECT_EQ(server_.owner().peer_data, "login:once");
  worker_.run([&] {
    ASSERT_TRUE(link_->connect(commons::makeSocketAddress("127.0.0.1", server_.address().port())));
    EXPECT_FALSE(link_->isConnected());
  });
  ASSERT_TRUE(pumpUntil([&] { return listener_.connects.size() == 2; }));
  ASSERT_TRUE(pumpSessions(
      &clock_, {&server_}, [&] { return server_.owner().sessions_created == 2; }, 20000));
  EXPECT_EQ(server_.owner().peer_data, "");
}

// A peer frame whose length field is below its own two bytes is an error of
// the link, not a frame that never completes.
TEST_F(ZorvatLinkTest, AFrameLengthBelowTwoIsALinkError) {
  ASSERT_TRUE(connectTo(server_.address().port(), "login"));
  const uint8_t bad[] = {1, 0, 7, 0, 70, 0};
  worker_.run([&] { EXPECT_EQ(link_->sendData(bad, sizeof(bad)), 0); });
  ASSERT_TRUE(pumpUntil([&] { return !listener_.errors.empty(); }));
  EXPECT_EQ(listener_.locked<int>([&] { return listener_.errors[0].second; }), kZorvatLinkError);
}

// The owner releases the link from inside onLinkData; the link goes once the
// callback has returned (ASan sees any use after it).
TEST_F(ZorvatLinkTest, ReleaseInsideOnLinkDataIsDeferred) {
  ASSERT_TRUE(connectTo(server_.address().port(), "login"));
  worker_.run([&] { listener_.on_packet = [&](commons::ILink*) { link_.reset(); }; });
  // Two frames in one write: the second is handed over after the release.
  std::vector<uint8_t> both = frame(7, 70, "first");
  const std::vector<uint8_t> second = frame(7, 70, "second");
  both.insert(both.end(), second.begin(), second.end());
  worker_.run(
      [&] { EXPECT_EQ(link_->sendData(both.data(), static_cast<uint32_t>(both.size())), 0); });
  ASSERT_TRUE(pumpUntil([&] { return !listener_.packets.empty(); }));
  bool gone = false;
  worker_.run([&] { gone = link_ == nullptr; });
  EXPECT_TRUE(gone);
  EXPECT_EQ(listener_.locked<size_t>([&] { return listener_.packets.size(); }), 1u);
}

// Messages sent in one task of the worker share full frames: 64 of 1 KiB
// reach the server in fewer stream frames than messages (one each before),
// and come back whole and in order.
TEST_F(ZorvatLinkTest, MessagesOfOneTaskShareFullFrames) {
  ASSERT_TRUE(connectTo(server_.address().port(), "login"));
  constexpr int kMessages = 64;
  const std::vector<std::vector<uint8_t>> frames = burstFrames(kMessages);
  size_t bytes = 0;
  for (const auto& bytes_of : frames) bytes += bytes_of.size();
  worker_.run([&] {
    for (const auto& bytes_of : frames) {
      ASSERT_EQ(link_->sendData(bytes_of.data(), static_cast<uint32_t>(bytes_of.size())), 0);
    }
  });
  ASSERT_NO_FATAL_FAILURE(expectBurstBack(kMessages));
  // The server's stream hands over one slice per frame it received.
  const std::vector<std::string>& slices = server_.owner().received[ZorvatLink::kStreamKind];
  size_t received = 0;
  for (const std::string& slice : slices) received += slice.size();
  EXPECT_EQ(received, bytes);
  EXPECT_LT(slices.size(), static_cast<size_t>(kMessages) * 15 / 16) << "one frame per message";
}

// A burst sent in one task leaves in pieces: the first packets are out
// before the task ends (the peer can work on them meanwhile), and the burst
// still arrives whole and in order.
TEST_F(ZorvatLinkTest, ABurstOfOneTaskStartsLeavingBeforeTheTaskEnds) {
  ASSERT_TRUE(connectTo(server_.address().port(), "login"));
  constexpr int kMessages = 64;
  const std::vector<std::vector<uint8_t>> frames = burstFrames(kMessages);
  uint32_t before = 0;
  uint32_t during = 0;
  worker_.run([&] {
    const TransportSession* session = static_cast<ZorvatLink*>(link_.get())->session();
    ASSERT_NE(session, nullptr);
    before = session->GetStats().sent_packets;
    for (const auto& bytes_of : frames) {
      ASSERT_EQ(link_->sendData(bytes_of.data(), static_cast<uint32_t>(bytes_of.size())), 0);
    }
    during = session->GetStats().sent_packets;
  });
  EXPECT_GT(during, before) << "nothing left before the task ended";
  ASSERT_NO_FATAL_FAILURE(expectBurstBack(kMessages));
}

// A message sent right before the release goes out as it did without
// gathering, and the task that would have sent it finds the link gone.
TEST_F(ZorvatLinkTest, AMessageSentRightBeforeTheReleaseStillGoes) {
  ASSERT_TRUE(connectTo(server_.address().port(), "login"));
  const std::vector<uint8_t> last = frame(7, 70, "goodbye");
  worker_.run([&] {
    EXPECT_EQ(link_->sendData(last.data(), static_cast<uint32_t>(last.size())), 0);
    link_.reset();
  });
  // The worker has run the posted task by the time this one runs.
  worker_.run([] {});
  ASSERT_TRUE(pumpSessions(
      &clock_, {&server_},
      [&] { return !server_.owner().received[ZorvatLink::kStreamKind].empty(); }, 20000));
  EXPECT_EQ(server_.owner().received[ZorvatLink::kStreamKind][0],
            std::string(last.begin(), last.end()));
}

// Frames of random sizes up to the protocol's 65535 bytes, through a proxy
// that loses and reorders datagrams both ways, come back whole and in order.
TEST_F(ZorvatLinkTest, ManyFramesThroughLossAndReorderingArriveInOrder) {
  ImpairmentProxy proxy(server_.address().port(), 9);
  ASSERT_TRUE(proxy.start());
  ImpairmentProxy::Impairment bad;
  bad.lossPercent = 5;
  bad.reorderPercent = 10;
  bad.delayMs = 1;
  proxy.setImpairment(ImpairmentProxy::kUp, bad);
  proxy.setImpairment(ImpairmentProxy::kDown, bad);
  ASSERT_TRUE(connectTo(proxy.port(), "login:lossy"));

  std::mt19937 random(5);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::string> bodies;
  constexpr int kFrames = 1000;
  for (int i = 0; i < kFrames; ++i) {
    std::string body = std::to_string(i) + ":";
    // Mostly small frames, every tenth up to the protocol's limit.
    const size_t limit = i % 10 == 0 ? 65535 - 6 - body.size() : 2000;
    const size_t size = random() % (limit + 1);
    body.resize(body.size() + size, static_cast<char>('a' + i % 26));
    bodies.push_back(body);
    frames.push_back(frame(static_cast<uint16_t>(i % 9), static_cast<uint16_t>(i), body));
  }
  sendAll(std::move(frames));
  ASSERT_TRUE(pumpUntil(
      [&] { return listener_.packets.size() >= bodies.size() || !listener_.errors.empty(); },
      120000))
      << listener_.locked<size_t>([&] { return listener_.packets.size(); });
  EXPECT_EQ(sendFailure(), 0);
  const auto packets =
      listener_.locked<std::vector<commons::link_test::Packet>>([&] { return listener_.packets; });
  ASSERT_EQ(packets.size(), bodies.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].uri, i);
    ASSERT_EQ(packets[i].server_type, i % 9);
    ASSERT_EQ(packets[i].body, bodies[i]) << i;
  }
  EXPECT_GT(proxy.dropped(ImpairmentProxy::kUp) + proxy.dropped(ImpairmentProxy::kDown), 0);
  EXPECT_TRUE(listener_.locked<bool>([&] { return listener_.errors.empty(); }));
  proxy.stop();
}

// The servers a link must refuse: a certificate of another name, one from a
// CA nobody trusts, an expired one, and a proof the certificate's key did
// not make.
struct IdentityCase {
  const char* what;
  testing::TestCertificate TestPki::*certificate;
  bool forge;
};

class ZorvatLinkIdentityTest : public ZorvatLinkTest,
                               public ::testing::WithParamInterface<IdentityCase> {
 protected:
  void SetUp() override {
    testing::StandInProofOptions proofs;
    proofs.forge = GetParam().forge;
    ASSERT_NO_FATAL_FAILURE(startServer(testPki().*GetParam().certificate, proofs));
  }
};

// Refused before the first packet - the owner's request - leaves: the server
// never gets a session or a byte of it. The owner hears the identity
// error, and the log names the server and the name it did not prove.
TEST_P(ZorvatLinkIdentityTest, AServerThatCannotProveTheNameNeverSeesTheRequest) {
  testing::LogLines lines;
  worker_.run([&] {
    link_.reset(factory_->createTransportLink(&listener_));
    ASSERT_NE(link_, nullptr);
    ASSERT_TRUE(
        link_->connectWithData(commons::makeSocketAddress("127.0.0.1", server_.address().port()),
                               bytesOf("login:must-not-leave")));
  });
  ASSERT_TRUE(pumpUntil([&] { return !listener_.errors.empty(); }));
  EXPECT_EQ(listener_.locked<int>([&] { return listener_.errors[0].second; }),
            kZorvatLinkIdentityError);
  EXPECT_TRUE(listener_.locked<bool>([&] { return listener_.connects.empty(); }));
  EXPECT_EQ(server_.owner().sessions_created, 0);
  EXPECT_EQ(server_.owner().peer_data, "");
  EXPECT_EQ(lines.count(std::string("did not prove it is 127-0-0-1") + TestPki::kEdgeSuffix), 1)
      << lines.all();
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ZorvatLinkIdentityTest,
    ::testing::Values(IdentityCase{"WrongName", &TestPki::edge_wrong_host, false},
                      IdentityCase{"UnknownRoot", &TestPki::edge_untrusted, false},
                      IdentityCase{"Expired", &TestPki::edge_expired, false},
                      IdentityCase{"ForgedProof", &TestPki::edge, true}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.what; });

// Datagram `i` of the writer test, with bytes of its own.
std::vector<uint8_t> writerDatagram(size_t i) {
  std::vector<uint8_t> bytes(100 + i);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(i * 3 + k);
  return bytes;
}

// What a batch writes is held and leaves, whole and in order, at the
// batch's outermost end; past the cap what was held goes first, and a
// writer that goes inside a batch sends what it held.
TEST(LinkPacketWriterTest, ABatchLeavesWholeAtItsOutermostEnd) {
  testing::LoopbackUdpPeer peer;
  TestWorker worker("LinkWriterWorker");
  struct Visitor : LinkPacketWriterVisitor {
    void OnWriterReady(bool) override {}
    void OnWriterError() override {}
  } visitor;
  const commons::SocketAddress to = commons::makeSocketAddress("127.0.0.1", peer.port());
  std::unique_ptr<commons::LinkFactory> factory;
  std::unique_ptr<LinkPacketWriter> writer;
  const auto write = [&](size_t i) {
    const std::vector<uint8_t> bytes = writerDatagram(i);
    // Two slices: the list's bytes run from its last slice to its first.
    BufferSliceList list(bytes.data() + 10, bytes.size() - 10);
    list.Append(RefBufferSlice(RefBuffer::CreateCopy(bytes.data(), 10)));
    return writer->WriteDatagram(LinkPacketWriter::SelfAddress(), to, std::move(list));
  };
  worker.run([&] {
    factory = std::make_unique<commons::LinkFactory>(worker.get());
    writer = LinkPacketWriter::Create(factory.get(), &visitor, to);
    ASSERT_NE(writer, nullptr);
    writer->BeginBatch();
    writer->BeginBatch();
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(write(i));
    writer->EndBatch();
    EXPECT_EQ(writer->held_datagrams(), 3u);
    writer->EndBatch();
    EXPECT_EQ(writer->held_datagrams(), 0u);
    // Outside a batch a datagram goes at once.
    EXPECT_TRUE(write(3));
    EXPECT_EQ(writer->held_datagrams(), 0u);
  });
  ASSERT_NE(writer, nullptr);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(peer.receive(), writerDatagram(i)) << i;
  const size_t many = LinkPacketWriter::kMaxHeldDatagrams + 5;
  worker.run([&] {
    writer->BeginBatch();
    for (size_t i = 0; i < many; ++i) EXPECT_TRUE(write(i));
    EXPECT_EQ(writer->held_datagrams(), 5u);
    writer.reset();
    factory.reset();
  });
  for (size_t i = 0; i < many; ++i) EXPECT_EQ(peer.receive(), writerDatagram(i)) << i;
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
