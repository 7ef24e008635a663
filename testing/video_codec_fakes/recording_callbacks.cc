#include "testing/video_codec_fakes/recording_callbacks.h"

namespace qovix {
namespace testing {

void RecordingReceiveStatistics::OnRatesUpdated(uint32_t bitrate_bps, uint32_t framerate) {
  {
    rtc::ScopedMutexLock lock(&mutex_);
    rates_.emplace_back(bitrate_bps, framerate);
  }
  rates_event_.Set();
}

void RecordingReceiveStatistics::OnFrameComplete(bool is_keyframe, size_t,
                                                 webrtc::VideoContentType) {
  rtc::ScopedMutexLock lock(&mutex_);
  ++complete_frames_;
  if (is_keyframe) ++key_frames_;
}

void RecordingReceiveStatistics::OnDiscardedPackets(int discarded_packets) {
  rtc::ScopedMutexLock lock(&mutex_);
  last_discarded_packets_ = discarded_packets;
}

void RecordingReceiveStatistics::OnFrameCounts(const webrtc::FrameCounts&) {}

void RecordingReceiveStatistics::OnFrameBufferTimings(int, int, int, int, int, int, int,
                                                      int render_delay_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  ++timing_updates_;
  last_render_delay_ms_ = render_delay_ms;
}

void RecordingReceiveStatistics::OnTimingFrameInfo(const webrtc::TimingFrameInfo&) {
  rtc::ScopedMutexLock lock(&mutex_);
  ++timing_frame_infos_;
}

bool RecordingReceiveStatistics::waitForRates(size_t count, int timeout_ms) {
  for (;;) {
    {
      rtc::ScopedMutexLock lock(&mutex_);
      if (rates_.size() >= count) return true;
    }
    // Each report sets the event, so a report between the check and the
    // wait is not missed.
    if (!rates_event_.Wait(timeout_ms)) return false;
  }
}

std::vector<std::pair<uint32_t, uint32_t>> RecordingReceiveStatistics::rates() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return rates_;
}

int RecordingReceiveStatistics::completeFrames() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return complete_frames_;
}

int RecordingReceiveStatistics::keyFrames() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return key_frames_;
}

int RecordingReceiveStatistics::timingUpdates() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return timing_updates_;
}

int RecordingReceiveStatistics::lastRenderDelayMs() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return last_render_delay_ms_;
}

int RecordingReceiveStatistics::timingFrameInfos() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return timing_frame_infos_;
}

int RecordingReceiveStatistics::lastDiscardedPackets() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return last_discarded_packets_;
}

int RecordingProtectionCallback::ProtectionRequest(const webrtc::FecProtectionParams* delta_params,
                                                   const webrtc::FecProtectionParams* key_params,
                                                   uint32_t* sent_video_rate_bps,
                                                   uint32_t* sent_nack_rate_bps,
                                                   uint32_t* sent_fec_rate_bps) {
  ++calls;
  delta = *delta_params;
  key = *key_params;
  *sent_video_rate_bps = video_bps;
  *sent_nack_rate_bps = nack_bps;
  *sent_fec_rate_bps = fec_bps;
  return 0;
}

}  // namespace testing
}  // namespace qovix
