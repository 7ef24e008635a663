#ifndef TESTING_RELAY_SERVER_RELAY_SERVER_H_
#define TESTING_RELAY_SERVER_RELAY_SERVER_H_

// A loopback stand-in of the media-relay server, served by a thread of its
// own on 127.0.0.1. It answers logins (uris 71 and 74) with 72 or 75 and a
// scripted result and WAN address, pings (146) with pongs (147) echoing the
// ping's time, role changes (123 and 155) with their acceptance (124),
// relays media, data-stream and peer messages between its
// logged-in clients (a client's leave or quit notice ends its share until
// it logs in again) and video feedback (143: key-frame requests, the
// receivers' RTCP feedback, peer control packets) to the user it names (by
// the uid of that user's login), records every message it receives, and
// sends what a test cues, from its own socket or from a second one. It
// carries the audio resend road: a client's request (129) for a peer's
// packets goes to that peer as a notification (26), and the peer's resent
// packets (145) go to the clients that asked it for them, each once. A test
// may hold one user's data stream back (its account announcements, say)
// until it releases it.
// A session message that does not match its table (checkRelayMessage) is
// recorded and dropped; so is a leave whose second copy differs from the
// first or never comes. refusals() counts them, lastRefusal() says what was
// wrong with the last one, leaves() counts leaves received as two identical
// copies and unpairedLeaves() those still waiting for their copy. It keeps
// which clients hold a live session (from an accepted login to a leave or
// quit).
//
//   RelayServer server;
//   ASSERT_TRUE(server.start());
//   ... client joins 127.0.0.1:server.port() ...
//   ASSERT_TRUE(server.waitForCount(kKemLoginRequestUri, 1));
//   server.sendToClient(0, notification);

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qovix {
namespace commons {
class PackableMessage;
}  // namespace commons

namespace testing {

class RelayServer {
 public:
  struct Received {
    sockaddr_in from{};
    uint16_t uri = 0;
    std::vector<uint8_t> bytes;  // the whole message, length word included
    // Arrival on the steady clock, ms.
    uint64_t arrivalMs = 0;
  };

  // One sample of a bandwidth report (uri 102): six 16-bit values, the loss
  // level, the raise and the lower bitrate (kbit/s).
  struct BandwidthSample {
    uint16_t values[6] = {0, 0, 0, 0, 0, 0};
    uint8_t lossLevel = 0;
    uint16_t raiseKbps = 0;
    uint16_t lowerKbps = 0;
  };

  RelayServer() = default;
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return port_; }

  // Scripting (any thread).
  void setLoginResult(uint32_t result);
  void setWanAddress(const std::string& address);
  // Whether video feedback (143) reaches the user it names, as a relay's
  // does (the default); a test turns it off to see a sender that hears
  // nothing from its receivers.
  void relayVideoFeedback(bool relay) { relay_feedback_.store(relay); }
  // The next `n` video feedback messages of `type` (1: a key-frame request)
  // that `uid` sends are recorded but not relayed, as if lost on the way.
  void dropVideoFeedback(uint32_t uid, uint16_t type, int n);
  // Video feedback messages dropped so far.
  int droppedVideoFeedback() const;
  // The feedback type word of a video feedback message (its bytes as
  // received() gives them); 0 when it is too short to hold one.
  static uint16_t videoFeedbackType(const std::vector<uint8_t>& bytes);
  // While silent nothing is answered (messages are still recorded).
  void setSilent(bool silent) { silent_.store(silent); }
  // The next `n` logins go unanswered.
  void dropLogins(int n) { drop_logins_.store(n); }
  // While held, logins are taken (the session is live) but their answers
  // wait for releaseLogins(), as if delayed on the way back.
  void holdLogins(bool hold);
  void releaseLogins();
  // While held, the data-stream messages (uri 135) that `uid` sends on the
  // stream with identifier word `stream_word` are recorded but not relayed,
  // as if slow on the way; releaseDataStream() relays what was held, in
  // order, and relays that stream as usual from then on.
  void holdDataStream(uint32_t uid, uint16_t stream_word);
  void releaseDataStream();
  // Messages held so far (relayed or not).
  int heldDataStreamMessages() const;
  // What the pongs carry.
  void setPong(uint32_t sync_version, std::map<uint8_t, uint32_t> first,
               std::map<uint8_t, uint32_t> second, std::map<uint32_t, uint16_t> peers);

  // Cues: a message to the n-th client that logged in, from the server's
  // socket or from a second socket.
  void sendToClient(size_t client, const commons::PackableMessage& message);
  void sendFromSecondSocket(size_t client, const commons::PackableMessage& message);
  void sendRawToClient(size_t client, const std::vector<uint8_t>& bytes);
  // A video resend request (uri 107) as a peer's would come: the sequence
  // list is written as given (count word, then each number), so tests can
  // send empty, oversized, repeated and wrapping lists; `kind` is the final
  // byte.
  void sendVideoResendRequest(size_t client, uint32_t cid, uint32_t uid, uint32_t peer_uid,
                              const std::vector<uint16_t>& sequences, uint32_t request_word,
                              uint8_t kind);
  // What the audio resend road carried so far.
  struct AudioResendCounts {
    int requests = 0;       // 129 taken
    int notifications = 0;  // 26 sent to the peer asked
    int answers = 0;        // 145 taken
    int relayed = 0;        // copies of 145 sent to the clients that asked
    int unasked = 0;        // 145 that answered no open request
  };
  AudioResendCounts audioResends() const;
  // How long a request waits for its answer: longer than a slow path's
  // round trip (a thin link's took 0.4 to 1.1 s).
  static constexpr uint64_t kResendAnswerMs = 3000;
  // Open requests kept per peer asked; the oldest go first.
  static constexpr size_t kMaxOpenResends = 128;
  // A bandwidth report (uri 102) with `samples` (possibly none).
  void sendBandwidthReport(size_t client, uint32_t cid, uint32_t uid,
                           const std::vector<BandwidthSample>& samples);
  // Encoders of the two, for fuzz seeds and benchmarks.
  static std::vector<uint8_t> videoResendRequestBytes(uint32_t cid, uint32_t uid, uint32_t peer_uid,
                                                      const std::vector<uint16_t>& sequences,
                                                      uint32_t request_word, uint8_t kind);
  static std::vector<uint8_t> bandwidthReportBytes(uint32_t cid, uint32_t uid,
                                                   const std::vector<BandwidthSample>& samples);
  // The notification (uri 26) of a request of `uid` for `peer_uid`'s
  // packets: the request's three words in their places, then the sequences.
  static std::vector<uint8_t> audioResendNotificationBytes(uint32_t cid, uint32_t uid,
                                                           uint32_t peer_uid,
                                                           const std::vector<uint16_t>& sequences);
  // The little-endian word at `at`, as every word of the messages is
  // written: for tests that look inside the records received.
  static uint32_t readU32(const uint8_t* at);

  // Observation.
  int count(uint16_t uri) const;
  // Messages of `uri` whose body names `uid` as its sender (the uid after
  // the cid, as media and data-stream messages carry it).
  int countFrom(uint16_t uri, uint32_t uid) const;
  std::vector<Received> received(uint16_t uri) const;
  size_t clientCount() const;
  // Forgets the messages received and the clients that logged in (the next
  // login is client 0 again): a long run would keep them all and relay to
  // every client it ever had.
  void clearRecords();
  // Forgets the messages received so far only: the clients and their
  // sessions stay, so that a long call goes on (counts start again).
  void forgetMessages();
  // While off (on by default), messages are relayed and answered but not
  // recorded: a long call then leaves nothing here that grows or churns
  // with its traffic (count() and received() see what came while on).
  void keepMessages(bool keep) { keep_messages_.store(keep); }
  // Sees every message the server relays (media, data-stream, peer and
  // video feedback messages), as it goes to one client: its uri, the uids
  // its sender and that client logged in with (0 for none) and its bytes.
  // Called on the server's thread under its lock: it must not call the
  // server. Set before the clients log in.
  using RelayWatch = std::function<void(uint16_t uri, uint32_t from_uid, uint32_t to_uid,
                                        const std::string& bytes)>;
  void watchRelayed(RelayWatch watch);
  int refusals() const;
  std::string lastRefusal() const;
  int leaves() const;
  int unpairedLeaves() const;
  // Clients whose login the server took and who have not left since: a
  // leave (uri 3) or the quit notice (a peer packet, uri 97, carrying 06 00
  // 05 00 00 00) ends a client's session, a later login starts it anew.
  size_t liveClientCount() const;
  // Waits, at most kWaitLimit, until `done` holds; checked on every
  // received message.
  bool waitUntil(const std::function<bool()>& done);
  bool waitForCount(uint16_t uri, int n) {
    return waitUntil([&] { return count(uri) >= n; });
  }

 private:
  void loop();
  void onDatagram(const uint8_t* data, size_t length, const sockaddr_in& from);
  void sendBytes(int fd, const sockaddr_in& to, const std::string& bytes);
  // Sends each (address, bytes) from the server's socket.
  void sendAll(const std::vector<std::pair<sockaddr_in, std::string>>& replies);
  // Datagrams read or sent in one system call.
  static constexpr size_t kBatch = 32;
  bool clientAddress(size_t client, sockaddr_in& out) const;
  // Under mutex_: counts a refusal; matches a leave with its copy.
  void refuse(const std::string& fault);
  void pairLeave(uint16_t uri, const uint8_t* data, size_t length, const sockaddr_in& from);
  // The clients a message from `from` is relayed to (mutex_ held).
  std::vector<sockaddr_in> relayTargets(const sockaddr_in& from) const;
  // The uid `client` logged in with, 0 for none (mutex_ held).
  uint32_t uidAt(const sockaddr_in& client) const;
  // Queues `bytes` of `uri` from `from` to `to` and shows it to the watch
  // (mutex_ held).
  void relay(uint16_t uri, const sockaddr_in& from, const sockaddr_in& to, const std::string& bytes,
             std::vector<std::pair<sockaddr_in, std::string>>* replies) const;
  // The resend road (mutex_ held): a request goes on to the peer it names,
  // an answer to the clients that asked its sender for its packets.
  void askForResend(const uint8_t* data, size_t length, const sockaddr_in& from,
                    std::vector<std::pair<sockaddr_in, std::string>>* replies);
  void relayResend(const uint8_t* data, size_t length, const sockaddr_in& from,
                   std::vector<std::pair<sockaddr_in, std::string>>* replies);
  bool hasDeparted(const sockaddr_in& client) const;
  // Whether a relayed message is one of a held data stream (mutex_ held).
  bool heldStreamMessage(uint16_t uri, const uint8_t* data, size_t length) const;

  int fd_ = -1;
  int second_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> relay_feedback_{true};
  std::atomic<bool> keep_messages_{true};
  std::atomic<int> drop_logins_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the members from here to the end.
  uint32_t login_result_ = 0;
  std::string wan_address_ = "203.0.113.7";
  uint32_t pong_sync_ = 0;
  std::map<uint8_t, uint32_t> pong_first_;
  std::map<uint8_t, uint32_t> pong_second_;
  std::map<uint32_t, uint16_t> pong_peers_;
  uint64_t server_time_ = 1000;
  std::vector<sockaddr_in> clients_;
  std::vector<sockaddr_in> live_;
  // Clients whose last word was a leave (or a quit notice): relayed media
  // no longer goes to them.
  std::vector<sockaddr_in> departed_;
  // The uid of each login, for feedback addressed to a user.
  std::map<uint32_t, sockaddr_in> uids_;
  bool hold_logins_ = false;
  bool hold_stream_ = false;
  uint32_t held_stream_uid_ = 0;
  uint16_t held_stream_word_ = 0;
  int held_stream_count_ = 0;
  RelayWatch watch_;
  uint32_t drop_feedback_uid_ = 0;
  uint16_t drop_feedback_type_ = 0;
  int drop_feedback_left_ = 0;
  int dropped_feedback_ = 0;
  // The held messages with their sender.
  std::vector<std::pair<sockaddr_in, std::string>> held_stream_;
  std::vector<std::pair<sockaddr_in, std::string>> held_answers_;
  std::vector<Received> received_;
  // A request not yet answered in full: who asked, the sequences still
  // missing (ascending) and when it came.
  struct OpenResend {
    sockaddr_in requester{};
    std::vector<uint16_t> sequences;
    uint64_t atMs = 0;
  };
  // By the uid of the peer asked, oldest first.
  std::map<uint32_t, std::deque<OpenResend>> open_resends_;
  AudioResendCounts resend_counts_;
  // A leave's first copy, per client, until the second comes.
  struct PendingLeave {
    sockaddr_in from{};
    std::vector<uint8_t> bytes;
  };
  std::vector<PendingLeave> pending_leaves_;
  int leaves_ = 0;
  int refusals_ = 0;
  std::string last_refusal_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RELAY_SERVER_RELAY_SERVER_H_
