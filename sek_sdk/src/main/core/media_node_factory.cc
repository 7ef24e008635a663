#include "sek_sdk/src/main/core/media_node_factory.h"

#include <mutex>
#include <utility>

#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/extension_control.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/object/maker_slot.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

// Constant-initialised, so usable from any static initialiser.
commons::Mutex g_makers_mutex;

MediaNodeMakers& installedMakers() REQUIRES(g_makers_mutex) {
  static MediaNodeMakers makers;
  return makers;
}

WorkerRef majorWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->majorWorker();
}

// The task's result, run on the major worker and waited for (inline when
// already there); not initialized without a major worker or once it stops.
int onMajorWorker(const commons::Location& location, std::function<int()> task) {
  WorkerRef major = majorWorker();
  if (!major) return errorResult(kErrNotInitialized);
  return major->syncCall(location, std::move(task)).valueOr(errorResult(kErrNotInitialized));
}

IExtensionControl* serviceExtensionControl() {
  base::QovixService* service = base::QovixService::getInstance();
  return service != nullptr ? service->getExtensionControl() : nullptr;
}

template <typename T, typename Impl>
qovix_refptr<T> makeNode() {
  return qovix_refptr<T>(new ::rtc::RefCountedObject<Impl>());
}

qovix_refptr<IMediaNodeFactory> makeDefaultFactory() {
  return qovix_refptr<IMediaNodeFactory>(new ::rtc::RefCountedObject<MediaNodeFactoryImpl>());
}

commons::MakerSlot<qovix_refptr<IMediaNodeFactory>()>& nodeFactoryMakers() {
  static commons::MakerSlot<qovix_refptr<IMediaNodeFactory>()> slot(&makeDefaultFactory);
  return slot;
}

}  // namespace

void setMediaNodeMakers(MediaNodeMakers makers) {
  commons::MutexLock lock(&g_makers_mutex);
  installedMakers() = std::move(makers);
}

MediaNodeMakers mediaNodeMakers() {
  commons::MutexLock lock(&g_makers_mutex);
  return installedMakers();
}

MediaNodeFactoryImpl::MediaNodeFactoryImpl()
    : MediaNodeFactoryImpl(mediaNodeMakers(), &serviceExtensionControl) {}

MediaNodeFactoryImpl::MediaNodeFactoryImpl(MediaNodeMakers makers,
                                           ExtensionControlSource extension_control)
    : makers_(std::move(makers)), extension_control_(std::move(extension_control)) {
  if (onMajorWorker(QOVIX_FROM_HERE, [this] { return initDeviceWorkers(); }) != 0) {
    // No runtime: nodes are made without device workers.
    initDeviceWorkers();
  }
}

MediaNodeFactoryImpl::~MediaNodeFactoryImpl() {
  renderer_pool_.reset();
  player_worker_.reset();
  video_render_worker_.reset();
  video_source_worker_.reset();
}

int MediaNodeFactoryImpl::initDeviceWorkers() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context != nullptr && context->threadPool) {
    video_source_worker_ = context->threadPool->getOrCreateWorker("VideoSourceDeviceWorker", 1);
    video_render_worker_ = context->threadPool->getOrCreateWorker("VideoRenderDeviceWorker", 0);
    player_worker_ = context->threadPool->getOrCreateWorker("PlayerWorker", 0);
  }
  commons::MediaNodePool<IVideoRenderer>::Maker maker;
  if (makers_.videoRenderer) {
    auto make = makers_.videoRenderer;
    WorkerRef worker = video_render_worker_;
    maker = [make, worker] { return make(worker); };
  }
  renderer_pool_ =
      commons::MediaNodePool<IVideoRenderer>::create(kRendererPoolCapacity, std::move(maker));
  return 0;
}

int MediaNodeFactoryImpl::readyRenderers() const {
  return renderer_pool_ ? renderer_pool_->size() : 0;
}

void MediaNodeFactoryImpl::reportMissing(MissingMaker which, const char* node) {
  if (!missing_logged_[which].exchange(true)) {
    commons::log(commons::kLogWarning, "MediaNodeFactoryImpl: no maker of %s in this build", node);
  }
}

qovix_refptr<IAudioPcmDataSender> MediaNodeFactoryImpl::createAudioPcmDataSender() {
  QOVIX_API_TRACE(this, nullptr);
  return makeNode<IAudioPcmDataSender, AudioPcmDataSenderImpl>();
}

qovix_refptr<IAudioEncodedFrameSender> MediaNodeFactoryImpl::createAudioEncodedFrameSender() {
  QOVIX_API_TRACE(this, nullptr);
  return makeNode<IAudioEncodedFrameSender, AudioEncodedFrameSenderImpl>();
}

qovix_refptr<ICameraCapturer> MediaNodeFactoryImpl::createCameraCapturer() {
  QOVIX_API_TRACE(this, nullptr);
  if (!makers_.cameraCapturer) {
    reportMissing(kMissingCamera, "camera capturers");
    return nullptr;
  }
  return makers_.cameraCapturer(video_source_worker_);
}

qovix_refptr<IScreenCapturer> MediaNodeFactoryImpl::createScreenCapturer() {
  QOVIX_API_TRACE(this, nullptr);
  if (!makers_.screenCapturer) {
    reportMissing(kMissingScreen, "screen capturers");
    return nullptr;
  }
  return makers_.screenCapturer(video_source_worker_);
}

qovix_refptr<IVideoMixerSource> MediaNodeFactoryImpl::createVideoMixer() {
  QOVIX_API_TRACE(this, nullptr);
  if (!makers_.videoMixer) {
    reportMissing(kMissingMixer, "video mixers");
    return nullptr;
  }
  return makers_.videoMixer();
}

qovix_refptr<IVideoFrameTransceiver> MediaNodeFactoryImpl::createVideoFrameTransceiver() {
  QOVIX_API_TRACE(this, nullptr);
  if (!makers_.frameTransceiver) {
    reportMissing(kMissingTransceiver, "video frame transceivers");
    return nullptr;
  }
  return makers_.frameTransceiver();
}

qovix_refptr<IVideoFrameSender> MediaNodeFactoryImpl::createVideoFrameSender() {
  QOVIX_API_TRACE(this, nullptr);
  return makeNode<IVideoFrameSender, VideoFrameSenderImpl>();
}

qovix_refptr<IVideoEncodedImageSender> MediaNodeFactoryImpl::createVideoEncodedImageSender() {
  QOVIX_API_TRACE(this, nullptr);
  return makeNode<IVideoEncodedImageSender, VideoImageSenderImpl>();
}

qovix_refptr<IVideoRenderer> MediaNodeFactoryImpl::createVideoRenderer() {
  QOVIX_API_TRACE(this, nullptr);
  if (!makers_.videoRenderer) {
    reportMissing(kMissingRenderer, "video renderers");
    return nullptr;
  }
  return renderer_pool_ ? renderer_pool_->acquire() : nullptr;
}

qovix_refptr<IExtensionProvider> MediaNodeFactoryImpl::findProvider(const char* name,
                                                                    const char* vendor) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  return lookupExtensionProvider(extension_control_ ? extension_control_() : nullptr, vendor);
}

qovix_refptr<IAudioFilter> MediaNodeFactoryImpl::createAudioFilter(const char* name,
                                                                   const char* vendor) {
  QOVIX_API_TRACE(this, "name:\"%s\", vendor:\"%s\"", name != nullptr ? name : "",
                  vendor != nullptr ? vendor : "");
  qovix_refptr<IExtensionProvider> provider = findProvider(name, vendor);
  return provider ? provider->createAudioFilter(name) : nullptr;
}

qovix_refptr<IVideoFilter> MediaNodeFactoryImpl::createVideoFilter(const char* name,
                                                                   const char* vendor) {
  QOVIX_API_TRACE(this, "name:\"%s\", vendor:\"%s\"", name != nullptr ? name : "",
                  vendor != nullptr ? vendor : "");
  qovix_refptr<IExtensionProvider> provider = findProvider(name, vendor);
  return provider ? provider->createVideoFilter(name) : nullptr;
}

qovix_refptr<IVideoSinkBase> MediaNodeFactoryImpl::createVideoSink(const char* name,
                                                                   const char* vendor) {
  QOVIX_API_TRACE(this, "name:\"%s\", vendor:\"%s\"", name != nullptr ? name : "",
                  vendor != nullptr ? vendor : "");
  qovix_refptr<IExtensionProvider> provider = findProvider(name, vendor);
  return provider ? provider->createVideoSink(name) : nullptr;
}

qovix_refptr<IMediaPlayerSource> MediaNodeFactoryImpl::createMediaPlayerSource(
    MEDIA_PLAYER_SOURCE_TYPE type) {
  QOVIX_API_TRACE(this, nullptr);
  if (!makers_.mediaPlayerSource) {
    reportMissing(kMissingPlayer, "media player sources");
    return nullptr;
  }
  return makers_.mediaPlayerSource(type, player_worker_);
}

qovix_refptr<IMediaPacketSender> MediaNodeFactoryImpl::createMediaPacketSender() {
  QOVIX_API_TRACE(this, nullptr);
  return makeNode<IMediaPacketSender, MediaPacketSenderImpl>();
}

qovix_refptr<IVideoFrameAdapter> MediaNodeFactoryImpl::createVideoFrameAdapter() {
  QOVIX_API_TRACE(this, nullptr);
  if (!makers_.frameAdapter) {
    reportMissing(kMissingAdapter, "video frame adapters");
    return nullptr;
  }
  return makers_.frameAdapter();
}

qovix_refptr<IVideoSinkBase> MediaNodeFactoryImpl::createObservableVideoSink(
    IVideoFrameObserver* observer, VideoTrackInfo track_info) {
  QOVIX_API_TRACE(this,
                  "observer:%p, trackInfo:(ownerUid:%u, trackId:%d, connectionId:%d,  "
                  "streamType:%d, codecType%d, encodedFrameOnly:%d)",
                  static_cast<void*>(observer), track_info.ownerUid, track_info.trackId,
                  static_cast<int>(track_info.connectionId), track_info.streamType,
                  track_info.codecType, track_info.encodedFrameOnly ? 1 : 0);
  if (!makers_.observableSink) {
    reportMissing(kMissingObservableSink, "observable video sinks");
    return nullptr;
  }
  return makers_.observableSink(observer, track_info);
}

void setMediaNodeFactoryMaker(MediaNodeFactoryMaker maker) {
  nodeFactoryMakers().install(std::move(maker));
}

qovix_refptr<IMediaNodeFactory> makeMediaNodeFactory() { return nodeFactoryMakers().make(); }

}  // namespace rtc
}  // namespace qovix
