#include "qovix_universal_transport/zorvat/core/connection/dangling_server_connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/handshake_crypto.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_worker_pool.h"
#include "testing/transport_services/event_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::EventTransportServices;

// The server's writer and owner; written datagrams and errors are kept for
// the test thread.
class Recorder : public DatagramWriter, public DanglingConnectionOwner {
 public:
  bool WriteDatagram(const commons::SocketAddress&, const commons::SocketAddress&,
                     BufferSliceList&& datagram) override {
    std::lock_guard<std::mutex> lock(mutex_);
    datagrams_.push_back(datagram.Flatten());
    changed_.notify_all();
    return true;
  }
  void OnHandshakeError(DanglingConnection*, const commons::SocketAddress&,
                        uint16_t kind) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(kind);
    changed_.notify_all();
  }
  void OnHandshakeComplete(DanglingConnection*, DatagramWriter*, const commons::SocketAddress&,
                           const commons::SocketAddress&, CompletedHandshake&&) override {}
  void RestartAsNewClientHello(DanglingConnection*, DatagramWriter*, const commons::SocketAddress&,
                               const commons::SocketAddress&, const HandshakePacket&) override {}

  // The first datagram written, or empty after 5 s.
  std::vector<uint8_t> waitForDatagram() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5),
                      [this] { return !datagrams_.empty() || !errors_.empty(); });
    return datagrams_.empty() ? std::vector<uint8_t>() : datagrams_.front();
  }
  std::vector<uint16_t> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> datagrams_;
  std::vector<uint16_t> errors_;
};

// With worker threads the shared key is computed off the transport thread:
// the client hello is taken, the server hello waits for the worker's key,
// and it then goes out from the transport thread with keys the client
// derives as well.
TEST(DanglingServerConnectionTest, ServerHelloWaitsForTheSharedKeyOfAWorker) {
  EventTransportServices services;
  Recorder recorder;
  HandshakeCryptoContext client(nullptr, kTagAESG, kTagP256, CryptoPolicy());
  client.NewNonce(1);
  HandshakePacket hello(PacketNumber(77), 0, PacketNumber(0));
  hello.set_flags(HandshakePacket::kFlagSyn);
  ASSERT_TRUE(AddCryptoTag(&client.message(), &hello));
  const commons::SocketAddress peer = commons::makeSocketAddress("127.0.0.1", 9);

  std::unique_ptr<CryptoWorkerPool> pool;
  std::unique_ptr<ServerConfigCache> configs;
  DanglingServerConnection* server = nullptr;
  std::promise<bool> replied_at_once;
  std::unique_ptr<ThreadSafeSentinel> hop = services.CreateThreadSafeSentinel();
  ASSERT_NE(hop, nullptr);
  // Everything of the server on the transport (loop) thread.
  hop->SetCallback([&] {
    pool = std::make_unique<CryptoWorkerPool>(&services, 2, kDefaultMaxJobAgeMs, CryptoPolicy());
    configs = std::make_unique<ServerConfigCache>(pool.get());
    server = new DanglingServerConnection(&services, &recorder, peer, HandshakeSecurity(),
                                          pool.get(), configs.get());
    EXPECT_TRUE(
        server->ProcessHandshakePacket(&recorder, peer, peer, hello, hello.SerializedSize()));
    replied_at_once.set_value(server->replied());
  });
  hop->Trigger();
  ASSERT_EQ(replied_at_once.get_future().get(), false);
  const std::vector<uint8_t> bytes = recorder.waitForDatagram();
  ASSERT_FALSE(bytes.empty()) << "errors: " << recorder.errors().size();
  EXPECT_TRUE(recorder.errors().empty());

  HandshakePacket server_hello;
  ASSERT_TRUE(server_hello.Parse(
      RefBufferSlice(RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())))));
  const uint16_t syn_ack = HandshakePacket::kFlagSyn | HandshakePacket::kFlagAck;
  EXPECT_EQ(server_hello.flags() & syn_ack, syn_ack);
  CrypterPair crypters;
  EXPECT_TRUE(NegotiateServerHello(client, server_hello, kPerspectiveClient, &crypters));

  std::promise<void> gone;
  std::unique_ptr<ThreadSafeSentinel> end = services.CreateThreadSafeSentinel();
  end->SetCallback([&] {
    DestroyOrDefer(server);
    configs.reset();
    pool.reset();
    gone.set_value();
  });
  end->Trigger();
  gone.get_future().wait();
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
