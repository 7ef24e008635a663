#include "qovix_universal_transport/zorvat/core/session/session_builder.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "testing/transport/echo_session_owner.h"
#include "testing/transport/virtual_clock_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::EchoSessionOwner;
using testing::VirtualClockServices;

const commons::SocketAddress kClient = commons::makeSocketAddress("10.0.0.1", 4000);
const commons::SocketAddress kServer = commons::makeSocketAddress("10.0.1.1", 5000);

ZorvatConnectionOptions Options() {
  ZorvatConnectionOptions options;
  options.crypto = ZorvatOptionGroup();
  options.cc_type = kCubicBytes;
  return options;
}

ZorvatConnectParams Params(const std::string& login, bool force_new = true) {
  ZorvatConnectParams params;
  params.initial_data.assign(login.begin(), login.end());
  params.force_new = force_new;
  return params;
}

RefBufferSlice Text(const std::string& text) {
  return RefBufferSlice(RefBuffer::CreateCopy(text.data(), static_cast<uint32_t>(text.size())));
}

// Builders on an in-memory network: each datagram arrives 10 ms later.
class Net;
struct Node : public DatagramWriter {
  Node(Net* net, const commons::SocketAddress& address, bool echo)
      : net(net), address(address), owner(echo) {}
  bool WriteDatagram(const commons::SocketAddress&, const commons::SocketAddress& peer,
                     BufferSliceList&& datagram) override;
  Net* net;
  commons::SocketAddress address;
  EchoSessionOwner owner;
  SessionBuilder* builder = nullptr;
  // Datagrams go straight into the builder's dispatcher, so that the
  // handshake completes inside the dispatcher's call, not the builder's.
  bool direct = false;
};

class Net {
 public:
  explicit Net(VirtualClockServices* clock) : clock_(clock) {}
  Node* Add(const commons::SocketAddress& address, bool echo,
            const ZorvatConnectionOptions* options) {
    auto node = std::make_unique<Node>(this, address, echo);
    node->builder = new SessionBuilder(clock_, node.get(), address, &factory_, &node->owner,
                                       options, HandshakeSecurity());
    Node* raw = node.get();
    nodes_[address] = std::move(node);
    return raw;
  }
  void Send(const commons::SocketAddress& from, const commons::SocketAddress& to,
            const std::vector<uint8_t>& bytes) {
    clock_->post(clock_->NowMs() + 10, [this, from, to, bytes] {
      auto it = nodes_.find(to);
      if (it == nodes_.end() || it->second->builder == nullptr) return;
      const RefBufferSlice datagram(
          RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())));
      if (it->second->direct) {
        it->second->builder->dispatcher()->ProcessDatagram(to, from, datagram);
      } else {
        it->second->builder->ProcessDatagram(to, from, datagram);
      }
    });
  }
  // Sessions first (they hold connections that write through the nodes),
  // then the builders.
  void TearDown() {
    for (auto& entry : nodes_) entry.second->owner.releaseSession();
    for (auto& entry : nodes_) {
      if (entry.second->builder != nullptr) DestroyOrDefer(entry.second->builder);
      entry.second->builder = nullptr;
    }
  }

 private:
  VirtualClockServices* clock_;
  KemStreamFactory factory_;
  std::map<commons::SocketAddress, std::unique_ptr<Node>> nodes_;
};

bool Node::WriteDatagram(const commons::SocketAddress&, const commons::SocketAddress& peer,
                         BufferSliceList&& datagram) {
  net->Send(address, peer, datagram.Flatten());
  return true;
}

class SessionBuilderTest : public ::testing::Test {
 protected:
  void TearDown() override { net_.TearDown(); }

  VirtualClockServices clock_{21};
  Net net_{&clock_};
  ZorvatConnectionOptions options_ = Options();
};

TEST_F(SessionBuilderTest, EchoOnEveryStreamKind) {
  Node* server = net_.Add(kServer, true, &options_);
  Node* client = net_.Add(kClient, false, &options_);
  ASSERT_TRUE(client->builder->Connect(kServer, Params("login:alice")));
  ASSERT_TRUE(clock_.runUntilCondition(
      [&] { return client->owner.session != nullptr && server->owner.session != nullptr; }, 5000));
  EXPECT_EQ(server->owner.peer_data, "login:alice");
  client->owner.openHandles();
  ASSERT_EQ(client->owner.handles.size(), 6U);
  // Kinds 2 to 4 carry media-relay packets, which the framers rebuild:
  // the data and control kinds echo byte for byte.
  std::map<uint16_t, std::vector<std::string>> sent;
  for (uint16_t kind : {0, 1, 5}) {
    const std::string message = "kind " + std::to_string(kind);
    ASSERT_EQ(client->owner.handles[kind]->Write(Text(message), kWriteEndOfBatch, 0),
              kStreamWriteOk);
    sent[kind].push_back(message);
  }
  ASSERT_TRUE(clock_.runUntilCondition([&] { return client->owner.received == sent; }, 5000));
  EXPECT_EQ(server->owner.received, sent);
  EXPECT_EQ(server->owner.peer_handles.size(), sent.size());  // a pair opens with its first data
}

TEST_F(SessionBuilderTest, WithoutOptionsEveryFieldIsAbsent) {
  Node* node = net_.Add(kClient, false, nullptr);
  const ZorvatConnectionOptions& options = node->builder->options();
  EXPECT_FALSE(options.max_packet_size.has_value());
  EXPECT_FALSE(options.cc_type.has_value());
  EXPECT_FALSE(options.crypto.has_value());
  EXPECT_FALSE(options.write_scheduler_type.has_value());
  EXPECT_FALSE(options.use_connection_id.has_value());
}

TEST_F(SessionBuilderTest, SecondConnectToTheSamePeerIsRefused) {
  net_.Add(kServer, true, &options_);
  Node* client = net_.Add(kClient, false, &options_);
  EXPECT_TRUE(client->builder->Connect(kServer, Params("one", false)));
  EXPECT_FALSE(client->builder->Connect(kServer, Params("two", false)));
}

TEST_F(SessionBuilderTest, SessionNotTakenIsReleased) {
  Node* server = net_.Add(kServer, true, &options_);
  server->owner.take_sessions = false;
  Node* client = net_.Add(kClient, false, &options_);
  ASSERT_TRUE(client->builder->Connect(kServer, Params("login")));
  ASSERT_TRUE(clock_.runUntilCondition([&] { return server->owner.sessions_created == 1; }, 5000));
  EXPECT_EQ(server->owner.session, nullptr);
  // The released session closed its connection: the client hears of it.
  ASSERT_TRUE(
      clock_.runUntilCondition([&] { return !client->owner.session_closes.empty(); }, 5000));
}

// The dispatcher goes with its builder and closes its connections: the
// session hears of it and can still be released. Also when the handshake
// completes inside a call of the dispatcher itself: the dispatcher then goes
// once that call returns.
TEST_F(SessionBuilderTest, BuilderDestroyedInsideOnSessionCreated) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "through the dispatcher" : "through the builder");
    VirtualClockServices clock(direct ? 5 : 6);
    Net net(&clock);
    ZorvatConnectionOptions options = Options();
    net.Add(kServer, true, &options);
    Node* client = net.Add(kClient, false, &options);
    client->direct = direct;
    client->owner.on_session = [client] {
      DestroyOrDefer(client->builder);
      client->builder = nullptr;
    };
    ASSERT_TRUE(client->builder->Connect(kServer, Params("login")));
    ASSERT_TRUE(clock.runUntilCondition([&] { return client->owner.session != nullptr; }, 5000));
    EXPECT_EQ(client->builder, nullptr);
    ASSERT_EQ(client->owner.session_closes.size(), 1U);
    EXPECT_EQ(client->owner.session->CreateOutgoingStream(0, {}), nullptr);
    client->owner.releaseSession();
    net.TearDown();
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
