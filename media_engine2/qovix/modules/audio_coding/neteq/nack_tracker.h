#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NACK_TRACKER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NACK_TRACKER_H_

// The list of audio packets missing from the received stream, each with the
// time left before it would have to be played; GetNackList returns those
// that could still arrive within a round trip. A gap counts as missing once
// the stream is more than nack_threshold_packets past it (late before that).
// Used under the jitter buffer's lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace webrtc {

class NackTracker {
 public:
  static constexpr size_t kNackListSizeLimit = 500;

  static NackTracker* Create(int nack_threshold_packets);
  NackTracker(const NackTracker&) = delete;
  NackTracker& operator=(const NackTracker&) = delete;
  ~NackTracker();

  // False (nothing changes) for 0 or more than 500.
  bool SetMaxNackListSize(size_t max_nack_list_size);
  void UpdateSampleRate(int sample_rate_hz);
  void UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp);
  void UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp);
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const;
  void Reset();

 private:
  struct NackElement {
    int64_t time_to_play_ms;
    uint32_t estimated_timestamp;
    bool is_missing;
  };
  // Wrap-aware sequence-number order.
  struct NackListCompare {
    bool operator()(uint16_t a, uint16_t b) const;
  };
  using NackList = std::map<uint16_t, NackElement, NackListCompare>;

  explicit NackTracker(int nack_threshold_packets);
  void UpdateList(uint16_t sequence_number_current_received_rtp);
  void ChangeFromLateToMissing(uint16_t sequence_number_current_received_rtp);
  void AddToList(uint16_t sequence_number_current_received_rtp);
  void UpdateEstimatedPlayoutTimeBy10ms();
  uint32_t EstimateTimestamp(uint16_t sequence_number);
  int64_t TimeToPlay(uint32_t timestamp) const;
  void LimitNackListSize();

  const int nack_threshold_packets_;
  uint16_t sequence_num_last_received_rtp_ = 0;
  uint32_t timestamp_last_received_rtp_ = 0;
  bool any_rtp_received_ = false;
  uint16_t sequence_num_last_decoded_rtp_ = 0;
  uint32_t timestamp_last_decoded_rtp_ = 0;
  bool any_rtp_decoded_ = false;
  int sample_rate_khz_ = 48;
  int samples_per_packet_ = 960;
  NackList nack_list_;
  size_t max_nack_list_size_ = kNackListSizeLimit;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NACK_TRACKER_H_
