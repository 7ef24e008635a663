#ifndef RTMP_STREAMING_KIT_SRC_MAIN_STREAMING_KIT_IMPL_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_STREAMING_KIT_IMPL_H_

// The streaming kit an application holds (this header, interface
// i_streaming_kit.h, C export createQovixStreamingKit) and its media road: the
// stream parameter checks (parameters_checker.h), the AAC encoder with its
// bounded sample store (audio_stream_encoder.h), the audio and video stream
// managers that encode a track's PCM and frames for the RTMP sender
// (audio_stream_manager.h, video_stream_manager.h), the RTMP user and
// connection over the sender (rtmp_user_impl.h, rtmp_connection_impl.h), the
// kit's reporter (streaming_kit_reporter_impl.h), its low-level SDK of tracks,
// sources and connection (low_level_sdk_api.h, i_video_devices.h), the devices
// it makes over the SDK service (sdk_device_makers.h) and the tracks fed by
// pushed frames (pushed_tracks.h).
//
// The streaming kit object: keeps the configuration, the state flags of the
// stream and the application's handlers, works through its low-level SDK,
// and turns the RTMP connection's and user's callbacks into the handler's.
//
// Thread: the major worker owns every flag below; public operations run on
// the caller's thread up to one synchronous task there; initialize and
// release run on the caller's thread. Pushes run on the caller's thread
// behind a shared lock that release takes exclusively. RTMP callbacks arrive
// on the callback worker and are moved to the major worker.

#include <memory>
#include <string>

#include "rtmp_streaming_kit/src/main/i_streaming_kit.h"
#include "rtmp_streaming_kit/src/main/low_level_sdk_api.h"
#include "rtmp_streaming_kit/src/main/rtmp_connection_impl.h"
#include "rtmp_streaming_kit/src/main/rtmp_user_impl.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace streaming {

class StreamingKitImpl : public IStreamingKit,
                         public rtmp::IRtmpConnectionObserver,
                         public rtmp::IRtmpUserObserver {
 public:
  // `options` choose the sender and the device tracks (tests and the
  // Java layer's stand-ins).
  explicit StreamingKitImpl(LowLevelSdkOptions options = LowLevelSdkOptions());

  int initialize(const StreamingContext& context) override;
  void release(bool sync) override;
  int startStreaming(const char* url) override;
  int stopStreaming() override;
  int enableAudioRecording(bool enabled) override;
  int enableVideoCapturing(bool enabled) override;
  int muteAudioStream(bool muted) override;
  int muteVideoStream(bool mute) override;
  int setAudioStreamConfiguration(const AudioStreamConfiguration& config) override;
  int setVideoStreamConfiguration(const VideoStreamConfiguration& config) override;
  int switchResolution(int width, int height) override;
  int snapshot(rtmp::ISnapshotCallback* callback) override;
  int adjustRecordingSignalVolume(int volume) override;
  int setExternalAudioSource(bool enable) override;
  int setExternalVideoSource(bool enable) override;
  int pushExternalVideoFrame(const util::StreamingKitVideoFrame& frame) override;
  int pushExternalAudioFrame(const ExternalAudioFrame& frame) override;
  int reserved1() override { return 0; }
  int reserved2() override { return 0; }
  IVideoPreviewRenderer* getVideoPreviewRenderer() override;
  int registerAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) override;
  void unregisterAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) override;
  int registerVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) override;
  void unregisterVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) override;
  int setLogFile(const char* file_path) override;
  int setLogFilter(unsigned int filter) override;
  int setLogFileSize(unsigned int file_size_in_kbytes) override;
  int startScreenCapture(void* data, int width, int height) override;
  void stopScreenCapture() override;
  ~StreamingKitImpl() override;
  bool addVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) override;
  bool removeVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) override;
  int pushExternalVideoFrame(const webrtc::VideoFrame& frame) override;
  int switchCamera() override;
  ICameraCapturer* getCameraCapturer() override;

  void onConnected(const rtmp::RtmpConnectionInfo& info) override;
  void onDisconnected(const rtmp::RtmpConnectionInfo& info) override;
  void onReconnecting(const rtmp::RtmpConnectionInfo& info) override;
  void onConnectionLost(const rtmp::RtmpConnectionInfo& info) override;
  void onConnectionFailure(const rtmp::RtmpConnectionInfo& info, int reason) override;
  void onAudioTrackPublishSuccess(qovix_refptr<rtc::ILocalAudioTrack> track) override;
  void onAudioTrackPublicationFailure(qovix_refptr<rtc::ILocalAudioTrack> track,
                                      int error) override;
  void onVideoTrackPublishSuccess(qovix_refptr<rtc::ILocalVideoTrack> track) override;
  void onVideoTrackPublicationFailure(qovix_refptr<rtc::ILocalVideoTrack> track,
                                      int error) override;

  // The connection of the low-level SDK, for tests that drive its states.
  rtmp::RtmpConnectionImpl* connectionForTesting();
  LowLevelSdk* lowLevelSdkForTesting() { return low_level_sdk_.get(); }

 private:
  bool checkReady(const char* name) const;
  int doStartStreaming(const std::string& url, std::string* failure);
  void doStopStreaming();
  int doEnableAudioDevice(int type, bool enabled);
  int doEnableVideoDevice(int type, bool enabled);
  void postToHandlers(std::function<void(IStreamingEventHandler*)> call);
  // Queues the state-change report on the major worker.
  void postStateReport(int state);
  void onConnectedTask();
  int pushVideo(const webrtc::VideoFrame& frame);

  const LowLevelSdkOptions options_;
  bool enable_audio_streaming_ = true;
  bool enable_video_streaming_ = true;
  AudioStreamConfiguration audio_config_;
  VideoStreamConfiguration video_config_;
  std::string url_;
  bool initialized_ = false;
  bool audio_muted_ = false;
  bool video_muted_ = false;
  int saved_recording_volume_ = 100;
  bool audio_device_enabled_ = false;
  bool streaming_started_ = false;
  bool connected_ = false;
  bool audio_published_ = false;
  bool video_published_ = false;
  std::shared_ptr<commons::ObserverManager<IStreamingEventHandler>> event_handlers_;
  std::string streaming_id_;
  // Written by initialize and release on the caller's thread; read by the
  // tasks on the major worker while that caller waits.
  std::unique_ptr<LowLevelSdk> low_level_sdk_;
  // What pushes reach; release clears it under the exclusive lock, so it
  // waits for the pushes in flight and later pushes find none.
  commons::SharedMutex push_mutex_;
  LowLevelSdk* push_sdk_ GUARDED_BY(push_mutex_) = nullptr;
  bool released_ GUARDED_BY(push_mutex_) = false;
  // Tasks posted to the major worker from the callback worker hold a weak
  // reference and do nothing once the kit is gone.
  std::shared_ptr<char> alive_;
};

}  // namespace streaming
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_STREAMING_KIT_IMPL_H_
