#ifndef TESTING_GATEWAY_SERVER_GATEWAY_SERVER_H_
#define TESTING_GATEWAY_SERVER_GATEWAY_SERVER_H_

// A loopback stand-in of the channel gateway, served by a thread of its own
// on 127.0.0.1, over UDP and TCP on one ephemeral port number (the client
// reaches it through "rtc.tarv_list" and "rtc.tarv_port"). It answers a
// create-channel request (uri 42) with the scripted uri 43 answer and a
// media-relay list request (uri 38) with the scripted uri 39 or uri 29
// answer (naming the transport relay when a request asks for it); it can
// stay silent or answer late, and records every request.
// A request that does not match its table (checkGatewayRequest) is recorded
// and dropped, as a gateway drops what it cannot read: refusals() counts
// them, lastRefusal() says what was wrong with the last one, and the role
// and bitrate details of the last accepted create-channel request are kept.
//
//   GatewayServer gateway;
//   ASSERT_TRUE(gateway.start());
//   gateway.setCreateChannelAnswer(answer);
//   ASSERT_TRUE(gateway.waitForCount(kTarvCreateChannelRequestUri, 1));

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"

namespace qovix {
namespace testing {

class GatewayServer {
 public:
  struct Received {
    uint16_t uri = 0;
    bool overTcp = false;
    // Came through a transport front (answerFrame).
    bool overTransport = false;
    std::string bytes;  // the whole message, length word included
  };

  GatewayServer() = default;
  ~GatewayServer();
  GatewayServer(const GatewayServer&) = delete;
  GatewayServer& operator=(const GatewayServer&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return port_; }

  // Scripting (any thread). Answers go out `delayMs` after the request.
  // A create-channel answer with uid 0 gives each asker its own uid back.
  void setCreateChannelAnswer(const rtc::TarvCreateChannelResponse& answer);
  void setKemListAnswer(const rtc::TarvKemListResponse& answer);
  // Answers uri 38 with the older uri 29 form instead.
  void setKemListAnswerV1(const rtc::TarvKemListResponseV1& answer);
  void setSilent(bool silent) { silent_.store(silent); }
  void setDelayMs(int delay_ms) { delay_ms_.store(delay_ms); }
  // The media-relay stand-in over the universal transport: a create-channel
  // request that asks for that relay (details key 10 "zorvat") is answered
  // with the scripted answer naming only this server (or these, in order).
  void setTransportRelay(const commons::ApAddressEntry& server);
  void setTransportRelays(const std::vector<commons::ApAddressEntry>& servers);
  // A create-channel request from `uid` is answered naming only `server`
  // (an impairment proxy before the relay, for that connection alone).
  void setRelayFor(uint32_t uid, const commons::ApAddressEntry& server);
  // Raw bytes sent in place of the scripted answer (malformed answers).
  void setRawAnswer(const std::string& bytes);

  int count(uint16_t uri) const;
  // TCP connections accepted so far.
  int tcpConnections() const { return tcp_connections_.load(); }
  std::vector<Received> received(uint16_t uri) const;
  // Forgets the requests received so far (a long run would keep them all).
  void clearRecords();
  // Requests dropped for not matching their table, and why the last one was.
  int refusals() const;
  std::string lastRefusal() const;
  // Details 9 (client role) and 7 (bitrate) of the last accepted uri 42;
  // empty before one.
  std::string lastRole() const;
  std::string lastBitrate() const;
  bool waitUntil(const std::function<bool()>& done);
  bool waitForCount(uint16_t uri, int n) {
    return waitUntil([&] { return count(uri) >= n; });
  }

  // One framed request that reached the gateway through a front of its own
  // (the universal transport): recorded and answered as a UDP one, at once
  // (the delay is the UDP and TCP sides'). Any thread.
  std::vector<std::vector<uint8_t>> answerFrame(const uint8_t* data, size_t length);

  // Builders of scripted answers.
  static commons::ApAddressEntry server(const std::string& ip, uint16_t port,
                                        const std::string& ticket);

 private:
  // An answer waiting for its time: to a UDP peer (address bytes) or on a
  // TCP connection.
  struct Reply {
    std::chrono::steady_clock::time_point due;
    bool overTcp = false;
    int fd = -1;
    std::vector<uint8_t> peer;
    std::string bytes;
  };
  enum Carrier { kOverUdp, kOverTcp, kOverTransport };

  void loop();
  // Records the request and gives the answer to send (empty: none).
  std::string answerTo(const uint8_t* data, size_t length, Carrier carrier);
  void onMessage(const uint8_t* data, size_t length, bool over_tcp, int fd,
                 const std::vector<uint8_t>& peer);
  void flushDue(bool all);

  int udp_fd_ = -1;
  int tcp_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> delay_ms_{0};
  std::atomic<int> tcp_connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the members from here to replies_.
  std::string create_answer_;
  // Set when the create-channel answer echoes the request's uid.
  std::unique_ptr<rtc::TarvCreateChannelResponse> echo_answer_;
  std::unique_ptr<rtc::TarvCreateChannelResponse> create_template_;
  std::vector<commons::ApAddressEntry> transport_relays_;
  std::map<uint32_t, commons::ApAddressEntry> relay_for_uid_;
  std::string list_answer_;
  std::string raw_answer_;
  std::vector<Received> received_;
  int refusals_ = 0;
  std::string last_refusal_;
  std::string last_role_;
  std::string last_bitrate_;
  std::vector<std::unique_ptr<Reply>> replies_;
  struct Connection {
    int fd = -1;
    std::string buffer;
  };
  std::vector<Connection> connections_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_GATEWAY_SERVER_GATEWAY_SERVER_H_
