#include "rtmp_streaming_kit/src/main/rtmp_connection_impl.h"

#include <algorithm>
#include <utility>

#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_impl.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr char kTag[] = "[RtmpConnection]";

std::shared_ptr<IRtmpSender> makeSender() {
  // The sender frees itself in release().
  return std::shared_ptr<IRtmpSender>(new RtmpSenderImpl(),
                                      [](IRtmpSender* sender) { sender->release(); });
}

}  // namespace

RtmpConnectionImpl::RtmpConnectionImpl(IStreamTrackHost* owner, SenderFactory sender_factory)
    : owner_(owner),
      sender_factory_(std::move(sender_factory)),
      observers_(commons::ObserverManager<IRtmpConnectionObserver>::create()),
      alive_(std::make_shared<char>(0)) {
  if (!sender_factory_) sender_factory_ = makeSender;
}

RtmpConnectionImpl::~RtmpConnectionImpl() {
  alive_.reset();
  runOnMajor([&] {
    commons::log(commons::kLogInfo, "%s deinitialize", kTag);
    user_.reset();
    if (sender_) {
      sender_->unregisterRtmpSenderObserver(this);
      sender_.reset();
    }
    commons::log(commons::kLogInfo, "%s deinitialize done", kTag);
    return 0;
  });
  observers_->removeObserver(nullptr);
}

int RtmpConnectionImpl::initialize(const AudioStreamConfiguration& audio_config,
                                   const VideoStreamConfiguration& video_config) {
  std::shared_ptr<IRtmpSender> sender = sender_factory_();
  RtmpSenderConfig config;
  const int w = video_config.width;
  const int h = video_config.height;
  if (video_config.orientationMode == 1) {
    config.width = std::max(w, h);
    config.height = std::min(w, h);
  } else if (video_config.orientationMode == 2) {
    config.width = std::min(w, h);
    config.height = std::max(w, h);
  } else {
    config.width = w;
    config.height = h;
  }
  config.videoBitrate = video_config.bitrate;
  config.frameRate = video_config.framerate;
  config.audioSampleRate = audio_config.sampleRateHz;
  config.audioBytesPerSample = audio_config.bytesPerSample;
  config.audioChannels = audio_config.numberOfChannels;
  sender_config_ = config;
  const int result = sender ? sender->initialize(config) : kStreamFailed;
  if (result != 0) {
    commons::log(commons::kLogError, "%s failed to initialize rtmp sender: %d", kTag, result);
    return result;
  }
  sender_ = std::move(sender);
  sender_->registerRtmpSenderObserver(this);
  if (!user_) user_ = std::make_unique<RtmpUserImpl>(owner_, sender_);
  return 0;
}

int RtmpConnectionImpl::connect(const char* url) {
  if (url == nullptr) return kStreamInvalidArgument;
  commons::log(commons::kLogInfo, "%s connect: %s", kTag, commons::redactForLog(url).c_str());
  if (sender_) sender_->start(url);
  return 0;
}

int RtmpConnectionImpl::disconnect() {
  if (sender_) sender_->stop();
  webrtc::FrameBufferPool::Instance()->releaseIdleI420();
  webrtc::FrameBufferPool::Instance()->releaseIdleSecond();
  return 0;
}

int RtmpConnectionImpl::registerObserver(IRtmpConnectionObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (observer == nullptr) return kStreamInvalidArgument;
  observers_->addObserver(observer);
  return 0;
}

int RtmpConnectionImpl::unregisterObserver(IRtmpConnectionObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (observer == nullptr) return kStreamInvalidArgument;
  observers_->removeObserver(observer);
  return 0;
}

void RtmpConnectionImpl::onRtmpSocketStateChanged(int sender_state) {
  const char* const where = "OnRtmpSocketStateChanged";
  switch (sender_state) {
    case kRtmpSenderStateOpened: {
      commons::log(commons::kLogInfo, "%s %s: rtmp connected", kTag, where);
      state_ = kConnectionConnected;
      const RtmpConnectionInfo info{kConnectionConnected};
      observers_->asyncNotify(QOVIX_FROM_HERE,
                              [info](IRtmpConnectionObserver* o) { o->onConnected(info); });
      return;
    }
    case kRtmpSenderStateClosed: {
      commons::log(commons::kLogInfo, "%s %s: rtmp disconnected", kTag, where);
      state_ = kConnectionDisconnected;
      const RtmpConnectionInfo info{kConnectionDisconnected};
      observers_->asyncNotify(QOVIX_FROM_HERE,
                              [info](IRtmpConnectionObserver* o) { o->onDisconnected(info); });
      return;
    }
    case kRtmpSenderStateOpenFailed:
    case kRtmpSenderStateReconnectFailed: {
      commons::log(commons::kLogError, "%s %s: rtmp connect failed", kTag, where);
      state_ = kConnectionFailed;
      const RtmpConnectionInfo info{kConnectionFailed};
      observers_->asyncNotify(
          QOVIX_FROM_HERE, [info](IRtmpConnectionObserver* o) { o->onConnectionFailure(info, 1); });
      return;
    }
    case kRtmpSenderStateReconnecting: {
      commons::log(commons::kLogInfo, "%s %s: rtmp reconnecting", kTag, where);
      state_ = kConnectionReconnecting;
      const RtmpConnectionInfo info{kConnectionReconnecting};
      observers_->asyncNotify(QOVIX_FROM_HERE,
                              [info](IRtmpConnectionObserver* o) { o->onReconnecting(info); });
      return;
    }
    case kRtmpSenderStateReconnected: {
      // The sender reports nothing else once a reconnect has worked, so
      // this is the stream coming back: connected again. It drops video
      // until a key frame arrives; ask for one now rather than at the next
      // interval.
      commons::log(commons::kLogInfo, "%s %s: rtmp reconnected", kTag, where);
      state_ = kConnectionConnected;
      const RtmpConnectionInfo info{kConnectionConnected};
      observers_->asyncNotify(QOVIX_FROM_HERE,
                              [info](IRtmpConnectionObserver* o) { o->onConnected(info); });
      std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
      std::weak_ptr<char> alive = alive_;
      if (worker) {
        worker->asyncCall(QOVIX_FROM_HERE, [this, alive] {
          if (!alive.expired() && user_) user_->requestKeyFrame();
        });
      }
      return;
    }
    default:
      return;
  }
}

void RtmpConnectionImpl::onRtmpSenderStatisticsInfo(int band_width, int data_flow_count) {
  commons::log(commons::kLogInfo, "%s %s: rtmp statistics info band_width:%d , data_flow_count:%d ",
               kTag, "OnRtmpSenderStatisticsInfo", band_width, data_flow_count);
}

void RtmpConnectionImpl::onStreamingBufferStateChanged(int state) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return;
  std::weak_ptr<char> alive = alive_;
  worker->asyncCall(QOVIX_FROM_HERE, [this, alive, state] {
    if (!alive.expired() && user_) user_->onStreamingBufferState(state);
  });
}

}  // namespace rtmp
}  // namespace qovix
