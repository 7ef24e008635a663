#ifndef TESTING_LASTMILE_SERVER_LASTMILE_SERVER_H_
#define TESTING_LASTMILE_SERVER_LASTMILE_SERVER_H_

// A loopback stand-in of the operator's last-mile probe server: one UDP
// socket on 127.0.0.1 (or another local IPv4 address) served by a thread of
// its own, speaking the six probe messages of server type 3 (its own reader
// and writer of their tables).
//
//   uri 4 ping      -> uri 5 pong: seq and send time echoed, the server's
//                      clock, the ping's padding length
//   uri 0 request   -> uri 1 response with the scripted code (0 unless told);
//                      a downlink request (kbps > 0) is then served with
//                      uri 2 data at the asked rate for the asked time, seq
//                      from 0; an uplink request (uplink value > 0) makes the
//                      server count the client's uri 2 data of that version
//                      and send uri 3 stats every 500 ms, key 2 the rate it
//                      received at in kbps (keys 0 and 1: datagrams and bytes)
//
// Scripts: a code per request kind (with the details of code 4), silence
// per answer kind, a version offset in what it sends back (an older test's
// messages), and a delay before every datagram it sends.
//
//   LastmileServer server;
//   ASSERT_TRUE(server.start());
//   server.setCode(LastmileServer::kDownlink, 2);
//   ... the probe asks for 127.0.0.1:server.port() ...
//   ASSERT_TRUE(server.waitUntil([&] { return server.requests().size() == 2; }));

#include <chrono>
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
namespace testing {

class LastmileServer {
 public:
  enum Kind { kDownlink = 0, kUplink = 1 };

  struct Request {
    uint32_t version = 0;
    uint32_t downlinkKbps = 0;
    uint32_t downlinkDurationMs = 0;
    std::string ticket;
    uint32_t uplinkValue = 0;
    uint64_t sendTimeMs = 0;
  };

  struct Silence {
    bool pongs = false;
    bool responses = false;
    bool downlinkData = false;
    bool stats = false;
  };

  LastmileServer() = default;
  ~LastmileServer();
  LastmileServer(const LastmileServer&) = delete;
  LastmileServer& operator=(const LastmileServer&) = delete;

  // Binds to `ipv4` (a dotted quad of this host), any free port.
  bool start(const std::string& ipv4 = "127.0.0.1");
  void stop();
  uint16_t port() const { return port_; }

  // Scripting (any thread).
  void setCode(Kind kind, uint32_t code, std::map<uint8_t, uint32_t> details = {});
  void setSilence(const Silence& silence);
  void setVersionOffset(uint32_t offset);
  void setReplyDelay(std::chrono::milliseconds delay);

  std::vector<Request> requests() const;
  int pings() const;
  int uplinkDatagrams() const;
  // Datagrams that did not read as a probe message of their uri.
  int malformed() const;
  // Waits up to `limit` until `done` holds; `done` runs unlocked.
  bool waitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

 private:
  using Clock = std::chrono::steady_clock;
  struct Outgoing {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
  };
  void loop();
  void handle(const uint8_t* data, size_t size, Clock::time_point now);
  void queue(std::vector<uint8_t> bytes, Clock::time_point now);
  void serveDownlink(Clock::time_point now);
  void serveStats(Clock::time_point now);
  void flush(Clock::time_point now);
  int pollTimeoutMs(Clock::time_point now) const;

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  // Where the client's datagrams come from; the replies go there.
  std::vector<uint8_t> peer_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the members from here to the end.
  std::map<int, uint32_t> codes_;
  std::map<uint8_t, uint32_t> details_;
  Silence silence_;
  uint32_t version_offset_ = 0;
  std::chrono::milliseconds delay_{0};
  std::vector<Request> requests_;
  int pings_ = 0;
  int uplink_datagrams_ = 0;
  int malformed_ = 0;
  std::deque<Outgoing> outgoing_;
  // The downlink test being served.
  bool downlink_on_ = false;
  uint32_t downlink_version_ = 0;
  uint32_t downlink_kbps_ = 0;
  Clock::time_point downlink_end_;
  Clock::time_point downlink_next_;
  uint32_t downlink_seq_ = 0;
  // The uplink test being measured.
  bool uplink_on_ = false;
  uint32_t uplink_version_ = 0;
  Clock::time_point uplink_window_start_;
  Clock::time_point uplink_last_data_;
  uint64_t uplink_window_bytes_ = 0;
  uint32_t uplink_window_datagrams_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_LASTMILE_SERVER_LASTMILE_SERVER_H_
