#ifndef RTMP_STREAMING_KIT_SRC_MAIN_PUSHED_TRACKS_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_PUSHED_TRACKS_H_

// The streaming kit's custom-source tracks: a PCM data sender or a video
// frame sender feeds them, and they hand what is pushed to their sinks
// while enabled. The kit pushes to RTMP only, so these tracks need no
// engine pipeline: the stream managers' sinks encode on their own.
//
// Thread: the major worker changes the sinks; frames arrive on the pushing
// thread. The sink lists are behind mutex_ and are copied before a delivery.

#include <atomic>
#include <vector>

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace streaming {

class PushedAudioTrack : public rtc::ILocalAudioTrack, public rtc::IAudioPcmDataSink {
 public:
  void setEnabled(bool enabled) override { enabled_.store(enabled); }
  bool isEnabled() const override { return enabled_.load(); }
  bool addAudioFilter(const qovix_refptr<rtc::IAudioFilter>& filter, int position) override;
  qovix_refptr<rtc::IAudioFilter> getAudioFilter(const char* name) const override;
  bool addAudioSink(const qovix_refptr<rtc::IAudioSinkBase>& sink,
                    const rtc::AudioSinkWants& wants) override;
  bool removeAudioSink(const qovix_refptr<rtc::IAudioSinkBase>& sink) override;

  // 16-bit samples only, at most one frame's worth of them.
  bool onAudioPcmData(const void* data, uint32_t capture_timestamp, size_t samples_per_channel,
                      size_t bytes_per_sample, size_t number_of_channels,
                      uint32_t sample_rate_hz) override;

 private:
  std::atomic<bool> enabled_{false};
  mutable commons::Mutex mutex_;
  std::vector<qovix_refptr<rtc::IAudioSinkBase>> sinks_ GUARDED_BY(mutex_);
};

class PushedVideoTrack : public rtc::ILocalVideoTrack, public rtc::IVideoFrameSenderSink {
 public:
  void setEnabled(bool enabled) override { enabled_.store(enabled); }
  bool addVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter,
                      rtc::VIDEO_MODULE_POSITION position) override;
  bool addRenderer(const qovix_refptr<rtc::IVideoSinkBase>& sink,
                   rtc::VIDEO_MODULE_POSITION position) override;
  bool removeRenderer(const qovix_refptr<rtc::IVideoSinkBase>& sink,
                      rtc::VIDEO_MODULE_POSITION position) override;
  bool isAttached() const override { return false; }
  int setVideoEncoderConfiguration(const rtc::VideoEncoderConfiguration& config) override;

  int onVideoFrame(const webrtc::VideoFrame& frame) override;

 private:
  std::atomic<bool> enabled_{false};
  commons::Mutex mutex_;
  std::vector<qovix_refptr<rtc::IVideoSinkBase>> sinks_ GUARDED_BY(mutex_);
};

}  // namespace streaming
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_PUSHED_TRACKS_H_
