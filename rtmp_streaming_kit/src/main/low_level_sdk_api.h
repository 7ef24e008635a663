#ifndef RTMP_STREAMING_KIT_SRC_MAIN_LOW_LEVEL_SDK_API_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_LOW_LEVEL_SDK_API_H_

// The streaming kit's adapter over its media: the local tracks of each
// source, the RTMP connection with its RTMP user, the enabled source sets,
// the readiness check and the log settings. The stream managers reach the
// tracks through it (IStreamTrackHost).
//
//   LowLevelSdk sdk(LowLevelSdkOptions{});
//   sdk.init(nullptr, true, true, audio_config, video_config);   // 0
//   sdk.setAudioEnabled(AUDIO_TYPE_CUSTOM, true);
//   sdk.registerConnectionObserver(kit);
//   sdk.connect(url);
//
// Owned by the kit. Every operation except init, release and the two push
// operations runs on the major worker (the kit's tasks); pushes run on the
// application's thread and go through a gate that release closes.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <string>

#include "rtmp_streaming_kit/src/main/pushed_tracks.h"
#include "rtmp_streaming_kit/src/main/rtmp_connection_impl.h"
#include "rtmp_streaming_kit/src/main/stream_configuration.h"
#include "rtmp_streaming_kit/src/main/stream_track_host.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace streaming {

using AudioStreamConfiguration = rtmp::AudioStreamConfiguration;
using VideoStreamConfiguration = rtmp::VideoStreamConfiguration;

// What the low-level SDK is built over. Empty makers: no such source (an
// enable of it answers -1).
struct LowLevelSdkOptions {
  // Empty: the real RTMP sender.
  rtmp::RtmpConnectionImpl::SenderFactory senderFactory;
  std::function<qovix_refptr<rtc::ILocalAudioTrack>()> recordingTrackMaker;
  std::function<qovix_refptr<rtc::ILocalVideoTrack>()> cameraTrackMaker;
  std::function<qovix_refptr<rtc::ILocalVideoTrack>()> screenTrackMaker;
};

class LowLevelSdk : public rtmp::IStreamTrackHost {
 public:
  explicit LowLevelSdk(LowLevelSdkOptions options);
  ~LowLevelSdk() override;
  LowLevelSdk(const LowLevelSdk&) = delete;
  LowLevelSdk& operator=(const LowLevelSdk&) = delete;

  // 0, or -1 when the connection or its RTMP user cannot be made.
  int init(void* context, bool enable_audio, bool enable_video,
           const AudioStreamConfiguration& audio_config,
           const VideoStreamConfiguration& video_config);
  // Closes the push gate (waiting for pushes in flight), then drops tracks
  // and the connection on the major worker.
  void release();

  int registerConnectionObserver(rtmp::IRtmpConnectionObserver* observer);
  int unregisterConnectionObserver(rtmp::IRtmpConnectionObserver* observer);
  int connect(const char* url);
  int disconnect();
  int setAudioStreamConfiguration(const AudioStreamConfiguration& config);
  int setVideoStreamConfiguration(const VideoStreamConfiguration& config);
  int registerRtmpUserObserver(rtmp::IRtmpUserObserver* observer);
  int unregisterRtmpUserObserver(rtmp::IRtmpUserObserver* observer);
  int registerAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer);
  int unregisterAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer);
  int registerVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer);
  int unregisterVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer);
  int adjustRecordingSignalVolume(int volume);
  int setLogFile(const char* path);
  int setLogFilter(unsigned int filter);
  int setLogFileSize(unsigned int size_kb);
  std::string getInstallId() const { return std::string(); }

  void setVideoSourceEnabled(int bits, bool on);
  void setAudioSourceEnabled(int bits, bool on);
  int getEnabledVideoSources() const { return video_sources_.load(); }
  int getEnabledAudioSources() const { return audio_sources_.load(); }
  bool hasActiveAudioSource() const;
  bool hasActiveVideoSource() const;

  int setAudioEnabled(int type, bool enabled);
  int setVideoEnabled(int type, bool enabled);
  int publishRtmpAudio();
  int unpublishRtmpAudio();
  int publishRtmpVideo();
  int unpublishRtmpVideo();
  int switchCamera();
  int switchResolution(int width, int height);
  int snapshot(rtmp::ISnapshotCallback* callback);
  int addVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter);
  int removeVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter);
  void setScreenCaptureParameters(void* data, int width, int height);

  // Any thread. -1 without the custom source's track, -7 once release has
  // begun; otherwise the track's answer.
  int sendVideoFrame(const webrtc::VideoFrame& frame);
  int sendAudioPcmData(const void* data, uint32_t capture_timestamp, size_t samples_per_channel,
                       size_t bytes_per_sample, size_t channels, uint32_t sample_rate);

  // IStreamTrackHost, for the stream managers.
  int addAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink,
                   const rtc::AudioSinkWants& wants) override;
  int removeAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink) override;
  int addVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink, int position) override;
  int removeVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                      int position) override;

  // For the kit's tests.
  rtmp::RtmpConnectionImpl* connectionForTesting() { return connection_.get(); }

 private:
  bool checkReady(const char* name) const;
  bool ensureAudioTrack(int type);
  bool ensureVideoTrack(int type);
  qovix_refptr<rtc::ILocalAudioTrack> audioTrack(int type) const;
  qovix_refptr<rtc::ILocalVideoTrack> videoTrack(int type) const;
  qovix_refptr<rtc::ILocalVideoTrack> publishedVideoSourceTrack() const;
  void cleanup();

  LowLevelSdkOptions options_;
  bool initialized_ = false;
  AudioStreamConfiguration audio_config_;
  VideoStreamConfiguration video_config_;
  ::rtc::scoped_refptr<rtmp::RtmpConnectionImpl> connection_;
  rtmp::RtmpUserImpl* rtmp_user_ = nullptr;
  qovix_refptr<rtc::ILocalAudioTrack> recording_audio_track_;
  qovix_refptr<rtc::ILocalVideoTrack> camera_video_track_;
  qovix_refptr<rtc::ILocalVideoTrack> screen_video_track_;
  bool camera_video_enabled_ = false;
  void* screen_capture_data_ = nullptr;
  int screen_width_ = 640;
  int screen_height_ = 480;
  std::map<rtc::IVideoSinkBase*, qovix_refptr<rtc::IVideoSinkBase>> video_sinks_;
  std::map<rtc::IVideoFilter*, qovix_refptr<rtc::IVideoFilter>> video_filters_;
  std::atomic<int> video_sources_{0};
  std::atomic<int> audio_sources_{0};
  uint32_t log_file_size_ = 524288;

  // The custom tracks are what pushes reach: each push holds its own
  // reference, and release waits until no push is in flight.
  commons::Mutex push_mutex_;
  std::condition_variable_any push_done_;
  bool push_open_ GUARDED_BY(push_mutex_) = true;
  int pushes_in_flight_ GUARDED_BY(push_mutex_) = 0;
  ::rtc::scoped_refptr<::rtc::RefCountedObject<PushedAudioTrack>> custom_audio_track_
      GUARDED_BY(push_mutex_);
  ::rtc::scoped_refptr<::rtc::RefCountedObject<PushedVideoTrack>> custom_video_track_
      GUARDED_BY(push_mutex_);
};

}  // namespace streaming
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_LOW_LEVEL_SDK_API_H_
