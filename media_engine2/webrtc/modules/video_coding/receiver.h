#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RECEIVER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RECEIVER_H_

// The video receiver's hold on the jitter buffer: NACK, error-mode, RTT and
// statistics settings pass through, and the render wait event wakes a
// blocked decoding thread at shutdown.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/jitter_buffer.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class VCMTiming;

// Owned by the video receiver.
// Thread: any configures it; `mutex_` is taken around the NACK mode.
class VCMReceiver {
 public:
  VCMReceiver(VCMTiming* timing, Clock* clock);
  ~VCMReceiver();
  VCMReceiver(const VCMReceiver&) = delete;
  VCMReceiver& operator=(const VCMReceiver&) = delete;

  void Reset();
  void UpdateRtt(int64_t rtt_ms);
  void TriggerDecoderShutdown();
  void SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms,
                   int64_t high_rtt_nack_threshold_ms);
  VCMNackMode NackMode() const;
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                       int max_incomplete_time_ms);
  std::vector<uint16_t> NackList(bool* request_key_frame);
  void SetDecodeErrorMode(VCMDecodeErrorMode mode);
  void RegisterStatsCallback(ReceiveStatisticsCallback* callback);
  // Blocks up to `max_wait_ms` for shutdown; true when woken.
  bool WaitForShutdown(int max_wait_ms);
  const VCMJitterBuffer& jitter_buffer() const { return jitter_buffer_; }
  VCMJitterBuffer& jitter_buffer_for_testing() { return jitter_buffer_; }
  VCMTiming* timing() const { return timing_; }

 private:
  mutable rtc::Mutex mutex_;
  VCMTiming* const timing_;
  std::unique_ptr<rtc::Event> render_wait_event_;
  std::unique_ptr<rtc::Event> jitter_buffer_event_;
  VCMJitterBuffer jitter_buffer_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RECEIVER_H_
