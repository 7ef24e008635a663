#ifndef TESTING_TRANSPORT_RELAY_SERVER_TRANSPORT_RELAY_SERVER_H_
#define TESTING_TRANSPORT_RELAY_SERVER_TRANSPORT_RELAY_SERVER_H_

// A loopback stand-in of the media-relay server over the universal
// transport: a session server on a 127.0.0.1 UDP port, pumped by a thread of
// its own. It reads each client's login from the handshake's first data
// and answers it on a control stream (kind 5) with a login response (uri
// 72) carrying the scripted result (0 admits; 2, 3, 7, 8, 14 ... refuse);
// on the control stream it answers pings (146 -> 147), users' stream info
// requests (133 -> 134, the other admitted users of the channel), role
// changes (123 -> 124) and token renewals (137 -> 138). On demand it sends
// a server notification (106), a token-will-expire notice (136) or a
// command (29) on a message stream (kind 1), or stays silent. Between the
// admitted clients of one channel it relays audio (kind 2) and video
// (kinds 3, 4) on streams opened with the sender's ids, data-stream
// messages (119 on kind 0, 135 on kind 1) and peer messages (31, 34, 97,
// 116 to all; 143 to the peer it names), and counts the peer receive
// reports (143 of type 7).
// A login or message that does not match its table
// (transport_relay_check.h) is recorded and dropped: refusals() counts
// them, lastRefusal() says what was wrong with the last one.
//
//   TransportRelayServer relay;
//   ASSERT_TRUE(relay.start());
//   ... a client logs in over the transport to 127.0.0.1:relay.port() ...
//   ASSERT_TRUE(relay.waitForCount(kKemLoginRequestUri, 1));
//   relay.sendNotification(0, 14);
//
// Clients are numbered in the order their sessions arrived.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback/loopback.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/transport_relay_server/transport_relay_check.h"

namespace qovix {
namespace testing {

// The edge domain suffix the stand-in's clients are configured with; the
// host name of 127.0.0.1 is "127-0-0-1" followed by it. The stand-in proves
// that name with the test PKI's edge certificate ("*" + the suffix).
constexpr const char* kTestEdgeSuffix = TestPki::kEdgeSuffix;

class RelayClient;
class RelaySessions;

// start, stop, scripting and observation on any thread; the sessions live
// on the pump thread.
class TransportRelayServer {
 public:
  struct Received {
    size_t client = 0;
    uint16_t kind = 0;  // the stream kind; the login counts as kind 5
    uint16_t uri = 0;
    std::vector<uint8_t> bytes;  // the whole message, length word included
  };
  struct Login {
    size_t client = 0;
    LoginFacts facts;
    std::vector<uint8_t> bytes;
  };

  TransportRelayServer();
  ~TransportRelayServer();
  TransportRelayServer(const TransportRelayServer&) = delete;
  TransportRelayServer& operator=(const TransportRelayServer&) = delete;

  // False when the socket could not be bound. `port` 0 takes a free one;
  // its own port brings a stopped relay back where its clients knew it
  // (kept while it was down, so that no other test took it; its clients
  // heard nothing meanwhile).
  bool start(uint16_t port = 0);
  void stop();
  uint16_t port() const { return port_.load(); }

  // The certificate (issued by the test CA) the handshakes present, before
  // start(): testPki().edge unless set.
  void setCertificate(const TestCertificate& certificate) { certificate_ = certificate; }

  // Scripting.
  void setLoginResult(uint32_t result);
  void setRenewTokenResult(uint32_t code);
  void setRoleChangeResult(uint32_t code);
  // While silent nothing is answered or relayed (messages are still
  // recorded).
  void setSilent(bool silent) { silent_.store(silent); }

  // Cues, sent on the n-th client's message stream (kind 1) by the pump
  // thread soon after the call.
  void sendNotification(size_t client, uint32_t code);
  void sendTokenWillExpire(size_t client, uint32_t code, const std::string& token);
  void sendCommand(size_t client, const std::string& json);
  // Any bytes, on an outgoing stream of `kind` (0, 1 or 5).
  void sendRaw(size_t client, uint16_t kind, const std::vector<uint8_t>& bytes);

  // Observation.
  int count(uint16_t uri) const;
  std::vector<Received> received(uint16_t uri) const;
  std::vector<Login> logins() const;
  size_t clientCount() const;
  int refusals() const;
  std::string lastRefusal() const;
  // Peer receive reports that read whole, from all senders or from `uid`.
  int peerReports() const;
  int peerReportsFrom(uint32_t uid) const;
  // Messages relayed to other clients so far.
  int relayed() const;
  // Messages received on audio streams (kind 2); cheap enough to poll.
  int64_t audioReceived() const { return audio_received_.load(std::memory_order_acquire); }
  // The bytes of the STREAM frames that arrived on the clients' media
  // streams (kinds 2 to 4), resends and duplicates included.
  int64_t mediaFrameBytes() const { return media_frame_bytes_.load(std::memory_order_relaxed); }
  // The priority of the stand-in's media stream of `kind` towards the n-th
  // client when it last relayed on it; -1 before.
  int mediaPriority(size_t client, uint16_t kind) const;
  // The error kinds of the handshakes that failed, in order.
  std::vector<uint16_t> handshakeFailures() const;
  // Waits, at most kWaitLimit, until `done` holds; checked on every change.
  bool waitUntil(const std::function<bool()>& done);
  bool waitForCount(uint16_t uri, int n) {
    return waitUntil([this, uri, n] { return count(uri) >= n; });
  }

 private:
  friend class RelayClient;
  friend class RelaySessions;
  struct Cue {
    size_t client = 0;
    uint16_t kind = 1;
    std::string bytes;
  };

  void run(uint16_t port);
  void cue(size_t client, uint16_t kind, std::string bytes);
  std::deque<Cue> takeCues();
  // Under no lock; each takes mutex_ and wakes the waiters.
  void record(Received received);
  void recordLogin(Login login);
  void refuse(size_t client, uint16_t kind, uint16_t uri, const uint8_t* data, size_t size,
              const std::string& fault);
  void countPeerReport(uint32_t uid);
  void countRelayed();
  void recordHandshakeFailure(uint16_t kind);
  void recordPriority(size_t client, uint16_t kind, uint8_t priority);
  size_t newClient();

  std::atomic<bool> stop_{false};
  std::atomic<int> state_{0};  // 0 starting, 1 serving, -1 failed
  std::atomic<uint16_t> port_{0};
  // The socket of the last life while stopped; touched by run() only, and
  // never by two lives at once.
  ParkedUdpSocket parked_;
  std::atomic<bool> silent_{false};
  std::atomic<int64_t> audio_received_{0};
  std::atomic<int64_t> media_frame_bytes_{0};
  TestCertificate certificate_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the members from here to the end.
  uint32_t login_result_ = 0;
  uint32_t renew_token_result_ = 0;
  uint32_t role_change_result_ = 0;
  size_t clients_ = 0;
  std::deque<Cue> cues_;
  std::vector<Received> received_;
  std::vector<Login> logins_;
  int refusals_ = 0;
  std::string last_refusal_;
  std::map<uint32_t, int> peer_reports_;
  int relayed_ = 0;
  std::vector<uint16_t> handshake_failures_;
  std::map<std::pair<size_t, uint16_t>, int> media_priorities_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_RELAY_SERVER_TRANSPORT_RELAY_SERVER_H_
