#include "testing/transport_server/loopback_transport_endpoint.h"

#include <utility>

namespace qovix {
namespace testing {

LoopbackTransportEndpoint::LoopbackTransportEndpoint(VirtualClockServices* clock,
                                                     const zorvat::ZorvatConnectionOptions& options,
                                                     const zorvat::HandshakeSecurity& security)
    : clock_(clock), options_(options), security_(security) {}

LoopbackTransportEndpoint::~LoopbackTransportEndpoint() {
  for (zorvat::TransportConnection* connection : connections_) connection->Release();
  connections_.clear();
  dispatcher_.reset();
}

bool LoopbackTransportEndpoint::open() {
  if (!socket_.open(0)) return false;
  dispatcher_ = std::make_unique<zorvat::TransportDispatcher>(clock_, this, socket_.address(), this,
                                                              options_, security_);
  return true;
}

int LoopbackTransportEndpoint::drain() {
  const auto deliver = [this](const commons::SocketAddress& peer,
                              const zorvat::RefBufferSlice& datagram) {
    dispatcher_->ProcessDatagram(socket_.address(), peer, datagram);
    return true;
  };
  int total = 0;
  int count = 0;
  do {
    count = socket_.receiveBatch(deliver);
    total += count;
  } while (count > 0 && socket_.lastReadFull());
  return total;
}

bool LoopbackTransportEndpoint::WriteDatagram(const commons::SocketAddress& /*self*/,
                                              const commons::SocketAddress& peer,
                                              zorvat::BufferSliceList&& datagram) {
  return socket_.send(peer, std::move(datagram));
}
void LoopbackTransportEndpoint::OnNewConnection(zorvat::TransportConnectionHolder* holder,
                                                const std::vector<uint8_t>& data) {
  zorvat::TransportConnection* connection = holder->Take();
  connection->SetVisitor(&visitor_);
  connections_.push_back(connection);
  peer_data_.emplace_back(data.begin(), data.end());
}

void LoopbackTransportEndpoint::OnHandshakeFailed(const commons::SocketAddress& /*peer*/,
                                                  uint16_t kind) {
  failures_.push_back(kind);
}

bool LoopbackTransportEndpoint::sendText(const std::string& text) {
  zorvat::StreamFrame frame(5);
  frame.data = zorvat::BufferSliceList(text.data(), text.size());
  return connection() != nullptr && connection()->SendStreamData(frame);
}

bool pumpUntil(VirtualClockServices* clock,
               const std::vector<LoopbackTransportEndpoint*>& endpoints,
               const std::function<bool()>& done, int64_t limit_ms) {
  std::vector<int> fds;
  fds.reserve(endpoints.size());
  for (LoopbackTransportEndpoint* endpoint : endpoints) fds.push_back(endpoint->fd());
  return pumpDatagrams(
      clock, fds,
      [&endpoints] {
        int read = 0;
        for (LoopbackTransportEndpoint* endpoint : endpoints) read += endpoint->drain();
        return read;
      },
      done, limit_ms);
}

}  // namespace testing
}  // namespace qovix
