#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_MAJOR_STREAM_BANDWIDTH_GUARD_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_MAJOR_STREAM_BANDWIDTH_GUARD_H_

// Caps the major video stream's send rate to what its receivers report they
// can take. Every bitrate update from the allocator passes through it, and
// the per-source bandwidth feedback of the system's feedback channel (parsed
// by the call) updates a smoothed target and loss per feedback source. The
// answer is the allocator's rate capped by the highest target among the
// sources that count, never below 100 kbps, with the loss smoothed so that
// it falls faster than it rises.
//
// Thread: the send stream's worker queue only; no lock of its own.

#include <cstddef>
#include <cstdint>
#include <map>

namespace webrtc {

class Clock;

// One report of a feedback source, as the call reads it from the feedback
// channel. The sample fields are the receiver's own measurements; only how
// they combine matters here.
struct BandwidthFeedbackRecord {
  uint16_t count = 0;          // the record counts only when non-zero
  float loss_fraction = 0.0f;  // 0-1
  uint16_t total = 0;
  uint16_t c_sample = 0;
  uint16_t peak = 0;
  uint16_t delay_sample_ms = 0;
  uint16_t duration = 0;  // the record counts only when non-zero
  uint16_t a_sample = 0;
  uint16_t b_sample = 0;
  uint8_t state1 = 0;  // 0: none
  uint8_t state2 = 0;

  // The record as the call carries it: 32 bytes in the host's byte order,
  // the fields in the order above, each at its natural alignment (count at
  // 0, loss fraction at 4, total 8, C 10, peak 12, delay 14, duration 16,
  // A 18, B 20, state 1 at 22, state 2 at 23); the last 8 bytes are zero.
  static constexpr size_t kBytes = 32;
  static BandwidthFeedbackRecord FromBytes(const uint8_t bytes[kBytes]);
  void ToBytes(uint8_t out[kBytes]) const;
};

class MajorStreamBandwidthGuard {
 public:
  struct Result {
    uint32_t bitrate_bps = 0;
    uint8_t fraction_lost = 0;
    int64_t rtt_ms = 0;  // always 0
  };

  static constexpr uint32_t kMinBitrateBps = 100000;
  static constexpr int64_t kSourceTimeoutMs = 4000;

  explicit MajorStreamBandwidthGuard(Clock* clock);
  ~MajorStreamBandwidthGuard();

  Result OnAllocatorBitrate(uint32_t bitrate_bps, uint8_t fraction_lost, int64_t rtt_ms,
                            int64_t probing_interval_ms);
  Result OnSourceFeedback(uint32_t source_id, const BandwidthFeedbackRecord& record);

  // The encoder's minimum bitrate; the floor of every source's target.
  void set_min_bitrate_bps(uint32_t bps) { min_bitrate_bps_ = bps; }
  uint8_t smoothed_loss() const { return smoothed_loss_; }
  size_t source_count() const { return sources_.size(); }

  // Falls faster than it rises: 3/8 of a lower value, 1/8 of a higher one.
  static uint8_t SmoothLoss(uint8_t new_loss, uint8_t old_loss);

 private:
  struct Source {
    uint8_t loss = 0;
    int target_kbps = 0;
    int smoothed_a = 0;
    int smoothed_b = 0;
    int smoothed_c = 0;
    int state1 = 0;
    int state2 = 0;
    float smoothed_delay_ms = 0.0f;
    int64_t last_update_ms = 0;
  };

  void Prune(int64_t now_ms);
  Result Answer() const;

  Clock* const clock_;
  bool has_bitrate_ = false;
  uint32_t last_allocator_bitrate_bps_ = 0;
  uint8_t smoothed_loss_ = 0;
  int64_t last_loss_update_ms_ = 0;
  std::map<uint32_t, Source> sources_;
  uint32_t min_bitrate_bps_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_MAJOR_STREAM_BANDWIDTH_GUARD_H_
