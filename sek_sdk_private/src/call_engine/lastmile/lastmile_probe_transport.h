#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_PROBE_TRANSPORT_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_PROBE_TRANSPORT_H_

// The network half of the last-mile probe: asks the access point for a
// probe server, opens a link to it, runs the test traffic its observer (the
// test controller) orders -- pings, uplink data, downlink data -- resends
// test requests until the server reacts, and hands on what the server sends
// once it fits the latest request and the current test.
//
//   LastmileProbeTransport transport(host, &controller);
//   ap_client.eventSignal.connect(..., [&](const ApEvent& e) { transport.onApAnswer(e); });
//   transport.prepare();                 // -> onDetectionReady when linked
//   transport.startPingPong(20, 400);    // -> onDetectionPong ...
//
// Received messages are read with bounded readers; a short or malformed one
// is dropped. The ticket the access point gave is sent back but never logged.
//
// Thread: the worker of its host (the major worker); timers, link callbacks
// and access-point answers all arrive there. No locks.

#include <cstdint>
#include <functional>
#include <string>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_clock.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_messages.h"
#include "sek_sdk_private/src/call_types/ap_event.h"

namespace qovix {
namespace rtc {

// What the transport reports to. `mode` is the test the report belongs to
// (0 ping-pong, 1 uplink, 2 downlink); `result` 0 accepted, 1 refused,
// 2 refused for now, 3 refused with details, 4 unknown answer.
class ILastmileDetectionObserver {
 public:
  virtual ~ILastmileDetectionObserver() = default;
  virtual void onDetectionReady() = 0;
  virtual void onDetectionResponse(int mode, int result, const LastmileMap* details) = 0;
  virtual void onDetectionData(uint32_t seq, uint16_t length) = 0;
  virtual void onDetectionStat(uint32_t value, uint32_t stat0, uint32_t stat1, uint32_t stat2) = 0;
  virtual void onDetectionPong(uint32_t seq, uint64_t echo_ms, uint64_t server_ms,
                               uint16_t length) = 0;
};

// What the transport needs of the process; every entry may be empty (the
// transport then goes without it).
struct LastmileTransportHost {
  LastmileClock clock;
  // Asks the access point for probe servers under `key`; the answer comes
  // back through onApAnswer.
  std::function<void(const std::string& key)> requestServer;
  // A datagram link whose callbacks go to `listener`, or null.
  std::function<commons::ILink*(commons::ILinkListener* listener)> makeLink;
  // Whether the device's network is judged IPv6-only.
  std::function<bool()> ipv6Only;
  // 32 upper-case hex digits naming this probe to the access point; empty:
  // made from random bytes.
  std::string key;
};

class LastmileProbeTransport : public commons::ILinkListener {
 public:
  enum State : int {
    kNotReady = 0,
    kReady = 1,
    kPingPong = 2,
    kUplinkDetecting = 3,
    kDownlinkDetecting = 4,
  };
  static constexpr uint64_t kResendTickMs = 100;

  LastmileProbeTransport(LastmileTransportHost host, ILastmileDetectionObserver* observer);
  ~LastmileProbeTransport() override;
  LastmileProbeTransport(const LastmileProbeTransport&) = delete;
  LastmileProbeTransport& operator=(const LastmileProbeTransport&) = delete;

  // Drops timers and link, starts over in NotReady and asks for a server.
  void prepare();
  // -2 for an interval below 2 ms or more than 1400 padding bytes, -3
  // without a server; 0 when the first ping went out.
  int startPingPong(uint32_t interval_ms, uint16_t packet_bytes);
  // -2 for an uplink value or interval below 2 or more than 1400 padding
  // bytes, -3 without a server; 0 when the request went out.
  int startUplinkDetection(uint32_t uplink_value, uint32_t interval_ms, uint16_t packet_bytes);
  // -3 without a server; 0 when the request went out.
  int startDownlinkDetection(uint32_t kbps, uint32_t duration_ms);
  // Cancels the timers; back to Ready unless NotReady. The link stays.
  void stop();

  // An access-point answer (or time-out) of any kind.
  void onApAnswer(const ApEvent& event);

  int state() const { return state_; }
  uint32_t pingsSent() const { return pings_sent_; }
  uint32_t version() const { return version_; }
  const std::string& key() const { return key_; }
  const commons::SocketAddress& serverAddress() const { return server_address_; }
  bool resending() const { return resend_timer_ != nullptr; }
  // "NotReady", "Ready", "PingPong", "Uplink Detecting", "Downlink Detecting".
  static const char* stateName(int state);

  // commons::ILinkListener
  void onLinkConnected(commons::ILink* link, bool connected) override;
  void onLinkError(commons::ILink* link, int reason) override;
  void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                    uint16_t uri) override;

 private:
  void cancelTimers();
  int sendRequest(uint32_t kbps, uint32_t duration_ms, uint32_t uplink_value);
  // Whether the link can send now; reconnects it when it cannot.
  bool linkReady();
  void send(const commons::PackableMessage& message);
  void sendPing();
  void startUplinkData();
  void sendUplinkData();
  void onResendTick();
  void onResponse(const DetectionResponse& message);
  void onData(const DetectionData& message);
  void onStat(const DetectionStat& message);
  void onPong(const DetectionPong& message);

  LastmileTransportHost host_;
  ILastmileDetectionObserver* observer_;
  commons::LinkPtr link_;
  LastmileTimer send_timer_;
  LastmileTimer resend_timer_;
  int state_ = kNotReady;
  commons::SocketAddress server_address_;
  std::string ticket_;
  std::string key_;
  uint32_t seq_ = 0;
  uint32_t version_ = 0;
  uint32_t uplink_interval_ms_ = 0;
  uint16_t uplink_packet_bytes_ = 0;
  uint16_t ping_packet_bytes_ = 0;
  uint32_t pings_sent_ = 0;
  DetectionRequest request_;
  uint64_t request_first_sent_ms_ = 0;
  uint64_t request_due_ms_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_PROBE_TRANSPORT_H_
