#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_MEASUREMENTS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_MEASUREMENTS_H_

// The samples a last-mile test collects and the figures made of them:
// round-trip time, uplink and downlink jitter, the loss of the round trip
// and of each direction, downlink receive rates and the quality grade
// (0 not measured, 1 best to 5 worst, 6 no network). Sample lists are
// capped, so a server sending more than asked cannot grow them without end.
//
//   LastmileMeasurements m;
//   m.addPong(echo, server, now);    // for each pong
//   m.calculateRtt();
//   m.calculateJitter();
//   m.calculateDuallinkLoss(pings_sent, interval_ms);
//
// Thread: the major worker (the test controller's).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qovix {
namespace rtc {

class LastmileMeasurements {
 public:
  static constexpr size_t kMaxPongs = 4096;
  static constexpr size_t kMaxDownlinkSeqs = 65536;
  static constexpr size_t kMaxBpsSamples = 1024;

  struct Pong {
    uint64_t echoTimeMs = 0;
    uint64_t serverTimeMs = 0;
    uint64_t receiveMs = 0;
  };

  // Inputs; false when the list is full (the sample is dropped).
  bool addPong(uint64_t echo_ms, uint64_t server_ms, uint64_t receive_ms);
  bool addDownlinkSeq(uint32_t seq);
  // A downlink data message of `padding_bytes` at `now_ms`; the first one
  // of a window starts it.
  void addDownlinkData(uint32_t padding_bytes, uint64_t now_ms);
  // Whether a downlink window has started and not yet been measured.
  bool downlinkWindowOpen() const { return window_open_; }
  size_t downlinkSeqCount() const { return downlink_seqs_.size(); }
  // Empties the pongs, downlink seqs and receive-rate samples (a probe that
  // starts over); the results stay.
  void clearSamples();
  // Hands over the receive-rate samples gathered since the last call.
  std::vector<uint32_t> takeClientRecvBps();
  // A test that got no answer counts its round trip as lost.
  void setDuallinkLossrate(uint16_t rate) { duallink_lossrate_ = rate; }

  void calculateRtt();
  void calculateJitter();
  void calculateDuallinkLoss(uint32_t pings_sent, uint32_t ping_interval_ms);
  void calcAndUpdateDownlinkLossrate();
  void calcAndUpdateUplinkLossrate();
  // The 100 ms tick of the downlink bandwidth test.
  void calculateDownlinkBps(uint64_t now_ms);
  // `network_type` of the call context; `waiting`: no reply yet to the
  // current stage.
  int qualityGrade(int32_t network_type, bool waiting) const;

  uint16_t rtt() const { return rtt_; }
  uint16_t uplinkJitter() const { return uplink_jitter_; }
  uint16_t downlinkJitter() const { return downlink_jitter_; }
  uint16_t duallinkLossrate() const { return duallink_lossrate_; }
  uint16_t downlinkLossrate() const { return downlink_lossrate_; }
  uint16_t uplinkLossrate() const { return uplink_lossrate_; }
  const std::vector<uint32_t>& clientRecvBps() const { return client_recv_bps_; }
  const std::vector<Pong>& pongs() const { return pongs_; }
  // Tests set results directly to check the figures made of them.
  void setLossForTest(uint16_t duallink, uint16_t downlink, uint16_t uplink_jitter) {
    duallink_lossrate_ = duallink;
    downlink_lossrate_ = downlink;
    uplink_jitter_ = uplink_jitter;
  }

 private:
  std::vector<Pong> pongs_;
  std::vector<uint32_t> downlink_seqs_;
  uint32_t downlink_bytes_ = 0;
  uint32_t downlink_packets_ = 0;
  uint64_t downlink_start_ = 0;
  bool window_open_ = false;

  uint16_t rtt_ = 0;
  uint16_t uplink_jitter_ = 0;
  uint16_t downlink_jitter_ = 0;
  uint16_t duallink_lossrate_ = 0;
  uint16_t downlink_lossrate_ = 0;
  uint16_t uplink_lossrate_ = 0;
  std::vector<uint32_t> client_recv_bps_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_MEASUREMENTS_H_
