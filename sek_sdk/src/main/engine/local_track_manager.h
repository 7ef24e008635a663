#ifndef SEK_SDK_SRC_MAIN_ENGINE_LOCAL_TRACK_MANAGER_H_
#define SEK_SDK_SRC_MAIN_ENGINE_LOCAL_TRACK_MANAGER_H_

// The engine's owner of the local tracks that belong to no one connection:
// the microphone track with its builtin filters, the camera capturer and
// track, the screen capturer and track, the loopback recording track and
// the two preview renderers. The channel proxies ask it for what they
// publish; the engine's audio and video API configures the tracks through
// it.
//
//   LocalTrackManager manager(&services, &players, factory);
//   qovix_refptr<ILocalVideoTrack> camera = manager.createLocalCameraTrack();
//   manager.setupLocalVideo(canvas);
//   manager.startPreview();

#include <functional>
#include <memory>

#include "absl/types/optional.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/utils/observer/counted_set.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// The application's receiver and source of video metadata.
// The metadata observers the engine registers, as a read-write-locked
// counted set.
struct MetadataObserverSet {
  commons::SharedMutex mutex;
  commons::CountedSet observers GUARDED_BY(mutex);
};

// The media player manager, as far as canvases need it.
class IMediaPlayerLookup {
 public:
  // Null when no player has that id.
  virtual qovix_refptr<IMediaPlayerSource> getMediaPlayer(int player_id) = 0;

 protected:
  virtual ~IMediaPlayerLookup() = default;
};

// Makes the camera track's metadata filter over the two observer
// collections; the video track layer installs it.
using MetadataFilterMaker = std::function<qovix_refptr<IVideoFilter>(
    const std::shared_ptr<MetadataObserverSet>&,
    const std::shared_ptr<commons::ObserverManager<IMetadataObserver>>&, const VideoTrackInfo&)>;

// The native render target registered for an application view (null when
// none); without one the application's view is used as it is.
using ViewResolver = std::function<void*(void* view)>;

// Thread: any. The manager has no lock of its own: every operation runs as a
// synchronous task on the major worker (inline there), which serialises the
// engine's calls from the application's thread with the channel proxies'
// tasks.
class LocalTrackManager : public ICameraCaptureObserver {
 public:
  // The services and the player lookup are not owned and outlive the
  // manager.
  LocalTrackManager(ILocalTrackServices* services, IMediaPlayerLookup* players,
                    qovix_refptr<IMediaNodeFactory> factory,
                    MetadataFilterMaker metadata_filters = nullptr,
                    ViewResolver view_resolver = nullptr);
  ~LocalTrackManager() override;
  LocalTrackManager(const LocalTrackManager&) = delete;
  LocalTrackManager& operator=(const LocalTrackManager&) = delete;

  qovix_refptr<ILocalAudioTrack> createLocalAudioTrack();
  // 0, or -1 without a microphone track or factory.
  int addBuiltinAudioFilters();
  int enableLocalAudioTrack(bool enabled);
  // A non-zero preset is kept for the next microphone track.
  int setReverbPreset(int preset);
  int setVoiceReshaperPreset(int preset);
  qovix_refptr<ILocalVideoTrack> createLocalCameraTrack();
  qovix_refptr<ILocalAudioTrack> createCustomAudioTrack(
      const qovix_refptr<IAudioPcmDataSender>& sender);
  qovix_refptr<ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<IVideoFrameSender>& sender);
  qovix_refptr<ILocalVideoTrack> createCustomEncodedVideoTrack(
      const qovix_refptr<IVideoEncodedImageSender>& sender);
  qovix_refptr<ILocalVideoTrack> createLocalScreenTrack(void* permission_data,
                                                        const ScreenCaptureParameters& params);
  // Null while the recording device is taken (until released).
  qovix_refptr<ILocalAudioTrack> createRecordingDeviceTrack();
  qovix_refptr<ILocalAudioTrack> getRecordingDeviceTrack();
  void releaseRecordingDeviceTrack();
  int startRecordingDevice();
  int stopRecordingDevice();
  int switchCamera();
  int startPreview();
  int stopPreview();
  // 0 mirrors for the front camera only, 1 always, 2 never; others -2.
  int setLocalVideoMirrorMode(int mode);
  int setCameraRenderMode(int render_mode);
  void setupLocalVideo(const VideoCanvas& canvas);
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config);
  void cleanupLocalMediaTracks();

  void onCameraStarted(int source) override;

  // Set by the engine.
  void setVideoFrameObserver(IVideoFrameObserver* observer);
  void setDumpVideoFrames(bool dump);
  bool dumpVideoFrames();
  void registerMediaMetadataObserver(IMetadataObserver* observer);
  void unregisterMediaMetadataObserver(IMetadataObserver* observer);

  qovix_refptr<ILocalAudioTrack> localAudioTrack();
  qovix_refptr<ILocalVideoTrack> cameraTrack();
  qovix_refptr<ILocalVideoTrack> screenTrack();
  qovix_refptr<IVideoRenderer> cameraPreviewRenderer();
  qovix_refptr<IVideoRenderer> screenPreviewRenderer();
  int reverbPreset();
  int cameraSource();
  // The factory the manager makes its nodes with (the channel proxies make
  // their senders and renderers with it too).
  qovix_refptr<IMediaNodeFactory> mediaNodeFactory();

 private:
  // The task's result, on the major worker (inline there, or without a
  // runtime).
  int onMajor(const std::function<int()>& task);
  int addBuiltinAudioFiltersLocked();
  int setMirrorLocked(int mode);
  // The camera preview renderer, made (with the camera view) when missing.
  void ensureCameraRenderer(const char* log_text);
  void dropCameraCapturer();
  void* resolve(void* view) const;

  ILocalTrackServices* services_;
  IMediaPlayerLookup* players_;
  qovix_refptr<ILocalAudioTrack> audio_track_;
  qovix_refptr<ICameraCapturer> camera_capturer_;
  qovix_refptr<ILocalVideoTrack> camera_track_;
  qovix_refptr<IScreenCapturer> screen_capturer_;
  qovix_refptr<ILocalVideoTrack> screen_track_;
  qovix_refptr<IMediaNodeFactory> factory_;
  IVideoFrameObserver* frame_observer_ = nullptr;
  std::shared_ptr<MetadataObserverSet> metadata_set_;
  std::shared_ptr<commons::ObserverManager<IMetadataObserver>> metadata_manager_;
  bool dump_video_frames_ = false;
  int camera_source_ = 0;
  qovix_refptr<IVideoRenderer> camera_renderer_;
  qovix_refptr<IVideoRenderer> screen_renderer_;
  void* camera_view_ = nullptr;
  void* screen_view_ = nullptr;
  int mirror_mode_ = 0;
  int reverb_preset_ = 0;
  int voice_reshaper_preset_ = 0;
  qovix_refptr<IRecordingDeviceSource> recording_source_;
  qovix_refptr<ILocalAudioTrack> recording_track_;
  absl::optional<VideoEncoderConfiguration> encoder_config_;
  bool recording_occupied_ = false;
  MetadataFilterMaker metadata_filters_;
  ViewResolver view_resolver_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_LOCAL_TRACK_MANAGER_H_
