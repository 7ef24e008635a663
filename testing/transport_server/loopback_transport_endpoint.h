#ifndef TESTING_TRANSPORT_SERVER_LOOPBACK_TRANSPORT_ENDPOINT_H_
#define TESTING_TRANSPORT_SERVER_LOOPBACK_TRANSPORT_ENDPOINT_H_

// A transport dispatcher on a real UDP socket bound to 127.0.0.1: our
// loopback stand-in of the operator's transport server, and the client side
// of loopback tests. Endpoints are pumped from the test's thread: the pump
// waits on the sockets (poll) and moves a virtual clock on with real time,
// so alarms and ticks fire as they would on a worker.
//
//   VirtualClockServices clock;
//   LoopbackTransportEndpoint server(&clock, ServerOptions(), security);
//   ASSERT_TRUE(server.open());
//   LoopbackTransportEndpoint client(&clock, ClientOptions(), security);
//   ASSERT_TRUE(client.open());
//   client.dispatcher()->Connect(server.address(), std::move(params));
//   pumpUntil(&clock, {&client, &server}, [&] { return server.connection(); }, 5000);
//
// Used on the test's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/transport_dispatcher.h"
#include "testing/transport/dispatcher_network.h"
#include "testing/transport/virtual_clock_services.h"
#include "testing/transport_server/loopback_datagram_socket.h"

namespace qovix {
namespace testing {

class LoopbackTransportEndpoint : public zorvat::DatagramWriter,
                                  public zorvat::TransportDispatcherListener {
 public:
  LoopbackTransportEndpoint(VirtualClockServices* clock,
                            const zorvat::ZorvatConnectionOptions& options,
                            const zorvat::HandshakeSecurity& security);
  ~LoopbackTransportEndpoint() override;
  LoopbackTransportEndpoint(const LoopbackTransportEndpoint&) = delete;
  LoopbackTransportEndpoint& operator=(const LoopbackTransportEndpoint&) = delete;

  // Binds a socket to 127.0.0.1 on a free port and makes the dispatcher.
  bool open();
  // Hands every datagram waiting on the socket to the dispatcher; how many.
  int drain();

  bool WriteDatagram(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                     zorvat::BufferSliceList&& datagram) override;
  void OnNewConnection(zorvat::TransportConnectionHolder* holder,
                       const std::vector<uint8_t>& data) override;
  void OnHandshakeFailed(const commons::SocketAddress& peer, uint16_t kind) override;

  bool sendText(const std::string& text);

  int fd() const { return socket_.fd(); }
  const commons::SocketAddress& address() const { return socket_.address(); }
  zorvat::TransportDispatcher* dispatcher() { return dispatcher_.get(); }
  zorvat::TransportConnection* connection() const {
    return connections_.empty() ? nullptr : connections_.back();
  }
  RecordingConnectionVisitor& visitor() { return visitor_; }
  const std::vector<std::string>& peerData() const { return peer_data_; }
  const std::vector<uint16_t>& failures() const { return failures_; }

 private:
  VirtualClockServices* clock_;
  zorvat::ZorvatConnectionOptions options_;
  zorvat::HandshakeSecurity security_;
  LoopbackDatagramSocket socket_;
  std::unique_ptr<zorvat::TransportDispatcher> dispatcher_;
  RecordingConnectionVisitor visitor_;
  std::vector<zorvat::TransportConnection*> connections_;
  std::vector<std::string> peer_data_;
  std::vector<uint16_t> failures_;
};

// Pumps the endpoints until `done` holds (true) or `limit_ms` of real time
// passed (false).
bool pumpUntil(VirtualClockServices* clock,
               const std::vector<LoopbackTransportEndpoint*>& endpoints,
               const std::function<bool()>& done, int64_t limit_ms);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SERVER_LOOPBACK_TRANSPORT_ENDPOINT_H_
