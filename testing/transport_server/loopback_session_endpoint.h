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

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "qovix_universal_transport/zorvat/core/session/session_builder.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "testing/transport/echo_session_owner.h"
#include "testing/transport/virtual_clock_services.h"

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
  // Binds a socket to `ip` (an IPv4 address in text; 127.0.0.1 unless a
  // test runs between network namespaces) on `port` (0: a free one) and
  // makes the builder.
  bool open(uint16_t port = 0, const char* ip = "127.0.0.1");
  // Hands every datagram waiting on the socket to the builder.
  void drain();

  bool WriteDatagram(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                     zorvat::BufferSliceList&& datagram) override;

  int fd() const { return fd_; }
  const commons::SocketAddress& address() const { return address_; }
  zorvat::SessionBuilder* builder() const { return builder_; }
  EchoSessionOwner& owner() { return owner_; }

 private:
  VirtualClockServices* clock_;
  zorvat::ZorvatConnectionOptions options_;
  zorvat::KemStreamFactory kem_factory_;
  const zorvat::StreamFactory* factory_;
  EchoSessionOwner owner_;
  zorvat::HandshakeSecurity security_;
  int fd_ = -1;
  commons::SocketAddress address_;
  zorvat::SessionBuilder* builder_ = nullptr;
  std::vector<uint8_t> receive_buffer_;
  std::vector<uint8_t> send_scratch_;
  // The last peer heard from and the last one written to, kept in both
  // forms so that a steady exchange turns no address into text and back.
  bool have_last_peer_ = false;
  sockaddr_in last_peer_{};
  commons::SocketAddress last_peer_address_;
  bool have_send_peer_ = false;
  sockaddr_in send_peer_{};
  commons::SocketAddress send_peer_address_;
};

// Pumps the endpoints until `done` holds (true) or `limit_ms` of real time
// passed (false).
bool pumpSessions(VirtualClockServices* clock,
                  const std::vector<LoopbackSessionEndpoint*>& endpoints,
                  const std::function<bool()>& done, int64_t limit_ms);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SERVER_LOOPBACK_SESSION_ENDPOINT_H_
