#ifndef TESTING_TRANSPORT_DISPATCHER_NETWORK_H_
#define TESTING_TRANSPORT_DISPATCHER_NETWORK_H_

// An in-memory network of transport dispatchers on a virtual clock: each
// endpoint has an address, a dispatcher and a recording listener and
// visitor; datagrams travel with a fixed delay and can be dropped, re-sourced
// or recorded on the way, so tests play lossy links and attackers.
//
//   VirtualClockServices clock;
//   DispatcherNetwork net(&clock);
//   Endpoint* client = net.addEndpoint(ClientAddress(), options, security);
//   Endpoint* server = net.addEndpoint(ServerAddress(), options, security);
//   client->dispatcher->Connect(server->address, std::move(params));
//   clock.runFor(500);
//
// Used on the test's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/transport_dispatcher.h"
#include "testing/transport/virtual_clock_services.h"

namespace qovix {
namespace testing {

struct Datagram {
  commons::SocketAddress from;
  commons::SocketAddress to;
  std::vector<uint8_t> bytes;
};

// What one connection's session would see.
class RecordingConnectionVisitor : public zorvat::TransportConnectionVisitor {
 public:
  void OnStreamFrameAcked(const zorvat::StreamFrame&, int64_t) override { ++acked; }
  void OnStreamFrameLost(const zorvat::StreamFrame&) override { ++lost; }
  void OnStreamFrame(const zorvat::StreamFrame& frame) override {
    // Copied once, straight from the slices (the list's bytes run from its
    // last slice to its first).
    std::string& data = received.emplace_back();
    data.reserve(frame.data.total_length());
    for (uint32_t i = frame.data.count(); i-- > 0;) data.append(frame.data.slice(i).view());
    if (on_frame) on_frame(frame);
  }
  void OnControlFrame(const zorvat::ControlFrame&) override { ++control_frames; }
  void OnMaxStreamFrameLengthChanged(int32_t) override {}
  void OnStreamClose(uint16_t, bool, uint16_t, const std::string&) override {}
  void OnConnectionClosed(int32_t, uint16_t code, const std::string& detail) override {
    closed = true;
    close_code = code;
    close_detail = detail;
  }
  void OnWriteBlocked() override {}
  void OnCanWrite(int32_t* pending) override { *pending = 0; }
  void OnCongestionWindowChanged(int32_t, int32_t) override {}
  void OnConnectionMigration(const commons::SocketAddress&,
                             const commons::SocketAddress& to) override {
    migrations.push_back(to);
  }

  // Runs inside OnStreamFrame, after the frame is recorded (a reply, say).
  std::function<void(const zorvat::StreamFrame&)> on_frame;
  std::vector<std::string> received;
  std::vector<commons::SocketAddress> migrations;
  int acked = 0;
  int lost = 0;
  int control_frames = 0;
  bool closed = false;
  uint16_t close_code = 0;
  std::string close_detail;
};

class DispatcherNetwork;

class Endpoint : public zorvat::DatagramWriter, public zorvat::TransportDispatcherListener {
 public:
  Endpoint(DispatcherNetwork* net, const commons::SocketAddress& address)
      : net_(net), address(address) {}
  ~Endpoint() override {
    for (zorvat::TransportConnection* connection : connections) {
      if (connection != nullptr) connection->Release();
    }
  }

  bool WriteDatagram(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                     zorvat::BufferSliceList&& datagram) override;
  // With `batching` set, datagrams written inside a batch are held and go
  // to the network at its outermost end; `batches` records how many went
  // together each time.
  void BeginBatch() override { ++batch_depth; }
  void EndBatch() override;
  void OnNewConnection(zorvat::TransportConnectionHolder* holder,
                       const std::vector<uint8_t>& data) override {
    zorvat::TransportConnection* connection = holder->Take();
    connection->SetVisitor(&visitor);
    connections.push_back(connection);
    peer_data.emplace_back(data.begin(), data.end());
  }
  void OnHandshakeFailed(const commons::SocketAddress&, uint16_t kind) override {
    failures.push_back(kind);
  }

  // The newest connection, or null.
  zorvat::TransportConnection* connection() const {
    return connections.empty() ? nullptr : connections.back();
  }
  bool sendText(const std::string& text, uint16_t stream_id = 5) {
    zorvat::StreamFrame frame(stream_id);
    frame.data = zorvat::BufferSliceList(text.data(), text.size());
    return connection() != nullptr && connection()->SendStreamData(frame);
  }

  DispatcherNetwork* net_;
  commons::SocketAddress address;
  std::unique_ptr<zorvat::TransportDispatcher> dispatcher;
  RecordingConnectionVisitor visitor;
  std::vector<zorvat::TransportConnection*> connections;
  std::vector<std::string> peer_data;
  std::vector<uint16_t> failures;
  bool batching = false;
  int batch_depth = 0;
  std::vector<zorvat::BufferSliceList> held;
  std::vector<commons::SocketAddress> held_peers;
  std::vector<size_t> batches;
  // Datagrams still held when a datagram delivered to this endpoint had
  // been handled, one entry per delivery.
  std::vector<size_t> held_after_delivery;
};

class DispatcherNetwork {
 public:
  // Answers true to drop the datagram; may change its source address. The
  // record in `sent` shows the datagram as the filter left it.
  using Filter = std::function<bool(Datagram& datagram)>;

  explicit DispatcherNetwork(VirtualClockServices* clock, int64_t delay_ms = 20)
      : clock_(clock), delay_ms_(delay_ms) {}

  Endpoint* addEndpoint(const commons::SocketAddress& address,
                        const zorvat::ZorvatConnectionOptions& options,
                        const zorvat::HandshakeSecurity& security,
                        const zorvat::DispatcherLimits& limits = zorvat::DispatcherLimits()) {
    auto endpoint = std::make_unique<Endpoint>(this, address);
    endpoint->dispatcher = std::make_unique<zorvat::TransportDispatcher>(
        clock_, endpoint.get(), address, endpoint.get(), options, security, limits);
    Endpoint* raw = endpoint.get();
    endpoints_[address] = std::move(endpoint);
    return raw;
  }
  // Extra addresses that lead to an endpoint (a NAT rebinding).
  void addAlias(const commons::SocketAddress& alias, Endpoint* endpoint) {
    aliases_[alias] = endpoint;
  }

  bool send(Datagram datagram) {
    const bool drop = filter && filter(datagram);
    sent.push_back(datagram);
    if (drop) return true;
    deliver(datagram, delay_ms_);
    return true;
  }
  // Puts a datagram on the wire as if `from` had sent it.
  void inject(const Datagram& datagram, int64_t delay_ms = 0) { deliver(datagram, delay_ms); }

  Endpoint* find(const commons::SocketAddress& address) {
    auto it = endpoints_.find(address);
    if (it != endpoints_.end()) return it->second.get();
    auto alias = aliases_.find(address);
    return alias != aliases_.end() ? alias->second : nullptr;
  }
  // Bytes sent to `to` (as the datagrams were written).
  size_t bytesSentTo(const commons::SocketAddress& to) const {
    size_t total = 0;
    for (const Datagram& d : sent) {
      if (d.to == to) total += d.bytes.size();
    }
    return total;
  }
  void clear() { endpoints_.clear(); }

  Filter filter;
  std::vector<Datagram> sent;

 private:
  void deliver(const Datagram& datagram, int64_t delay_ms) {
    clock_->post(clock_->NowMs() + delay_ms, [this, datagram] {
      Endpoint* target = find(datagram.to);
      if (target == nullptr || target->dispatcher == nullptr) return;
      zorvat::RefBufferSlice slice(zorvat::RefBuffer::CreateCopy(
          datagram.bytes.data(), static_cast<uint32_t>(datagram.bytes.size())));
      target->dispatcher->ProcessDatagram(target->address, datagram.from, slice);
      target->held_after_delivery.push_back(target->held.size());
    });
  }

  VirtualClockServices* clock_;
  int64_t delay_ms_;
  std::map<commons::SocketAddress, std::unique_ptr<Endpoint>> endpoints_;
  std::map<commons::SocketAddress, Endpoint*> aliases_;
};

inline bool Endpoint::WriteDatagram(const commons::SocketAddress& /*self*/,
                                    const commons::SocketAddress& peer,
                                    zorvat::BufferSliceList&& datagram) {
  if (batching && batch_depth > 0) {
    held_peers.push_back(peer);
    held.push_back(std::move(datagram));
    return true;
  }
  return net_->send(Datagram{address, peer, datagram.Flatten()});
}

inline void Endpoint::EndBatch() {
  if (batch_depth > 0) --batch_depth;
  if (batch_depth > 0 || held.empty()) return;
  batches.push_back(held.size());
  for (size_t i = 0; i < held.size(); ++i) {
    net_->send(Datagram{address, held_peers[i], held[i].Flatten()});
  }
  held.clear();
  held_peers.clear();
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_DISPATCHER_NETWORK_H_
