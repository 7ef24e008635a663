#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NETEQ_STATISTICS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NETEQ_STATISTICS_H_

// Records the jitter buffer reports: per-interval network statistics and
// lifetime statistics (the RTCP record is RtcpStatistics of the RTP module).

#include <cstdint>

namespace webrtc {

struct NetEqNetworkStatistics {
  uint16_t current_buffer_size_ms = 0;    // peak since the last request
  uint16_t preferred_buffer_size_ms = 0;  // target delay
  uint16_t jitter_peaks_found = 0;        // 1 when peaks are seen
  uint16_t packet_loss_rate = 0;          // Q14
  uint16_t expand_rate = 0;               // Q14
  uint32_t expanded_speech_samples = 0;
  uint32_t expanded_noise_samples = 0;
  uint32_t samples_since_report = 0;
  uint16_t speech_expand_rate = 0;        // Q14
  uint16_t preemptive_rate = 0;           // Q14
  uint16_t accelerate_rate = 0;           // Q14
  uint16_t secondary_decoded_rate = 0;    // Q14
  uint16_t secondary_discarded_rate = 0;  // Q14
  int32_t clockdrift_ppm = 0;
  uint32_t added_zero_samples = 0;
  uint16_t first_decoded_sequence_number = 0xFFFF;  // 0xFFFF: none decoded
  uint16_t last_decoded_sequence_number = 0;
  int32_t mean_waiting_time_ms = -1;  // -1: no waiting time stored
  int32_t median_waiting_time_ms = -1;
  int32_t min_waiting_time_ms = -1;
  int32_t max_waiting_time_ms = -1;
};

struct NetEqLifetimeStatistics {
  uint64_t total_samples_received = 0;
  uint64_t concealed_samples = 0;
  uint64_t concealment_events = 0;
  uint64_t jitter_buffer_delay_ms = 0;  // sum of samples x waiting time
  uint64_t voice_concealed_samples = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NETEQ_STATISTICS_H_
