#ifndef TESTING_AP_SERVER_TRANSPORT_AP_SERVER_H_
#define TESTING_AP_SERVER_TRANSPORT_AP_SERVER_H_

// Our access point behind the universal transport: a session server on a
// UDP port of 127.0.0.1 (or another local address), pumped by a thread of
// its own. Every whole frame a client sends with its handshake or on its
// streams goes to the ApServer's request handler (recorded as
// ApServer::kZorvat); the answers go back on one outgoing stream of kind 2
// of the same session. It proves its edge name with the test PKI's edge
// certificate, or with the one it is given.
//
//   ApServer ap;
//   TransportApServer transport(&ap);
//   ASSERT_TRUE(ap.start() && transport.start());
//   ... the client's universal-transport access point is 127.0.0.1:transport.port() ...
//
// Serves one session at a time (a new one replaces the old).

#include <cstdint>
#include <string>

#include "testing/tls_server/test_certificates.h"
#include "testing/transport_server/stand_in_proof_source.h"
#include "testing/transport_server/transport_frame_server.h"

namespace qovix {
namespace testing {

class ApServer;

// start and stop on the test's thread; the sessions live on the pump thread.
class TransportApServer {
 public:
  explicit TransportApServer(ApServer* ap);
  ~TransportApServer() { stop(); }
  TransportApServer(const TransportApServer&) = delete;
  TransportApServer& operator=(const TransportApServer&) = delete;

  // Before start(): the chain it presents (over the edge certificates' one
  // key), and whether it forges its proofs; testPki().edge, honest, unless
  // set.
  void setCertificate(const TestCertificate& certificate,
                      const StandInProofOptions& options = StandInProofOptions());
  // False when the socket could not be bound.
  bool start(uint16_t port = 0, const std::string& ip = "127.0.0.1");
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.port(); }
  // Sessions, frames and failed handshakes.
  const TransportFrameServer& transport() const { return server_; }

 private:
  ApServer* ap_;
  TestCertificate certificate_;
  StandInProofOptions options_;
  TransportFrameServer server_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AP_SERVER_TRANSPORT_AP_SERVER_H_
