#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_BANDWIDTH_CORE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_BANDWIDTH_CORE_H_

// The rate algorithm of the system's own network controller. It works in
// kbps and milliseconds; its inputs are the rate limits, the send time of
// every packet and the receiver's back-channel messages:
//
//   0xAA 0xAA | type (bits 0-6) | payload length (LE16) | payload
//   type 4, bandwidth report: receive rate (BE16, kbps), then items whose
//     first byte >> 1 is the subtype: 5 loss (BE16 / 32768), 6 three bytes,
//     7 two BE32 values (delay = 0x80000000 - second), 13 role, 15 BE16.
//   type 8, packet map: n, first transport sequence number (BE32), n
//     arrived/lost bits (MSB first), then a redundancy field whose set bits
//     mark packets before the map that the receiver restored.
//
// From the map it takes round-trip samples; it keeps one internal rate and
// publishes 90 % of it. The rate falls when the round-trip time or the
// reported delay rises or loss is high, rises slowly on a quiet path, and
// after a fall stays under the level it fell from for a while (the hold).
// Every read of the message is bounded by the smaller of its length field
// and the bytes present. Runs on the send-side controller's task queue; no
// locks.

#include <cstddef>
#include <cstdint>
#include <string>

namespace webrtc {

struct BandwidthState {
  static constexpr int kMapSize = 1024;
  static constexpr int kRttRingSize = 16;

  // Packet map.
  uint32_t base_frn = 0;
  uint32_t last_frn = 0;
  int32_t map[kMapSize] = {};
  int map_count = 0;
  bool map_seen = false;
  // Round-trip samples.
  int32_t rtt_sum = 0;
  int32_t rtt_avg = 0;
  int32_t rtt_avg_prev = -1;
  int32_t rtt_latest = 0;
  int32_t rtt_max = 0;
  int32_t rtt_base = 0;
  int32_t rtt_base2 = 0;
  uint32_t rate = 0;  // kbps, kept over a reset
  int32_t rtt_min = 0;
  int32_t rtt_max2 = 0;
  int32_t phase_receive_rate = 0;
  int32_t initial_rate = 0;
  int32_t rtt_min_avg = 0;
  int32_t rate_prev = 0;      // kept over a reset
  int32_t out_rate_prev = 0;  // kept over a reset
  int32_t phase = 1;
  int32_t rtt_ring[kRttRingSize] = {};
  int rtt_count = 0;
  int rtt_index = 0;
  int32_t rtt_jitter = 0;
  bool update_due = false;
  int32_t receive_rate = 0;
  int32_t out_rate = -1;  // kept over a reset
  double loss = 0;
  double loss_avg = 0;
  double loss_max = 0;
  int32_t delay = 0;
  int32_t delay_min = 0;
  bool ramp_active = false;
  double ramp_rate = 200.0;
  uint32_t hold_level = 20000;
  int64_t hold_start_ms = -1;
  int64_t hold_end_ms = -1;
  int32_t hold_count = 0;
  uint32_t hold_cap = 0;
  int32_t change_count = 0;
  int32_t stable_count = 0;
  int32_t high_delay_count = 0;
  int32_t below_min_count = 0;
  uint32_t rr_sum = 0;
  uint32_t rr_count = 0;
  bool new_rtt = false;
  bool rr_cut = false;
  int64_t last_update_ms = -1;
  int64_t last_decrease_ms = 0;  // kept over a reset
  int64_t quiet_since_ms = 0;    // kept over a reset
};

class BandwidthCore {
 public:
  struct Estimate {
    bool changed = false;
    int64_t rate_bps = 0;
    uint8_t loss = 0;  // 1/255
    int64_t rtt_ms = 0;
  };

  BandwidthCore();
  BandwidthCore(const BandwidthCore&) = delete;
  BandwidthCore& operator=(const BandwidthCore&) = delete;

  // Rates in bps; a maximum of -1 means none, a start rate counts only above
  // 1 kbps.
  void SetConstraints(int64_t min_bps, int64_t max_bps, int64_t start_bps);
  void OnPacketSent(uint32_t sequence_number, int64_t send_ms);
  // Reads one back-channel message; false when it is refused.
  bool SetBackChannelMsg(const std::string& message, int64_t now_ms);
  // Runs a rate update when one is due.
  void Process(int64_t now_ms);
  Estimate GetEstimate();

  const BandwidthState& state() const { return state_; }
  int32_t estimate_kbps() const { return estimate_kbps_; }
  int32_t max_kbps() const { return max_kbps_; }
  int32_t min_kbps() const { return min_kbps_; }
  int32_t start_kbps() const { return start_kbps_; }

 private:
  void ProcBWFeedbackSubType(const uint8_t* items, size_t length);
  // False when the map was ignored.
  bool MergePacketMap(const uint8_t* payload, size_t length, int64_t now_ms);
  void BcmFecDecode(const uint8_t* payload, size_t length, uint32_t start_frn, int n);
  void RttSample(uint32_t sequence_number, int64_t now_ms);
  bool ShouldUpdate(int64_t now_ms);
  void RateUpdate(int min_adj, int max_adj, int64_t now_ms);
  void Rebase(bool end_hold, int64_t now_ms);
  void EndHold(int64_t now_ms);
  void ResetState();
  int32_t RingMean() const;

  int32_t max_kbps_ = 0;
  int32_t min_kbps_ = -1;
  int32_t start_kbps_ = -1;
  int32_t estimate_kbps_ = 0;
  int32_t last_reported_kbps_ = 0;
  int64_t last_reported_rtt_ms_ = 0;
  double last_reported_loss_ = 0;
  int64_t last_sent_seq_ = -1;  // the low 32 bits of the sequence number
  int64_t send_times_[256] = {};
  // The packet whose time each slot holds: a map may name a packet whose
  // send has not been noted yet, or one whose slot a packet 256 on took.
  uint32_t send_seqs_[256] = {};
  int32_t rr_cap_kbps_ = -1;
  BandwidthState state_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_BANDWIDTH_CORE_H_
