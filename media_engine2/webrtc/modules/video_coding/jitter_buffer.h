#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_H_

// The receive side's NACK configuration and its NACK-list answers. Frames
// travel through the frame buffer, never through here, so nothing is ever
// missing: the list is always empty and no receive histograms are reported.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class ReceiveStatisticsCallback;

enum VCMNackMode { kNack = 0, kNoNack = 1 };
enum VCMDecodeErrorMode { kNoErrors = 0, kWithErrors = 2 };

// Configured from any thread and asked on the receiver's process thread;
// `mutex_` guards every member below it.
class VCMJitterBuffer {
 public:
  static constexpr int64_t kDefaultRttMs = 200;

  // `event` is set when the buffer stops; not owned.
  VCMJitterBuffer(Clock* clock, rtc::Event* event);
  ~VCMJitterBuffer();
  VCMJitterBuffer(const VCMJitterBuffer&) = delete;
  VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

  void Start();
  void Stop();
  bool Running() const;
  void Flush();

  void SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms,
                   int64_t high_rtt_nack_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                       int max_incomplete_time_ms);
  VCMNackMode nack_mode() const;
  void UpdateRtt(int64_t rtt_ms);
  int64_t rtt_ms() const;
  // Whether a lost packet is worth waiting for (NACK on, RTT below the high
  // threshold).
  bool WaitForRetransmissions() const;
  void SetDecodeErrorMode(VCMDecodeErrorMode error_mode);
  VCMDecodeErrorMode decode_error_mode() const;
  void RegisterStatsCallback(ReceiveStatisticsCallback* callback);
  std::vector<uint16_t> GetNackList(bool* request_key_frame);

  size_t max_nack_list_size() const;
  int max_packet_age_to_nack() const;
  int max_incomplete_time_ms() const;

 private:
  bool WaitForRetransmissionsLocked() const;

  rtc::Event* const frame_event_;
  mutable rtc::Mutex mutex_;
  bool running_ = false;
  ReceiveStatisticsCallback* stats_callback_ = nullptr;
  VCMJitterEstimator jitter_estimate_;
  int64_t rtt_ms_ = kDefaultRttMs;
  VCMNackMode nack_mode_ = kNoNack;
  int64_t low_rtt_nack_threshold_ms_ = -1;
  int64_t high_rtt_nack_threshold_ms_ = -1;
  size_t max_nack_list_size_ = 0;
  int max_packet_age_to_nack_ = 0;
  int max_incomplete_time_ms_ = 0;
  VCMDecodeErrorMode decode_error_mode_ = kNoErrors;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_H_
