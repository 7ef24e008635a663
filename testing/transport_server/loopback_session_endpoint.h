#ifndef TESTING_TRANSPORT_SERVER_LOOPBACK_SESSION_ENDPOINT_H_
#define TESTING_TRANSPORT_SERVER_LOOPBACK_SESSION_ENDPOINT_H_

// A session builder on a real UDP socket bound to 127.0.0.1 (or another
// address of the host), with the stand-in session owner on top: the
// transport server with sessions (it echoes on every stream kind) and the
// client side of loopback tests.
// Endpoints are pumped from the test's thread: the pump waits on the
// sockets and moves the virtual clock on with real time.
//
//   VirtualClockServices clock;
//   LoopbackSessionEndpoint server(&clock, options, true);
//   LoopbackSessionEndpoint client(&clock, options, false);
//   ASSERT_TRUE(server.open() && client.open());
//   client.builder()->Connect(server.address(), std::move(params));
//   pumpSessions(&clock, {&client, &server}, [&] { return client.owner().session; }, 5000);
//
// Used on the test's thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "qovix_universal_transport/zorvat/core/session/session_builder.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "testing/transport/echo_session_owner.h"
#include "testing/transport/virtual_clock_services.h"
#include "testing/transport_server/loopback_datagram_socket.h"

namespace qovix {
namespace testing {

class LoopbackSessionEndpoint : public zorvat::DatagramWriter {
 public:
  // `factory` makes the streams the peer opens (the media relay's kinds when
  // null); it must outlive the endpoint.
  LoopbackSessionEndpoint(VirtualClockServices* clock,
                          const zorvat::ZorvatConnectionOptions& options, bool echo,
                          const zorvat::StreamFactory* factory = nullptr);
  ~LoopbackSessionEndpoint() override;
  LoopbackSessionEndpoint(const LoopbackSessionEndpoint&) = delete;
  LoopbackSessionEndpoint& operator=(const LoopbackSessionEndpoint&) = delete;

  // The handshake settings of the builder open() makes (default: crypto
  // required, no proofs).
  void setSecurity(const zorvat::HandshakeSecurity& security) { security_ = security; }
  // Binds a socket to `ip` (IPv4 text; 127.0.0.1 unless a test runs between
  // network namespaces) on `port` (0: a free one) and makes the builder.
  bool open(uint16_t port = 0, const char* ip = "127.0.0.1");
  // The same on `fd`, a bound UDP socket it takes over.
  bool adopt(int fd);
  // Hands every datagram waiting on the socket to the builder; how many.
  int drain();

  bool WriteDatagram(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                     zorvat::BufferSliceList&& datagram) override;
  void BeginBatch() override { socket_.beginBatch(); }
  void EndBatch() override { socket_.endBatch(); }

  int fd() const { return socket_.fd(); }
  const commons::SocketAddress& address() const { return socket_.address(); }
  zorvat::SessionBuilder* builder() const { return builder_; }
  EchoSessionOwner& owner() { return owner_; }

 private:
  VirtualClockServices* clock_;
  zorvat::ZorvatConnectionOptions options_;
  zorvat::KemStreamFactory kem_factory_;
  const zorvat::StreamFactory* factory_;
  EchoSessionOwner owner_;
  zorvat::HandshakeSecurity security_;
  LoopbackDatagramSocket socket_;
  zorvat::SessionBuilder* builder_ = nullptr;
};

// Pumps the endpoints until `done` holds (true) or `limit_ms` of real time
// passed (false).
bool pumpSessions(VirtualClockServices* clock,
                  const std::vector<LoopbackSessionEndpoint*>& endpoints,
                  const std::function<bool()>& done, int64_t limit_ms);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SERVER_LOOPBACK_SESSION_ENDPOINT_H_
