#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/session/session_builder.h"
#include "qovix_universal_transport/zorvat/worker/udp_packet_writer.h"
#include "qovix_universal_transport/zorvat/worker/worker_transport_services.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"
#include "testing/transport_server/loopback_session_endpoint.h"

namespace qovix {
namespace zorvat {
namespace {

using commons::makeSocketAddress;

struct NullOwner : UdpPacketWriterOwner {
  void OnSocketError(int) override {}
};

// Takes the sessions on the worker; the test thread waits for them.
struct RecordingBuilderVisitor : SessionBuilderVisitor {
  void OnSessionCreated(SessionHolder* holder, const std::vector<uint8_t>&) override {
    TransportSession* taken = holder->Take();
    notifier.update([&] { session = taken; });
  }
  void OnConnectFailed(const SocketAddress&, uint16_t kind) override {
    notifier.update([&] { failures.push_back(kind); });
  }
  testing::Notifier notifier;
  TransportSession* session = nullptr;
  std::vector<uint16_t> failures;
};

// A builder made over a worker's UDP socket carries a client connect with
// its first data to the loopback session server, hands the session over,
// and the session's stream reaches the server.
TEST(CreateSessionBuilderTest, ConnectsOverTheWorkersSocket) {
  testing::VirtualClockServices clock(17);
  ZorvatConnectionOptions server_options;
  server_options.crypto = ZorvatOptionGroup();
  server_options.cc_type = kCubicBytes;
  testing::LoopbackSessionEndpoint server(&clock, server_options, false);
  ASSERT_TRUE(server.open());

  testing::TestWorker worker;
  NullOwner owner;
  KemStreamFactory factory;
  RecordingBuilderVisitor visitor;
  SessionBuilder* builder = nullptr;
  worker.run([&] {
    std::unique_ptr<UdpPacketWriter> writer =
        CreateUdpPacketWriter(worker.engine(), &owner, makeSocketAddress("127.0.0.1", 0));
    ASSERT_NE(writer, nullptr);
    ZorvatConnectionOptions options;
    options.max_packet_size = 1280;
    options.crypto = ZorvatOptionGroup();
    builder = CreateSessionBuilder(worker.get(), &writer, &factory, &visitor, options);
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(builder->options().max_packet_size, 1280);
    ZorvatConnectParams params;
    const std::string login = "first data of the connect";
    params.initial_data.assign(login.begin(), login.end());
    EXPECT_TRUE(builder->Connect(server.address(), std::move(params)));
  });
  // The client is up once its response is out, before the server read it.
  auto connected = [&] {
    auto lock = visitor.notifier.lock();
    return visitor.session != nullptr && server.owner().sessions_created == 1;
  };
  ASSERT_TRUE(testing::pumpSessions(&clock, {&server}, connected, 20000));
  EXPECT_EQ(server.owner().peer_data, "first data of the connect");

  worker.run([&] {
    TransportStream* stream = visitor.session->CreateOutgoingStream(5, {});
    ASSERT_NE(stream, nullptr);
    const std::string text = "over the session";
    EXPECT_EQ(stream->Write(RefBufferSlice(RefBuffer::CreateCopy(
                                text.data(), static_cast<uint32_t>(text.size()))),
                            kWriteEndOfBatch, 0),
              0);
  });
  ASSERT_TRUE(testing::pumpSessions(
      &clock, {&server}, [&] { return server.owner().received[5].size() == 1; }, 20000));
  EXPECT_EQ(server.owner().received[5][0], "over the session");

  worker.run([&] {
    visitor.session->Release();
    DestroyOrDefer(builder);
  });
  auto lock = visitor.notifier.lock();
  EXPECT_TRUE(visitor.failures.empty());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
