#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_TEST_CONTROLLER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_TEST_CONTROLLER_H_

// One last-mile probe for a connection: ping-pong (round trip, jitter,
// round-trip loss), the downlink loss test, then, when asked for, the uplink
// and downlink bandwidth tests rising through seven transmit options. It
// reports a quality grade once the round trip is measured and a result when
// the probe ends (state 1 every stage ended normally, 2 a bandwidth stage
// got no reply or was refused for now, 3 the probe failed).
//
//   LastmileProbeHost host;
//   host.transport = ...;                       // clock, server request, links
//   host.onQuality = [](int grade) {...};
//   host.onResult = [](const LastmileReport& r) {...};
//   LastmileTestController probe(std::move(host), config);
//   access_point.onAnswer = [&](const ApEvent& e) { probe.transport().onApAnswer(e); };
//
// Every time-out is the evaluation timer firing while a stage still waits
// for its first reply. The two outputs may destroy the controller: nothing
// is touched after them.
//
// Thread: the worker of its host (the major worker); no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sek_sdk_private/src/call_engine/lastmile/lastmile_clock.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_measurements.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_probe_transport.h"
#include "sek_sdk_private/src/call_engine/lastmile_probe_interface.h"

namespace qovix {
namespace rtc {

// What a probe reports when it ends (the application's result record).
struct LastmileReport {
  struct OneWay {
    uint32_t packetLossRate = 0;      // percent
    uint32_t jitter = 0;              // ms
    uint32_t availableBandwidth = 0;  // bps
  };
  int32_t state = 0;
  OneWay uplink;
  OneWay downlink;
  uint32_t rtt = 0;  // ms
};

struct LastmileProbeHost {
  LastmileTransportHost transport;
  // The call's network type; -1 and 0 mean no network. Empty: a network.
  std::function<int32_t()> networkType;
  std::function<void(int grade)> onQuality;
  std::function<void(const LastmileReport& report)> onResult;
};

class LastmileTestController : public ILastmileProbe, public ILastmileDetectionObserver {
 public:
  enum Phase : int {
    kDetectNone = 0,
    kDetectPingPong = 1,
    kDetectUplinkBwe = 2,
    kDetectDownlinkBwe = 3
  };
  static constexpr int kLastRampupPhase = 6;
  static constexpr uint32_t kMaxBps = 5000000;

  // Starts at once unless `start_now` is false (a cloud proxy still
  // coming up); start() then begins it, once.
  LastmileTestController(LastmileProbeHost host, const LastmileProbeConfig& config,
                         bool start_now = true);
  ~LastmileTestController() override;
  LastmileTestController(const LastmileTestController&) = delete;
  LastmileTestController& operator=(const LastmileTestController&) = delete;

  void start();
  // An IP-layer change ends the probe with state 3.
  void onNetworkChanged(bool ip_layer_changed);

  LastmileProbeTransport& transport() { return transport_; }
  int phase() const { return phase_; }
  int rampupPhase() const { return rampup_phase_; }
  uint16_t keepLimit() const { return keep_limit_; }
  uint16_t pingIntervalMs() const { return ping_interval_ms_; }
  const LastmileMeasurements& measurements() const { return measurements_; }
  // The send rate of a ramp-up phase, bps (5,000,000 outside the table).
  static uint32_t detectBps(int rampup_phase);

  // ILastmileDetectionObserver
  void onDetectionReady() override;
  void onDetectionResponse(int mode, int result, const LastmileMap* details) override;
  void onDetectionData(uint32_t seq, uint16_t length) override;
  void onDetectionStat(uint32_t value, uint32_t stat0, uint32_t stat1, uint32_t stat2) override;
  void onDetectionPong(uint32_t seq, uint64_t echo_ms, uint64_t server_ms,
                       uint16_t length) override;

 private:
  struct TxOption {
    uint32_t intervalMs;
    uint32_t packetBytes;
  };
  void armTimer(uint64_t ms);
  void evaluateBwe();
  void evaluatePingPongPhase();
  void evaluateDownlinkBwePhase();
  int startUplinkBwe();
  int startDownlinkBwe(uint32_t duration_ms);
  void downlinkStep();
  int checkUplinkBweFinished();
  int checkDownlinkBweFinished();
  // False when the application's callback destroyed the controller.
  bool reportQuality();
  void endWithFailure();
  void endWith(int state);
  void reportResult();

  LastmileProbeHost host_;
  LastmileClock clock_;
  bool probe_uplink_;
  bool probe_downlink_;
  uint32_t expected_uplink_bps_;
  uint32_t expected_downlink_bps_;
  LastmileProbeTransport transport_;
  LastmileTimer timer_;
  LastmileMeasurements measurements_;
  std::vector<uint32_t> uplink_recv_bps_;
  std::vector<TxOption> tx_options_;
  uint32_t uplink_bwe_ = 0;
  uint32_t downlink_bwe_ = 0;
  int phase_ = kDetectNone;
  bool waiting_reply_ = false;
  int rampup_phase_ = -1;
  uint32_t pre_uplink_recv_bps_ = 0;
  uint32_t pre_uplink_send_bps_ = 0;
  uint32_t pre_downlink_recv_bps_ = 0;
  uint32_t pre_downlink_send_bps_ = 0;
  uint16_t keep_count_ = 0;
  uint16_t tick_count_ = 0;
  int result_state_ = 0;
  uint16_t ping_interval_ms_ = 0;
  uint16_t keep_limit_ = 1;
  bool started_ = false;
  // Dropped first thing in the destructor: callers of the outputs check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_TEST_CONTROLLER_H_
