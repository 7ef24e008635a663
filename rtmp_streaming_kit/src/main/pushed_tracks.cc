#include "rtmp_streaming_kit/src/main/pushed_tracks.h"

#include <algorithm>
#include <cstring>

#include "rtmp_streaming_kit/src/main/stream_configuration.h"

namespace qovix {
namespace streaming {

bool PushedAudioTrack::addAudioFilter(const qovix_refptr<rtc::IAudioFilter>& filter, int position) {
  (void)filter;
  (void)position;
  return false;
}

qovix_refptr<rtc::IAudioFilter> PushedAudioTrack::getAudioFilter(const char* name) const {
  (void)name;
  return nullptr;
}

bool PushedAudioTrack::addAudioSink(const qovix_refptr<rtc::IAudioSinkBase>& sink,
                                    const rtc::AudioSinkWants& wants) {
  (void)wants;  // the stream manager resamples what it is given
  if (!sink) return false;
  commons::MutexLock lock(&mutex_);
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
  return true;
}

bool PushedAudioTrack::removeAudioSink(const qovix_refptr<rtc::IAudioSinkBase>& sink) {
  commons::MutexLock lock(&mutex_);
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end()) return false;
  sinks_.erase(it);
  return true;
}

bool PushedAudioTrack::onAudioPcmData(const void* data, uint32_t capture_timestamp,
                                      size_t samples_per_channel, size_t bytes_per_sample,
                                      size_t number_of_channels, uint32_t sample_rate_hz) {
  if (!enabled_.load() || data == nullptr || bytes_per_sample != 2 || number_of_channels == 0 ||
      samples_per_channel == 0 || sample_rate_hz == 0) {
    return false;
  }
  if (samples_per_channel * number_of_channels > rtc::AudioPcmFrame::kMaxDataSizeSamples) {
    return false;
  }
  std::vector<qovix_refptr<rtc::IAudioSinkBase>> sinks;
  {
    commons::MutexLock lock(&mutex_);
    sinks = sinks_;
  }
  if (sinks.empty()) return true;
  rtc::AudioPcmFrame frame;
  frame.captureTimestamp = capture_timestamp;
  frame.samplesPerChannel = static_cast<uint32_t>(samples_per_channel);
  frame.sampleRateHz = static_cast<int32_t>(sample_rate_hz);
  frame.numChannels = static_cast<uint32_t>(number_of_channels);
  frame.bytesPerSample = 2;
  std::memcpy(frame.data, data, samples_per_channel * number_of_channels * 2);
  for (const auto& sink : sinks) sink->onAudioFrame(frame);
  return true;
}

bool PushedVideoTrack::addVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter,
                                      rtc::VIDEO_MODULE_POSITION position) {
  (void)filter;
  (void)position;
  return false;
}

bool PushedVideoTrack::addRenderer(const qovix_refptr<rtc::IVideoSinkBase>& sink,
                                   rtc::VIDEO_MODULE_POSITION position) {
  (void)position;
  if (!sink) return false;
  commons::MutexLock lock(&mutex_);
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
  return true;
}

bool PushedVideoTrack::removeRenderer(const qovix_refptr<rtc::IVideoSinkBase>& sink,
                                      rtc::VIDEO_MODULE_POSITION position) {
  (void)position;
  commons::MutexLock lock(&mutex_);
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end()) return false;
  sinks_.erase(it);
  return true;
}

int PushedVideoTrack::setVideoEncoderConfiguration(const rtc::VideoEncoderConfiguration& config) {
  // The video stream manager encodes with the kit's own configuration.
  (void)config;
  return 0;
}

int PushedVideoTrack::onVideoFrame(const webrtc::VideoFrame& frame) {
  if (!enabled_.load()) return rtmp::kStreamFailed;
  std::vector<qovix_refptr<rtc::IVideoSinkBase>> sinks;
  {
    commons::MutexLock lock(&mutex_);
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink->onEngineFrame(frame);
  return 0;
}

}  // namespace streaming
}  // namespace qovix
