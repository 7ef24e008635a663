#include "rtmp_streaming_kit/src/main/rtmp_user_impl.h"

#include <utility>

#include "rtmp_streaming_kit/src/main/streaming_kit_reporter_impl.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr char kTag[] = "[RtmpUser]";

}  // namespace

int runOnMajor(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return kStreamNotRunning;
  if (worker->onOwnThread()) return task();
  return worker->syncCall(QOVIX_FROM_HERE, task).valueOr(kStreamNotRunning);
}

RtmpUserImpl::RtmpUserImpl(IStreamTrackHost* owner, std::shared_ptr<IRtmpSender> sender)
    : observers_(commons::ObserverManager<IRtmpUserObserver>::create()) {
  runOnMajor([&] {
    audio_manager_ = std::make_unique<RtmpAudioStreamManager>(owner, sender);
    video_manager_ = std::make_unique<RtmpVideoStreamManager>(owner, sender);
    // The bitrate steps are part of what the kit's reporter shows.
    RtmpVideoStreamManager::BitrateListener listener;
    listener.bufferState = [](int state) {
      StreamingKitReporterImpl::instance()->setBufferState(state);
    };
    listener.bitrate = [](int kbps) {
      StreamingKitReporterImpl::instance()->setVideoBitrate(kbps);
    };
    video_manager_->setBitrateListener(std::move(listener));
    return 0;
  });
}

RtmpUserImpl::~RtmpUserImpl() {
  runOnMajor([&] {
    commons::log(commons::kLogInfo, "%s dtor", kTag);
    video_manager_.reset();
    audio_manager_.reset();
    return 0;
  });
  // Queued notifications skip the observers from now on.
  observers_->removeObserver(nullptr);
}

int RtmpUserImpl::setAudioStreamConfiguration(const AudioStreamConfiguration& config) {
  QOVIX_API_TRACE(this, "sampleRateHz:%d, bytesPerSample:%d, numberOfChannels:%d, bitrate:%d",
                  config.sampleRateHz, config.bytesPerSample, config.numberOfChannels,
                  config.bitrate);
  return runOnMajor([&] {
    audio_config_ = config;
    const int result = audio_manager_ ? audio_manager_->initialize(config) : kStreamFailed;
    if (result != 0) {
      commons::log(commons::kLogError, "%s failed to configure audio stream: %d", kTag, result);
    }
    return result;
  });
}

int RtmpUserImpl::setVideoStreamConfiguration(const VideoStreamConfiguration& config) {
  QOVIX_API_TRACE(this, "width:%d, height:%d, fps:%d, bitrate:%d", config.width, config.height,
                  config.framerate, config.bitrate);
  return runOnMajor([&] {
    video_config_ = config;
    const int result = video_manager_ ? video_manager_->initialize(config) : kStreamFailed;
    if (result != 0) {
      commons::log(commons::kLogError, "%s failed to configure video stream: %d", kTag, result);
    }
    return result;
  });
}

int RtmpUserImpl::publishAudio(qovix_refptr<rtc::ILocalAudioTrack> track) {
  QOVIX_API_TRACE(this, "audio track: %p", static_cast<void*>(track.get()));
  return runOnMajor([&] {
    if (audio_published_) {
      commons::log(commons::kLogWarning, "%s audio stream already in published state!", kTag);
      return 0;
    }
    if (!audio_manager_) {
      commons::log(commons::kLogError, "%s audio stream not configured!", kTag);
      return kStreamFailed;
    }
    const int result = audio_manager_->publishAudio(track);
    if (result != 0) {
      commons::log(commons::kLogError, "%s failed to publish audio stream: %d", kTag, result);
      observers_->asyncNotify(QOVIX_FROM_HERE, [track](IRtmpUserObserver* observer) {
        observer->onAudioTrackPublicationFailure(track, 1);
      });
    } else {
      observers_->asyncNotify(QOVIX_FROM_HERE, [track](IRtmpUserObserver* observer) {
        observer->onAudioTrackPublishSuccess(track);
      });
    }
    // Only a publish that went through counts: a failed one is tried again
    // by the next publishAudio.
    audio_published_ = result == 0;
    return result;
  });
}

int RtmpUserImpl::unpublishAudio(qovix_refptr<rtc::ILocalAudioTrack> track) {
  QOVIX_API_TRACE(this, "audio track: %p", static_cast<void*>(track.get()));
  return runOnMajor([&] {
    if (!audio_published_) {
      commons::log(commons::kLogWarning, "%s audio stream not in published state!", kTag);
      return 0;
    }
    if (!audio_manager_) {
      commons::log(commons::kLogError, "%s audio stream not configured!", kTag);
      return kStreamFailed;
    }
    const int result = audio_manager_->unpublishAudio(track);
    if (result != 0) {
      commons::log(commons::kLogError, "%s failed to un-publish audio stream: %d", kTag, result);
    }
    audio_published_ = false;
    return result;
  });
}

int RtmpUserImpl::publishVideo(qovix_refptr<rtc::ILocalVideoTrack> track) {
  QOVIX_API_TRACE(this, "video track: %p", static_cast<void*>(track.get()));
  return runOnMajor([&] {
    if (video_published_) {
      commons::log(commons::kLogWarning, "%s video stream already in published state!", kTag);
      return 0;
    }
    if (!video_manager_) {
      commons::log(commons::kLogError, "%s video stream not configured!", kTag);
      return kStreamFailed;
    }
    const int result = video_manager_->publishVideo(track);
    if (result != 0) {
      commons::log(commons::kLogError, "%s failed to publish video stream: %d", kTag, result);
      observers_->asyncNotify(QOVIX_FROM_HERE, [track](IRtmpUserObserver* observer) {
        observer->onVideoTrackPublicationFailure(track, 1);
      });
    } else {
      observers_->asyncNotify(QOVIX_FROM_HERE, [track](IRtmpUserObserver* observer) {
        observer->onVideoTrackPublishSuccess(track);
      });
    }
    video_published_ = result == 0;
    return result;
  });
}

int RtmpUserImpl::unpublishVideo(qovix_refptr<rtc::ILocalVideoTrack> track) {
  QOVIX_API_TRACE(this, "video track: %p", static_cast<void*>(track.get()));
  return runOnMajor([&] {
    if (!video_published_) {
      commons::log(commons::kLogWarning, "%s video stream not in published state!", kTag);
      return 0;
    }
    if (!video_manager_) {
      commons::log(commons::kLogError, "%s video stream not configured!", kTag);
      return kStreamFailed;
    }
    const int result = video_manager_->unpublishVideo(track);
    if (result != 0) {
      commons::log(commons::kLogError, "%s failed to un-publish video stream: %d", kTag, result);
    }
    video_published_ = false;
    return result;
  });
}

int RtmpUserImpl::registerRtmpUserObserver(IRtmpUserObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return kStreamInvalidArgument;
  observers_->addObserver(observer);
  return 0;
}

int RtmpUserImpl::unregisteRtmpUserObserver(IRtmpUserObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return kStreamInvalidArgument;
  observers_->removeObserver(observer);
  return 0;
}

int RtmpUserImpl::registerAudioFrameObserver(IStreamAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return kStreamInvalidArgument;
  return audio_manager_ ? audio_manager_->registerAudioFrameObserver(observer) : kStreamNotReady;
}

void RtmpUserImpl::unregisterAudioFrameObserver(IStreamAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer != nullptr && audio_manager_) audio_manager_->unregisterAudioFrameObserver(observer);
}

int RtmpUserImpl::registerVideoFrameObserver(IStreamVideoFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return kStreamInvalidArgument;
  return video_manager_ ? video_manager_->registerVideoFrameObserver(observer) : kStreamNotReady;
}

void RtmpUserImpl::unregisterVideoFrameObserver(IStreamVideoFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer != nullptr && video_manager_) video_manager_->unregisterVideoFrameObserver(observer);
}

int RtmpUserImpl::snapshot(ISnapshotCallback* callback) {
  QOVIX_API_TRACE(this, "callback: %p", static_cast<void*>(callback));
  if (callback == nullptr) return kStreamInvalidArgument;
  return video_manager_ ? video_manager_->snapshot(callback) : kStreamNotReady;
}

int RtmpUserImpl::adjustRecordingSignalVolume(int volume) {
  QOVIX_API_TRACE(this, "volume: %d", volume);
  return audio_manager_ ? audio_manager_->adjustRecordingSignalVolume(volume) : kStreamNotReady;
}

int RtmpUserImpl::setAudioEnabled(int type, bool enabled) {
  QOVIX_API_TRACE(this, "enabled: %d", enabled ? 1 : 0);
  return runOnMajor(
      [&] { return audio_manager_ ? audio_manager_->setEnabled(type, enabled) : kStreamNotReady; });
}

int RtmpUserImpl::setVideoEnabled(int type, bool enabled) {
  QOVIX_API_TRACE(this, "enabled: %d", enabled ? 1 : 0);
  return runOnMajor(
      [&] { return video_manager_ ? video_manager_->setEnabled(type, enabled) : kStreamNotReady; });
}

void RtmpUserImpl::onStreamingBufferState(int state) {
  if (video_manager_ && video_published_) video_manager_->adjustBitrate(state);
}

void RtmpUserImpl::requestKeyFrame() {
  if (video_manager_) video_manager_->requestKeyFrame();
}

}  // namespace rtmp
}  // namespace qovix
