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
// Owned by the kit.
// Thread: the major worker runs every operation except init, release and the
// two push operations (the kit's tasks); pushes run on the application's
// thread and go through a gate that release closes.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <string>

#include "rtmp_streaming_kit/src/main/i_video_devices.h"
#include "rtmp_streaming_kit/src/main/pushed_tracks.h"
#include "rtmp_streaming_kit/src/main/rtmp_connection_impl.h"
#include "rtmp_streaming_kit/src/main/stream_configuration.h"
#include "rtmp_streaming_kit/src/main/stream_track_host.h"
#include "sek_sdk/src/engine_adapter/base/audio_session_configuration.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace streaming {
class LowLevelSdk;
class LocalVideoTrackObserver;
}  // namespace streaming

namespace rtmp {

// The camera as the camera wrapper drives it: the SDK camera capturer's
// operations.
// Thread: the major worker, except the observer calls, which the wrapper
// makes on the application's thread.
class ICameraDevice {
 public:
  virtual ~ICameraDevice() = default;
  virtual int setCameraSource(int source) = 0;
  virtual int getCameraSource() = 0;
  virtual int switchCamera() = 0;
  virtual bool isZoomSupported() = 0;
  virtual int setZoom(float zoom) = 0;
  virtual float getMaxZoom() = 0;
  virtual bool isFocusSupported() = 0;
  virtual int setFocus(float x, float y) = 0;
  virtual bool isAutoFaceFocusSupported() = 0;
  virtual int setAutoFaceFocus(bool enabled) = 0;
  virtual int setFaceDetection(bool enabled) = 0;
  virtual void setCaptureFormat(const streaming::VideoFormat& format) = 0;
  virtual streaming::VideoFormat getCaptureFormat() = 0;
  // The device reports a started capture with onCameraStarted.
  virtual int registerCameraObserver(rtc::ICameraCaptureObserver* observer) = 0;
  virtual int unregisterCameraObserver(rtc::ICameraCaptureObserver* observer) = 0;
};

// The application's camera controls over the low-level SDK's camera. Owned
// by the low-level SDK, which ends it with release() when it drops its video
// tracks.
// Thread: any; every control runs as a task on the major worker, and the
// camera's reports arrive on its own threads and are moved there.
class CameraCapturerWrapper : public streaming::ICameraCapturer,
                              public rtc::ICameraCaptureObserver {
 public:
  static constexpr int kCameraStartWaitMs = 10000;

  CameraCapturerWrapper(streaming::LowLevelSdk* owner, std::weak_ptr<char> owner_alive,
                        std::shared_ptr<ICameraDevice> capturer);

  int setCameraSource(CAMERA_SOURCE source) override;
  CAMERA_SOURCE getCameraSource() override;
  void setCaptureFormat(const streaming::VideoFormat& format) override;
  streaming::VideoFormat getCaptureFormat() override;
  bool isZoomSupported() override;
  int setZoom(float zoom) override;
  float getMaxZoom() override;
  bool isFocusSupported() override;
  int setFocus(float x, float y) override;
  bool isAutoFaceFocusSupported() override;
  int setAutoFaceFocus(bool enabled) override;
  int setFaceDetection(bool enabled) override;
  bool registerEventObserver(
      const std::shared_ptr<streaming::IVideoDeviceEventObserver>& observer) override;
  bool unregisterEventObserver(streaming::IVideoDeviceEventObserver* observer) override;
  int registerCameraCaptureObserverHandler(rtc::ICameraCaptureObserver* observer) override;
  int unregisterCameraCaptureObserverHandler(rtc::ICameraCaptureObserver* observer) override;

  // rtc::ICameraCaptureObserver, on the camera's threads.
  void onCameraFocusAreaChanged(int image_width, int image_height, int x, int y) override;
  void onCameraStarted(int source) override;
  void onFacePositionChanged(int image_width, int image_height,
                             const std::vector<rtc::FaceRectangle>& rectangles,
                             const std::vector<int32_t>& distances, int num_faces) override;

  int switchCamera();
  // Shared so that a waiter outlives a release that ends the wrapper.
  std::shared_ptr<commons::OneShotEvent> cameraStarted() const { return camera_started_; }
  bool waitForCameraStarted();
  ICameraDevice* device() const { return capturer_.get(); }
  // Unregisters from the camera and deletes the wrapper.
  void release();

 private:
  ~CameraCapturerWrapper() override;

  streaming::LowLevelSdk* const owner_;
  const std::weak_ptr<char> owner_alive_;
  std::shared_ptr<ICameraDevice> capturer_;
  const std::shared_ptr<commons::OneShotEvent> camera_started_;
};

// The camera preview: a renderer that the wrapper attaches to the camera
// track while it has a view, mirrored to follow the camera in use. Made by
// the low-level SDK on demand and ended by the application's release() or
// by the low-level SDK's, whichever comes first.
// Thread: any; each operation runs as a task on the major worker.
class VideoPreviewRendererWrapper : public streaming::IVideoPreviewRenderer {
 public:
  VideoPreviewRendererWrapper(streaming::LowLevelSdk* owner, std::weak_ptr<char> owner_alive,
                              qovix_refptr<rtc::IVideoRenderer> renderer);

  int setView(void* view) override;
  int setRenderMode(int mode) override;
  int setMirrorMode(int mode) override;
  void release() override;

  int getMirrorMode();
  // Major worker: the camera that last started.
  void setCameraSource(int source) { camera_source_ = source; }
  void setEncoderMirrorMode(int mode) { encoder_mirror_mode_ = mode; }
  // Major worker: the renderer's own mirroring, bypassing the mode.
  int setMirror(bool mirror) { return renderer_ ? renderer_->setMirror(mirror) : -1; }
  int mirrorMode() const { return mirror_mode_; }

 private:
  ~VideoPreviewRendererWrapper() override;
  bool ownerAlive() const { return !owner_alive_.expired(); }

  streaming::LowLevelSdk* const owner_;
  const std::weak_ptr<char> owner_alive_;
  qovix_refptr<rtc::IVideoRenderer> renderer_;
  // Major worker.
  bool attached_ = false;
  int mirror_mode_ = 0;
  int camera_source_ = 0;
  // Read on the caller's thread before the task.
  std::atomic<int> encoder_mirror_mode_{0};
};

}  // namespace rtmp

namespace streaming {

// The low-level SDK's observer of its camera and screen tracks.
// Thread: any; a device failure is handed to the device-event observers on
// the major worker.
class LocalVideoTrackObserver {
 public:
  LocalVideoTrackObserver(LowLevelSdk* owner, std::weak_ptr<char> owner_alive)
      : owner_(owner), owner_alive_(std::move(owner_alive)) {}
  void onLocalVideoStateChanged(int state, int error, int timestamp_ms);
  void onFirstVideoFrameRendered(int width, int height, int timestamp_ms);
  void onSourceVideoSizeChanged(int width, int height, int rotation);

 private:
  LowLevelSdk* const owner_;
  const std::weak_ptr<char> owner_alive_;
};

using AudioStreamConfiguration = rtmp::AudioStreamConfiguration;
using VideoStreamConfiguration = rtmp::VideoStreamConfiguration;

// What the low-level SDK is built over. Empty makers: no such source (an
// enable of it answers -1).
struct LowLevelSdkOptions {
  // What init starts first (0 or it fails with -1: the SDK service the
  // makers below work over) and release stops last; empty: nothing.
  std::function<int(void* context, bool enable_audio, bool enable_video)> serviceStart;
  std::function<void()> serviceStop;
  // The started service's log file (path, size in bytes): init points the
  // SDK log at "streaming-kit.log" beside the current one through it.
  std::function<int(const char* path, unsigned int size_bytes)> serviceLogFile;
  // The started service's install id and configuration folder.
  std::function<std::string()> installId;
  std::function<std::string()> configDirectory;
  // Empty: the real RTMP sender.
  rtmp::RtmpConnectionImpl::SenderFactory senderFactory;
  std::function<qovix_refptr<rtc::ILocalAudioTrack>()> recordingTrackMaker;
  // Hands the started service the audio session an audio track is made
  // for (result ignored); empty: nothing is sent.
  std::function<int(const rtc::AudioSessionConfiguration&)> audioSessionConfigurer;
  // The camera device, the camera track over it, and the preview's
  // renderer.
  std::function<std::shared_ptr<rtmp::ICameraDevice>()> cameraMaker;
  std::function<qovix_refptr<rtc::ILocalVideoTrack>(const std::shared_ptr<rtmp::ICameraDevice>&)>
      cameraTrackMaker;
  std::function<qovix_refptr<rtc::IVideoRenderer>()> videoRendererMaker;
  // Hooks the low-level SDK's track observer onto a camera or screen track
  // (on) or off it; empty: the tracks report no state.
  std::function<void(const qovix_refptr<rtc::ILocalVideoTrack>&,
                     const std::shared_ptr<LocalVideoTrackObserver>&, bool on)>
      trackObserverHook;
  // The screen track over a capturer set up with the application's
  // screen-capture data and size; null when no screen can be captured.
  std::function<qovix_refptr<rtc::ILocalVideoTrack>(void* data, int width, int height)>
      screenTrackMaker;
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
  // Empty until init succeeded and after release.
  std::string getInstallId() const;
  std::string getConfigDirectory() const;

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
  // Null when no camera (or no preview renderer) can be had.
  rtmp::CameraCapturerWrapper* getCameraCapturer();
  rtmp::VideoPreviewRendererWrapper* getVideoPreviewRenderer();

  // Major worker, for the wrappers and the track observer.
  bool cameraVideoEnabled() const { return camera_video_enabled_; }
  qovix_refptr<rtc::ILocalVideoTrack> cameraTrack() const { return camera_video_track_; }
  rtmp::VideoPreviewRendererWrapper* previewRenderer() const { return preview_renderer_; }
  void forgetPreviewRenderer() { preview_renderer_ = nullptr; }
  // An observer already there is replaced; false for null.
  bool addEventObserver(const std::shared_ptr<IVideoDeviceEventObserver>& observer);
  bool removeEventObserver(IVideoDeviceEventObserver* observer);
  // Walks the device-event observers, dropping those gone.
  void notifyVideoDeviceError(int error);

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
  // The track the first set bit of the audio (or video) source set names,
  // screen before camera; `name` logs it when it is missing (null). False
  // when no bit is set.
  bool sourceTrack(const char* name, bool audio, qovix_refptr<rtc::ILocalAudioTrack>* audio_track,
                   qovix_refptr<rtc::ILocalVideoTrack>* video_track) const;
  void cleanup();
  void cleanupLocalVideoTracks();
  bool ensureVideoDeviceManagerCreated();
  bool ensureVideoPreviewRendererCreated();

  LowLevelSdkOptions options_;
  bool initialized_ = false;
  // serviceStart succeeded and serviceStop is owed.
  bool service_started_ = false;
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
  std::shared_ptr<rtmp::ICameraDevice> camera_device_;
  rtmp::CameraCapturerWrapper* camera_capturer_ = nullptr;
  rtmp::VideoPreviewRendererWrapper* preview_renderer_ = nullptr;
  std::shared_ptr<LocalVideoTrackObserver> camera_track_observer_;
  std::shared_ptr<LocalVideoTrackObserver> screen_track_observer_;
  // Major worker only: changed by the camera wrapper's tasks and walked by
  // the track observer's posted task.
  std::map<IVideoDeviceEventObserver*, std::weak_ptr<IVideoDeviceEventObserver>> event_observers_;
  // Tasks posted by the wrappers and the track observer run only while
  // this lives; the release task clears it on the major worker.
  std::shared_ptr<char> alive_;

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
