#ifndef SEK_SDK_SRC_UTILS_NET_PING_PINGER_H_
#define SEK_SDK_SRC_UTILS_NET_PING_PINGER_H_

// Round-trip times to IPv4 addresses with ICMP echo requests on a worker's
// NetworkEngine. Each target has its own cycle: one echo in flight, a reply
// time-out, then the next echo after the pinger's interval; every reply or
// time-out is reported to the observer as (address, timed out, ms).
//
//   auto pinger = createPinger(engine, [](const std::string& address, bool timed_out, int ms)
//   {...},
//                              2000);
//   pinger->addTarget("10.1.2.3", 2000);
//
// An unprivileged ICMP datagram ("ping") socket is preferred; when the system
// refuses it (ping_group_range) a raw ICMP socket is used instead, with a
// kernel filter that keeps the host's other ICMP messages from waking the
// engine (attachIcmpEchoFilter).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/net/net_result.h"

struct event;

namespace qovix {
namespace commons {

class IoTimer;
class NetworkEngine;
class Pinger;

// Makes a pinger and opens its socket (check hasSocket()).
std::unique_ptr<Pinger> createPinger(NetworkEngine* engine,
                                     std::function<void(const std::string&, bool, int)> observer,
                                     int interval_ms);

// Thread: its engine's thread: every call, timer and the observer.
class Pinger {
 public:
  using Observer = std::function<void(const std::string& address, bool timed_out, int ms)>;

  static constexpr int kEchoLength = 20;
  static constexpr int kDefaultReplyTimeoutMs = 5000;

  Pinger(NetworkEngine* engine, Observer observer, int interval_ms);
  ~Pinger();
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  // A network result (net_result.h): kNetOk; kNetInvalidArgument for a text
  // that is not an address; kNetNoDevice without a socket. Adding
  // an address already present changes nothing. `timer_interval` is only the
  // nominal interval of the timers made; echoes follow the pinger's interval.
  int addTarget(const std::string& address, int timer_interval);
  // Always kNetOk.
  int removeAllTargets();

  // Whether a socket could be opened, and which kind.
  bool hasSocket() const { return fd_ >= 0; }
  bool usesDatagramSocket() const { return datagram_socket_; }
  // The reply time-out, 5000 ms unless changed.
  void setReplyTimeoutMs(int ms) { reply_timeout_ms_ = ms; }

 private:
  friend std::unique_ptr<Pinger> createPinger(NetworkEngine* engine, Observer observer,
                                              int interval_ms);
  struct Target;

  // kNetOk, or kNetIoError when no usable ICMP socket could be set up.
  int openSocket();
  void closeSocket();
  void sendEcho(Target* target);
  void onReplyTimeout(Target* target);
  void onReadable();
  static void readCallback(int fd, short what, void* arg);

  NetworkEngine* engine_;
  Observer observer_;
  event* read_event_ = nullptr;
  int reply_timeout_ms_ = kDefaultReplyTimeoutMs;
  int interval_ms_;
  uint16_t identifier_ = 0;
  std::vector<std::unique_ptr<Target>> targets_;
  bool datagram_socket_ = false;
  int fd_ = -1;
  std::vector<uint8_t> receive_buffer_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PING_PINGER_H_
