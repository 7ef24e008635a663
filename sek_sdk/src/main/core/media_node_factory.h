#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_NODE_FACTORY_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_NODE_FACTORY_H_

// The media node factory, through which the engine and the tracks obtain
// capturers, senders, renderers, media player sources and the filters and
// sinks of extension providers. Every node comes back holding the caller's
// reference.
//
//   qovix_refptr<IMediaNodeFactory> factory = makeMediaNodeFactory();
//   qovix_refptr<IVideoRenderer> renderer = factory->createVideoRenderer();
//   qovix_refptr<IAudioFilter> reverb = factory->createAudioFilter("reverb", nullptr);
//
// The capturers, renderers, mixers and player sources belong to the video
// track and media player layers; they reach the factory through the makers
// installed with setMediaNodeMakers(). Without a maker the operation answers
// null and logs that once per factory.

#include <atomic>
#include <functional>
#include <memory>

#include "sek_sdk/src/facilities/miscellaneous/media_node_pool.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace commons {
class BaseWorker;
}

namespace rtc {

class IExtensionControl;

class IMediaNodeFactory : public ::rtc::RefCountInterface {
 public:
  virtual qovix_refptr<IAudioPcmDataSender> createAudioPcmDataSender() = 0;
  virtual qovix_refptr<IAudioEncodedFrameSender> createAudioEncodedFrameSender() = 0;
  virtual qovix_refptr<ICameraCapturer> createCameraCapturer() = 0;
  virtual qovix_refptr<IScreenCapturer> createScreenCapturer() = 0;
  virtual qovix_refptr<IVideoMixerSource> createVideoMixer() = 0;
  virtual qovix_refptr<IVideoFrameTransceiver> createVideoFrameTransceiver() = 0;
  virtual qovix_refptr<IVideoFrameSender> createVideoFrameSender() = 0;
  virtual qovix_refptr<IVideoEncodedImageSender> createVideoEncodedImageSender() = 0;
  virtual qovix_refptr<IVideoRenderer> createVideoRenderer() = 0;
  // A missing vendor means kBuiltinExtensionVendor.
  virtual qovix_refptr<IAudioFilter> createAudioFilter(const char* name, const char* vendor) = 0;
  virtual qovix_refptr<IVideoFilter> createVideoFilter(const char* name, const char* vendor) = 0;
  virtual qovix_refptr<IVideoSinkBase> createVideoSink(const char* name, const char* vendor) = 0;
  virtual qovix_refptr<IMediaPlayerSource> createMediaPlayerSource(
      MEDIA_PLAYER_SOURCE_TYPE type) = 0;
  virtual qovix_refptr<IMediaPacketSender> createMediaPacketSender() = 0;
  virtual qovix_refptr<IVideoFrameAdapter> createVideoFrameAdapter() = 0;
  virtual qovix_refptr<IVideoSinkBase> createObservableVideoSink(IVideoFrameObserver* observer,
                                                                 VideoTrackInfo track_info) = 0;

 protected:
  ~IMediaNodeFactory() override = default;
};

using WorkerRef = std::shared_ptr<commons::BaseWorker>;

// The makers of the nodes other layers build; each gets the worker the node
// is bound to where it has one.
struct MediaNodeMakers {
  std::function<qovix_refptr<ICameraCapturer>(const WorkerRef&)> cameraCapturer;
  std::function<qovix_refptr<IScreenCapturer>(const WorkerRef&)> screenCapturer;
  std::function<qovix_refptr<IVideoMixerSource>()> videoMixer;
  std::function<qovix_refptr<IVideoFrameTransceiver>()> frameTransceiver;
  std::function<qovix_refptr<IVideoRenderer>(const WorkerRef&)> videoRenderer;
  std::function<qovix_refptr<IMediaPlayerSource>(MEDIA_PLAYER_SOURCE_TYPE, const WorkerRef&)>
      mediaPlayerSource;
  std::function<qovix_refptr<IVideoFrameAdapter>()> frameAdapter;
  std::function<qovix_refptr<IVideoSinkBase>(IVideoFrameObserver*, const VideoTrackInfo&)>
      observableSink;
};
// Process-wide; what a factory made afterwards uses. Empty makers restore
// "none".
void setMediaNodeMakers(MediaNodeMakers makers);
MediaNodeMakers mediaNodeMakers();

// Finds the extension control a factory looks providers up in; null when
// there is none.
using ExtensionControlSource = std::function<IExtensionControl*()>;

// Thread: any; the device workers are set once, during construction, by a
// task on the major worker; the renderer pool guards itself.
class MediaNodeFactoryImpl : public IMediaNodeFactory {
 public:
  static constexpr int kRendererPoolCapacity = 2;

  // With the installed makers and the service's extension control.
  MediaNodeFactoryImpl();
  MediaNodeFactoryImpl(MediaNodeMakers makers, ExtensionControlSource extension_control);
  ~MediaNodeFactoryImpl() override;

  qovix_refptr<IAudioPcmDataSender> createAudioPcmDataSender() override;
  qovix_refptr<IAudioEncodedFrameSender> createAudioEncodedFrameSender() override;
  qovix_refptr<ICameraCapturer> createCameraCapturer() override;
  qovix_refptr<IScreenCapturer> createScreenCapturer() override;
  qovix_refptr<IVideoMixerSource> createVideoMixer() override;
  qovix_refptr<IVideoFrameTransceiver> createVideoFrameTransceiver() override;
  qovix_refptr<IVideoFrameSender> createVideoFrameSender() override;
  qovix_refptr<IVideoEncodedImageSender> createVideoEncodedImageSender() override;
  qovix_refptr<IVideoRenderer> createVideoRenderer() override;
  qovix_refptr<IAudioFilter> createAudioFilter(const char* name, const char* vendor) override;
  qovix_refptr<IVideoFilter> createVideoFilter(const char* name, const char* vendor) override;
  qovix_refptr<IVideoSinkBase> createVideoSink(const char* name, const char* vendor) override;
  qovix_refptr<IMediaPlayerSource> createMediaPlayerSource(MEDIA_PLAYER_SOURCE_TYPE type) override;
  qovix_refptr<IMediaPacketSender> createMediaPacketSender() override;
  qovix_refptr<IVideoFrameAdapter> createVideoFrameAdapter() override;
  qovix_refptr<IVideoSinkBase> createObservableVideoSink(IVideoFrameObserver* observer,
                                                         VideoTrackInfo track_info) override;

  const WorkerRef& videoSourceDeviceWorker() const { return video_source_worker_; }
  const WorkerRef& videoRenderDeviceWorker() const { return video_render_worker_; }
  const WorkerRef& playerWorker() const { return player_worker_; }
  // Ready renderers in the pool (for tests and diagnostics).
  int readyRenderers() const;

 private:
  enum MissingMaker {
    kMissingCamera,
    kMissingScreen,
    kMissingMixer,
    kMissingTransceiver,
    kMissingRenderer,
    kMissingPlayer,
    kMissingAdapter,
    kMissingObservableSink,
    kMissingCount,
  };

  int initDeviceWorkers();
  // The provider registered under `vendor` (the builtin one when empty);
  // null when `name` is empty, there is no extension control or no such
  // provider.
  qovix_refptr<IExtensionProvider> findProvider(const char* name, const char* vendor);
  // Logs "no maker" for `which` the first time only.
  void reportMissing(MissingMaker which, const char* node);

  WorkerRef video_source_worker_;
  WorkerRef video_render_worker_;
  WorkerRef player_worker_;
  std::shared_ptr<commons::MediaNodePool<IVideoRenderer>> renderer_pool_;
  MediaNodeMakers makers_;
  ExtensionControlSource extension_control_;
  std::atomic<bool> missing_logged_[kMissingCount] = {};
};

// The maker of the service's factories: a new MediaNodeFactoryImpl unless a
// test installed another. An empty maker restores the default.
using MediaNodeFactoryMaker = std::function<qovix_refptr<IMediaNodeFactory>()>;
void setMediaNodeFactoryMaker(MediaNodeFactoryMaker maker);
qovix_refptr<IMediaNodeFactory> makeMediaNodeFactory();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_NODE_FACTORY_H_
