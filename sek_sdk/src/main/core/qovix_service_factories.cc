// The service's factories of tracks, the audio device manager and the live
// stream. The classes they make belong to other layers and come through the
// makers of service_track_makers.h.

#include <mutex>

#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

// Constant-initialised and never destroyed (a trivial destructor).
commons::Mutex g_makers_mutex;

ServiceTrackMakers& installedMakers() REQUIRES(g_makers_mutex) {
  static ServiceTrackMakers* const kMakers = new ServiceTrackMakers();
  return *kMakers;
}

}  // namespace

void setServiceTrackMakers(ServiceTrackMakers makers) {
  commons::MutexLock lock(&g_makers_mutex);
  installedMakers() = std::move(makers);
}

ServiceTrackMakers serviceTrackMakers() {
  commons::MutexLock lock(&g_makers_mutex);
  return installedMakers();
}

}  // namespace rtc

namespace base {
namespace {

constexpr char kTag[] = "[AGS]";
constexpr int kGenericCodec = 6;

// One bit each in QovixService::missing_makers_logged_.
enum MakerKind {
  kRecorderAudio,
  kPcmAudio,
  kFrameAudio,
  kEncodedFrameAudio,
  kPacketAudio,
  kDeviceManager,
  kCameraVideo,
  kScreenVideo,
  kMixedVideo,
  kTranscodedVideo,
  kYuvVideo,
  kEncodedImageVideo,
  kDirectEncodedImageVideo,
  kPacketVideo,
  kLiveStream,
};

}  // namespace

bool QovixService::audioProcessorEnabled() const {
  return initialized_.load() && base_context_ && base_context_->config().enableAudioProcessor;
}

bool QovixService::audioDeviceEnabled() const {
  return initialized_.load() && base_context_ && base_context_->config().enableAudioDevice;
}

void QovixService::reportMissingMaker(int kind, const char* what) {
  const uint32_t bit = 1u << kind;
  if ((missing_makers_logged_.fetch_or(bit) & bit) != 0) return;
  commons::log(commons::kLogWarning, "%s: no %s can be made: nothing builds it yet", kTag, what);
}

// The maker's object, or null (logged once) without a maker.
#define QOVIX_CALL_MAKER(maker, kind, what, ...) \
  (maker ? maker(__VA_ARGS__) : (reportMissingMaker(kind, what), nullptr))

void QovixService::finishVideoTrack(const qovix_refptr<rtc::ILocalVideoTrack>& track,
                                    const char* creation_line) {
  if (!track) return;
  track->setDefaultEncoderConfiguration();
  if (creation_line != nullptr) {
    commons::log(commons::kLogInfo, creation_line, kTag, static_cast<const void*>(track.get()));
  }
  track->setEnabled(false);
}

qovix_refptr<rtc::ILocalAudioTrack> QovixService::createLocalAudioTrack() {
  QOVIX_API_TRACE(this, nullptr);
  if (!audioProcessorEnabled()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  return QOVIX_CALL_MAKER(makers.recorderAudioTrack, kRecorderAudio, "recording audio track");
}

qovix_refptr<rtc::ILocalAudioTrack> QovixService::createCustomAudioTrack(
    const qovix_refptr<rtc::IAudioPcmDataSender>& sender) {
  QOVIX_API_TRACE(this, "audioSource:%p", static_cast<const void*>(sender.get()));
  if (!audioProcessorEnabled()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  return QOVIX_CALL_MAKER(makers.pcmAudioTrack, kPcmAudio, "PCM audio track", sender);
}

qovix_refptr<rtc::ILocalAudioTrack> QovixService::createCustomAudioTrack(
    const qovix_refptr<rtc::IAudioEncodedFrameSender>& sender, rtc::TMixMode mix_mode) {
  QOVIX_API_TRACE(this, "audioSource:%p, mixMode:%d", static_cast<const void*>(sender.get()),
                  static_cast<int>(mix_mode));
  if (!initialized_.load()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  if (mix_mode == rtc::MIX_DISABLED) {
    return QOVIX_CALL_MAKER(makers.encodedFrameAudioTrack, kEncodedFrameAudio,
                            "encoded frame audio track", sender);
  }
  if (mix_mode == rtc::MIX_ENABLED && audioProcessorEnabled()) {
    return QOVIX_CALL_MAKER(makers.frameAudioTrack, kFrameAudio, "mixed frame audio track",
                            media_node_factory_, sender);
  }
  return nullptr;
}

qovix_refptr<rtc::ILocalAudioTrack> QovixService::createCustomAudioTrack(
    const qovix_refptr<rtc::IMediaPacketSender>& sender) {
  QOVIX_API_TRACE(this, "source:%p", static_cast<const void*>(sender.get()));
  if (!initialized_.load()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  return QOVIX_CALL_MAKER(makers.packetAudioTrack, kPacketAudio, "packet audio track", sender);
}

qovix_refptr<rtc::ILocalAudioTrack> QovixService::createMediaPlayerAudioTrack(
    const qovix_refptr<rtc::IMediaPlayerSource>& player) {
  QOVIX_API_TRACE(this, "playerSource:%p", static_cast<const void*>(player.get()));
  if (!audioProcessorEnabled()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  qovix_refptr<rtc::IAudioPcmDataSender> sender =
      player ? player->getAudioPcmDataSender() : nullptr;
  return QOVIX_CALL_MAKER(makers.pcmAudioTrack, kPcmAudio, "PCM audio track", sender);
}

qovix_refptr<rtc::ILocalAudioTrack> QovixService::createRecordingDeviceAudioTrack(
    const qovix_refptr<rtc::IRecordingDeviceSource>& source) {
  QOVIX_API_TRACE(this, "audioSource:%p", static_cast<const void*>(source.get()));
  if (!source || !audioDeviceEnabled()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  return QOVIX_CALL_MAKER(makers.pcmAudioTrack, kPcmAudio, "PCM audio track",
                          source->getAudioPcmDataSender());
}

qovix_refptr<rtc::IAudioDeviceManager> QovixService::createAudioDeviceManager() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load() || !base_context_) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  std::shared_ptr<commons::BaseWorker> major;
  if (commons::UtilitiesContext* context = commons::utilitiesContext()) {
    if (context->threadPool) major = context->threadPool->majorWorker();
  }
  return QOVIX_CALL_MAKER(makers.audioDeviceManager, kDeviceManager, "audio device manager", major,
                          base_context_->audioSessionStore(), media_node_factory_);
}

void QovixService::applyCameraCapturePolicy(const qovix_refptr<rtc::ICameraCapturer>& capturer) {
  if (!capturer) return;
  if (!config_service_) {
    capturer->setCaptureOption(true);
    return;
  }
  std::string value = rtc::tdsValueOf(config_service_.get(), "tag.camera_capture_policy", 0,
                                      "rtc.enable_camera_capture_yuv");
  if (value == "true") {
    commons::log(commons::kLogInfo, "%s: TDS value found for camera capture yuv : true", kTag);
    capturer->setCaptureOption(false);
  } else if (value == "false") {
    commons::log(commons::kLogInfo, "%s: TDS value found for camera capture yuv : false", kTag);
    capturer->setCaptureOption(true);
  } else {
    commons::log(commons::kLogInfo, "%s: no TDS value found for camera capture yuv", kTag);
    capturer->setCaptureOption(true);
  }
}

qovix_refptr<rtc::ILocalVideoTrack> QovixService::createCameraVideoTrack(
    const qovix_refptr<rtc::ICameraCapturer>& capturer) {
  QOVIX_API_TRACE(this, "videoSource:%p", static_cast<const void*>(capturer.get()));
  if (!initialized_.load()) return nullptr;
  applyCameraCapturePolicy(capturer);
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  qovix_refptr<rtc::ILocalVideoTrack> track =
      QOVIX_CALL_MAKER(makers.cameraVideoTrack, kCameraVideo, "camera video track", capturer);
  finishVideoTrack(track, "%s: Create camera video track %p.");
  return track;
}

qovix_refptr<rtc::ILocalVideoTrack> QovixService::createScreenVideoTrack(
    const qovix_refptr<rtc::IScreenCapturer>& capturer) {
  QOVIX_API_TRACE(this, "videoSource:%p", static_cast<const void*>(capturer.get()));
  if (!initialized_.load()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  qovix_refptr<rtc::ILocalVideoTrack> track =
      QOVIX_CALL_MAKER(makers.screenVideoTrack, kScreenVideo, "screen video track", capturer);
  finishVideoTrack(track, "%s: Create screen video track %p.");
  return track;
}

qovix_refptr<rtc::ILocalVideoTrack> QovixService::createMixedVideoTrack(
    const qovix_refptr<rtc::IVideoMixerSource>& source) {
  QOVIX_API_TRACE(this, "videoSource:%p", static_cast<const void*>(source.get()));
  if (!initialized_.load()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  qovix_refptr<rtc::ILocalVideoTrack> track =
      QOVIX_CALL_MAKER(makers.mixedVideoTrack, kMixedVideo, "mixer video track", source);
  finishVideoTrack(track, "%s: Create mixer video track %p.");
  return track;
}

qovix_refptr<rtc::ILocalVideoTrack> QovixService::createTranscodedVideoTrack(
    const qovix_refptr<rtc::IVideoFrameTransceiver>& transceiver) {
  QOVIX_API_TRACE(this, "transceiver:%p", static_cast<const void*>(transceiver.get()));
  if (!initialized_.load()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  qovix_refptr<rtc::ILocalVideoTrack> track = QOVIX_CALL_MAKER(
      makers.transcodedVideoTrack, kTranscodedVideo, "transcoded video track", transceiver);
  finishVideoTrack(track, "%s: Create mixer video track %p.");
  return track;
}

qovix_refptr<rtc::ILocalVideoTrack> QovixService::createCustomVideoTrack(
    const qovix_refptr<rtc::IVideoFrameSender>& sender) {
  QOVIX_API_TRACE(this, "videoSource:%p", static_cast<const void*>(sender.get()));
  if (!initialized_.load()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  qovix_refptr<rtc::ILocalVideoTrack> track =
      QOVIX_CALL_MAKER(makers.yuvVideoTrack, kYuvVideo, "custom frame video track", sender);
  finishVideoTrack(track, "%s: Create custom video track %p with frame receiver. ");
  return track;
}

qovix_refptr<rtc::ILocalVideoTrack> QovixService::createCustomVideoTrack(
    const qovix_refptr<rtc::IVideoEncodedImageSender>& sender, const rtc::SenderOptions& options) {
  QOVIX_API_TRACE(this, "videoSource:%p, ccMode:%d, codec:%d",
                  static_cast<const void*>(sender.get()), options.ccMode, options.codec);
  if (!initialized_.load()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  qovix_refptr<rtc::ILocalVideoTrack> track;
  if (options.ccMode == 0) {
    track = QOVIX_CALL_MAKER(makers.encodedImageVideoTrack, kEncodedImageVideo,
                             "encoded image video track", sender, options);
  } else if (options.ccMode == 1 && options.codec == kGenericCodec) {
    commons::log(commons::kLogError,
                 "%s: Not support to create Generic codec video tracks with CC_DISABLED", kTag);
    return nullptr;
  } else if (options.ccMode == 1) {
    track = QOVIX_CALL_MAKER(makers.directEncodedImageVideoTrack, kDirectEncodedImageVideo,
                             "direct encoded image video track", sender, options);
  } else {
    return nullptr;
  }
  if (!track) return nullptr;
  track->setDefaultEncoderConfiguration();
  track->setupEncodedImagePipeline();
  commons::log(commons::kLogInfo, "%s: Create custom video track %p with encoded image receiver.",
               kTag, static_cast<const void*>(track.get()));
  track->setEnabled(false);
  return track;
}

qovix_refptr<rtc::ILocalVideoTrack> QovixService::createCustomVideoTrack(
    const qovix_refptr<rtc::IMediaPacketSender>& sender) {
  QOVIX_API_TRACE(this, "source:%p", static_cast<const void*>(sender.get()));
  if (!initialized_.load()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  // A packet track has no encoder and starts as it is.
  return QOVIX_CALL_MAKER(makers.packetVideoTrack, kPacketVideo, "packet video track", sender);
}

qovix_refptr<rtc::ILocalVideoTrack> QovixService::createMediaPlayerVideoTrack(
    const qovix_refptr<rtc::IMediaPlayerSource>& player) {
  QOVIX_API_TRACE(this, "playerVideoSource:%p", static_cast<const void*>(player.get()));
  if (!audioProcessorEnabled()) return nullptr;
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  qovix_refptr<rtc::IVideoFrameSender> sender = player ? player->getVideoFrameSender() : nullptr;
  qovix_refptr<rtc::ILocalVideoTrack> track =
      QOVIX_CALL_MAKER(makers.yuvVideoTrack, kYuvVideo, "custom frame video track", sender);
  // The player drives the track: neither a creation line nor a disabled
  // start.
  if (track) track->setDefaultEncoderConfiguration();
  return track;
}

qovix_refptr<rtc::ILiveStream> QovixService::createLiveStream(
    const std::shared_ptr<rtc::IRtcConnection>& connection, const char* name) {
  rtc::ServiceTrackMakers makers = rtc::serviceTrackMakers();
  return QOVIX_CALL_MAKER(makers.liveStream, kLiveStream, "live stream", connection,
                          name != nullptr ? name : "");
}

#undef QOVIX_CALL_MAKER

}  // namespace base
}  // namespace qovix
