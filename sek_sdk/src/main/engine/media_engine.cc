#include "sek_sdk/src/main/engine/media_engine.h"

#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

std::atomic<uint64_t> MediaEngine::push_calls_{0};

bool MediaEngine::engineReady() const {
  return engine_ != nullptr && engine_->initialized() && engine_->channelManager() != nullptr;
}

int MediaEngine::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (!engineReady()) return errorResult(kErrNotInitialized);
  return runOnMajor(QOVIX_FROM_HERE, [&] { return engine_->registerAudioFrameObserver(observer); });
}

int MediaEngine::registerVideoFrameObserver(IVideoFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (!engineReady()) return errorResult(kErrNotInitialized);
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    if (LocalTrackManager* tracks = engine_->localTrackManager()) {
      tracks->setVideoFrameObserver(observer);
    }
    if (MediaPlayerManager* players = engine_->mediaPlayerManager()) {
      players->setVideoFrameObserver(observer);
    }
    return engine_->channelManager()->registerVideoFrameObserver(observer).result();
  });
}

int MediaEngine::registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
  QOVIX_API_TRACE(this, "receiver: %p", static_cast<void*>(receiver));
  if (!engineReady()) return errorResult(kErrNotInitialized);
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    return engine_->channelManager()->registerVideoEncodedImageReceiver(receiver).result();
  });
}

int MediaEngine::pushAudioFrame(int source_type, IAudioFrameObserver::AudioFrame* frame, bool wrap,
                                int source_id, conn_id_t connection_id) {
  if (!engineReady()) return errorResult(kErrNotInitialized);
  if (frame == nullptr || frame->buffer == nullptr) {
    commons::log(commons::kLogError,
                 "nullptr frame or its buffer in MediaEngine::pushAudioFrame()");
    return errorResult(kErrInvalidArgument);
  }
  const uint64_t call = push_calls_.fetch_add(1);
  if (call < 2) {
    QOVIX_API_TRACE(this,
                    "type:%u, frame:(type:%d, samplesPerChannel:%d, bytesPerSample:%d, "
                    "channels:%d, samplesPerSec:%d, buffer:%p, renderTimeMs:%lld, "
                    "avsync_type:%d), wrap:%d, sourceId:%d, connectionId:%d",
                    static_cast<unsigned>(source_type), frame->type, frame->samplesPerChannel,
                    frame->bytesPerSample, frame->channels, frame->samplesPerSec, frame->buffer,
                    static_cast<long long>(frame->renderTimeMs), frame->avsync_type, wrap ? 1 : 0,
                    source_id, static_cast<int>(connection_id));
  } else if (call == 2) {
    QOVIX_API_TRACE(this,
                    "type:%u, frame:(type:%d, ...), wrap:%d, sourceId:%d, connectionId:%d "
                    "(ignore to avoid too many logs)",
                    static_cast<unsigned>(source_type), frame->type, wrap ? 1 : 0, source_id,
                    static_cast<int>(connection_id));
  }
  // Zero sizes and other sample widths would be read as 16-bit samples of
  // a size the buffer does not have.
  if (frame->samplesPerChannel <= 0 || frame->channels <= 0 || frame->samplesPerSec <= 0 ||
      frame->bytesPerSample < 0) {
    commons::log(commons::kLogError, "invalid frame info in MediaEngine::pushAudioFrame()");
    return errorResult(kErrInvalidArgument);
  }
  if (frame->type != 0) {
    commons::log(commons::kLogError,
                 "invalid audio frame type: %d in MediaEngine::pushAudioFrame()", frame->type);
    return errorResult(kErrNotSupported);
  }
  // 16-bit samples; bytesPerSample counts one sample of every channel, as
  // the PCM sender behind the connection reads it (a stereo frame has 4).
  if (frame->bytesPerSample != 2 * frame->channels) {
    commons::log(commons::kLogError, "invalid frame info in MediaEngine::pushAudioFrame()");
    return errorResult(kErrInvalidArgument);
  }
  PushAudioFrame pushed;
  pushed.type = frame->type;
  pushed.samplesPerChannel = frame->samplesPerChannel;
  pushed.bytesPerSample = frame->bytesPerSample;
  pushed.channels = frame->channels;
  pushed.samplesPerSec = frame->samplesPerSec;
  pushed.buffer = frame->buffer;
  pushed.renderTimeMs = frame->renderTimeMs;
  pushed.avsyncType = frame->avsync_type;
  return engine_->channelManager()->pushAudioFrame(pushed, source_id, connection_id).result();
}

int MediaEngine::setExternalVideoSource(bool enabled, bool use_texture, bool encoded) {
  QOVIX_API_TRACE(this, "enabled: %d, useTexture: %d, encoded: %d", enabled, use_texture, encoded);
  if (!engineReady()) return errorResult(kErrNotInitialized);
  return runOnMajor(QOVIX_FROM_HERE,
                    [&] { return engine_->setExternalVideoSource(enabled, use_texture, encoded); });
}

int MediaEngine::setExternalAudioSource(bool enabled, int sample_rate, int channels,
                                        int source_number) {
  QOVIX_API_TRACE(this, "enabled: %d, sampleRate: %d, channels: %d, sourceNumber: %d", enabled,
                  sample_rate, channels, source_number);
  if (!engineReady()) return errorResult(kErrNotInitialized);
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    return engine_->setExternalAudioSource(enabled, sample_rate, channels, source_number);
  });
}

int MediaEngine::setExternalVideoConfigEx(const VideoEncoderConfiguration& config,
                                          conn_id_t connection_id) {
  if (!engineReady()) return errorResult(kErrNotInitialized);
  return runOnMajor(QOVIX_FROM_HERE,
                    [&] { return engine_->setExternalVideoConfigEx(config, connection_id); });
}

int MediaEngine::pushVideoFrame(const util::ExternalVideoFrame* frame, conn_id_t connection_id) {
  if (!engineReady()) return errorResult(kErrNotInitialized);
  if (frame == nullptr) {
    commons::log(commons::kLogError, "nullptr frame in MediaEngine::pushVideoFrame()");
    return errorResult(kErrInvalidArgument);
  }
  return engine_->channelManager()->pushVideoFrame(*frame, connection_id).result();
}

int MediaEngine::pushEncodedVideoImage(const uint8_t* image, size_t length,
                                       const EncodedVideoFrameInfo& info, conn_id_t connection_id) {
  if (!engineReady()) return errorResult(kErrNotInitialized);
  if (image == nullptr) {
    commons::log(commons::kLogError,
                 "nullptr image buffer in MediaEngine::pushEncodedVideoImage()");
    return errorResult(kErrInvalidArgument);
  }
  return engine_->channelManager()
      ->pushEncodedVideoImage(image, length, info, connection_id)
      .result();
}

}  // namespace rtc
}  // namespace qovix
