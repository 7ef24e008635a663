#include "rtmp_streaming_kit/src/main/streaming_kit_impl.h"

#include <openssl/md5.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "rtmp_streaming_kit/src/main/parameters_checker.h"
#include "rtmp_streaming_kit/src/main/sdk_device_makers.h"
#include "rtmp_streaming_kit/src/main/streaming_kit_reporter_impl.h"
#include "sek_sdk/src/main/base_context/library_exports.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"

namespace qovix {
namespace streaming {
namespace {

constexpr char kTag[] = "[StreamingKit]";
constexpr int kCameraStartWaitMs = 10000;

using rtmp::AUDIO_TYPE_CUSTOM;
using rtmp::AUDIO_TYPE_RECORDING;
using rtmp::VIDEO_TYPE_CAMERA;
using rtmp::VIDEO_TYPE_CUSTOM;
using rtmp::VIDEO_TYPE_SCREEN;

rtmp::StreamingKitReporterImpl* reporter() { return rtmp::StreamingKitReporterImpl::instance(); }

// 32 lowercase hex digits: MD5 of the URL followed by the wall-clock
// milliseconds.
std::string makeStreamingId(const std::string& url) {
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const std::string text = url + std::to_string(now_ms);
  uint8_t digest[MD5_DIGEST_LENGTH] = {};
  MD5(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (uint8_t byte : digest) {
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0xF]);
  }
  return id;
}

// Stream keys travel in the stream name and the query: texts the kit shows
// keep scheme, host and application only.
std::string shownUrl(const std::string& url) { return rtmp::reportableUrl(url); }

bool acceptedLogFilter(unsigned int filter) {
  for (unsigned int accepted : {0u, 8u, 12u, 14u, 15u, 2063u}) {
    if (filter == accepted) return true;
  }
  return false;
}

bool acceptedResolution(int width, int height) {
  if (width < 64 || height < 64) return false;
  if (width > height) return width <= 1920 && height <= 1080;
  return width <= 1080 && height <= 1920;
}

}  // namespace

StreamingKitImpl::StreamingKitImpl(LowLevelSdkOptions options)
    : options_(std::move(options)), alive_(std::make_shared<char>(0)) {
  // The kit keeps the runtime (workers, logger) up for its whole life.
  commons::initUtilities();
  event_handlers_ = commons::ObserverManager<IStreamingEventHandler>::create();
}

StreamingKitImpl::~StreamingKitImpl() {
  alive_.reset();
  if (low_level_sdk_) {
    low_level_sdk_->release();
    low_level_sdk_.reset();
  }
  event_handlers_.reset();
  commons::uninitUtilities();
}

bool StreamingKitImpl::checkReady(const char* name) const {
  if (!initialized_) {
    commons::log(commons::kLogError, "%s %s: %s", kTag, name, "streaming kit not initialized!");
    return false;
  }
  if (!low_level_sdk_) {
    commons::log(commons::kLogError, "%s %s: %s", kTag, name,
                 "low level sdk object not available!");
    return false;
  }
  return true;
}

void StreamingKitImpl::postToHandlers(std::function<void(IStreamingEventHandler*)> call) {
  if (!event_handlers_) return;
  if (event_handlers_->asyncNotify(QOVIX_FROM_HERE, std::move(call)) != 0) {
    commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                 "[MODULE_RTC_CB]");
  }
}

void StreamingKitImpl::postStateReport(int state) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return;
  std::weak_ptr<char> alive = alive_;
  worker->asyncCall(QOVIX_FROM_HERE, [this, alive, state] {
    if (alive.expired()) return;
    rtmp::RskConnectionStateChangedReport report;
    report.streamingId = streaming_id_;
    report.state = state;
    reporter()->reportConnectionStateChanged(std::move(report));
  });
}

int StreamingKitImpl::initialize(const StreamingContext& context) {
  if (initialized_) {
    commons::log(commons::kLogError, "%s %s: already initialized!", kTag, "initialize");
    return kInitAlreadyDone;
  }
  enable_audio_streaming_ = context.enableAudioStreaming;
  audio_config_ = context.audioStreamConfiguration;
  enable_video_streaming_ = context.enableVideoStreaming;
  video_config_ = context.videoStreamConfiguration;
  const AudioStreamConfiguration& a = audio_config_;
  const VideoStreamConfiguration& v = video_config_;
  QOVIX_API_TRACE(this,
                  "StreamingContext:(eventHandler:%p, appId:%s, context:%p, "
                  "audio:{enabled:%d,%d|%d|%d|%d}, video:{enabled:%d,%dx%d|%d|%d, orientation "
                  "mode:%d, mirror mode:%d, video encoder mode %d}",
                  static_cast<void*>(context.eventHandler), context.appId ? context.appId : "",
                  context.context, enable_audio_streaming_, a.sampleRateHz, a.numberOfChannels,
                  a.bytesPerSample, a.bitrate, enable_video_streaming_, v.width, v.height,
                  v.framerate, v.bitrate, v.orientationMode, v.mirrorMode, v.videoEncodingMode);
  if (enable_audio_streaming_) rtmp::AudioParametersChecker::check(&audio_config_);
  if (enable_video_streaming_) rtmp::VideoParametersChecker::check(&video_config_, false);
  if (context.eventHandler != nullptr) event_handlers_->addObserver(context.eventHandler);

  int result = 0;
  bool connection_registered = false;
  bool user_registered = false;
  low_level_sdk_ = std::make_unique<LowLevelSdk>(options_);
  const int init_result =
      low_level_sdk_->init(context.context, enable_audio_streaming_, enable_video_streaming_,
                           audio_config_, video_config_);
  if (init_result != 0) {
    commons::log(commons::kLogError, "%s failed to init low level sdk: %d", kTag, init_result);
    result = kInitFailed;
  }
  if (result == 0) {
    const int r = low_level_sdk_->registerConnectionObserver(this);
    connection_registered = r == 0;
    if (r != 0) {
      commons::log(commons::kLogError, "%s %s: %s: %d", kTag, "initialize",
                   "failed to register rtmp connection observer", r);
      result = kInitFailed;
    }
  }
  if (result == 0) {
    const int r = low_level_sdk_->registerRtmpUserObserver(this);
    user_registered = r == 0;
    if (r != 0) {
      commons::log(commons::kLogError, "%s %s: %s, ret: %d", kTag, "initialize",
                   "failed to register rtmp user observer", r);
      result = kInitFailed;
    }
  }
  if (result == 0 && enable_audio_streaming_) {
    const int r = low_level_sdk_->setAudioStreamConfiguration(audio_config_);
    if (r < 0) {
      commons::log(commons::kLogError, "%s %s: %s: %d", kTag, "initialize",
                   "failed to configure audio stream", r);
      result = kInitAudioRefused;
    }
  }
  if (result == 0 && enable_video_streaming_) {
    const int r = low_level_sdk_->setVideoStreamConfiguration(video_config_);
    if (r < 0) {
      commons::log(commons::kLogError, "%s %s: %s: %d", kTag, "initialize",
                   "failed to configure video stream", r);
      result = kInitVideoRefused;
    }
  }
  if (result == 0) {
    const int r = rtmp::runOnMajor([] { return reporter()->initialize(); });
    if (r < 0) {
      commons::log(commons::kLogError, "%s %s: %s: %d", kTag, "initialize",
                   "failed to initialize reporter", r);
      result = kInitFailed;
    }
  }
  if (result == 0) {
    reporter()->setInstallId(low_level_sdk_->getInstallId());
    {
      commons::WriterMutexLock lock(&push_mutex_);
      push_sdk_ = low_level_sdk_.get();
      released_ = false;
    }
    initialized_ = true;
    commons::log(commons::kLogInfo, "%s initialize streaming kit success", kTag);
  } else {
    if (user_registered) low_level_sdk_->unregisterRtmpUserObserver(this);
    if (connection_registered) low_level_sdk_->unregisterConnectionObserver(this);
    if (init_result == 0) low_level_sdk_->release();
    low_level_sdk_.reset();
    commons::log(commons::kLogError, "%s failed to initialize streaming kit: %d", kTag, result);
  }
  rtmp::RskInitializeReport report;
  report.audio = audio_config_;
  report.video = video_config_;
  report.errorCode = result;
  if (result != 0) report.reason = "failed to initialize streaming kit";
  reporter()->reportInitialize(std::move(report));
  return result;
}

void StreamingKitImpl::release(bool sync) {
  (void)sync;
  { QOVIX_API_TRACE(this, "%s", ""); }
  reporter()->reportDestroy(rtmp::RskDestroyReport());
  bool started = false;
  rtmp::runOnMajor([&] {
    started = streaming_started_;
    return 0;
  });
  if (started) stopStreaming();
  {
    // Waits for pushes in flight; later pushes find no sdk.
    commons::WriterMutexLock lock(&push_mutex_);
    push_sdk_ = nullptr;
    released_ = true;
  }
  if (low_level_sdk_) {
    rtmp::runOnMajor([&] {
      if (checkReady("doEnableVideoDevice")) {
        for (int type : {VIDEO_TYPE_CAMERA, VIDEO_TYPE_SCREEN, VIDEO_TYPE_CUSTOM}) {
          if ((low_level_sdk_->getEnabledVideoSources() & type) != 0) {
            doEnableVideoDevice(type, false);
          }
        }
      }
      for (int type : {AUDIO_TYPE_RECORDING, AUDIO_TYPE_CUSTOM}) {
        if ((low_level_sdk_->getEnabledAudioSources() & type) != 0) {
          doEnableAudioDevice(type, false);
        }
      }
      low_level_sdk_->unregisterRtmpUserObserver(this);
      low_level_sdk_->unregisterConnectionObserver(this);
      return 0;
    });
    low_level_sdk_->release();
    low_level_sdk_.reset();
  }
  event_handlers_.reset();
  rtmp::runOnMajor([] {
    reporter()->release();
    return 0;
  });
  initialized_ = false;
  commons::log(commons::kLogInfo, "%s %s: deleting this", kTag, "release");
  delete this;
}

// ---- Starting and stopping ----

int StreamingKitImpl::startStreaming(const char* url) {
  if (url == nullptr || url[0] == '\0') {
    commons::log(commons::kLogError, "Publish url is empty or nil.");
    return kKitNotReady;
  }
  const int active = rtmp::runOnMajor([&] {
    if (!low_level_sdk_) return 0;
    return low_level_sdk_->hasActiveAudioSource() || low_level_sdk_->hasActiveVideoSource() ? 1 : 0;
  });
  if (active != 1) return kKitFailed;
  const std::string shown = shownUrl(url);
  QOVIX_API_TRACE(this, "url: %s audio: %d video: %d", shown.c_str(), enable_audio_streaming_,
                  enable_video_streaming_);
  const std::string target(url);
  const int code = rtmp::runOnMajor([&] {
    // A start while a stream runs is refused and leaves that stream as it
    // is: its id, connection and publishing stay.
    if (initialized_ && low_level_sdk_ && streaming_started_) {
      const std::string text = "streaming is already started";
      postToHandlers([text](IStreamingEventHandler* handler) {
        handler->onStartStreamingFailure(3, text.c_str());
      });
      commons::log(commons::kLogError, "%s onStartStreamingFailure: %s", kTag, text.c_str());
      rtmp::RskStartStreamingResponseReport response;
      response.streamingId = streaming_id_;
      response.errorCode = -1;
      response.reason = text;
      reporter()->reportStartStreamingResponse(std::move(response));
      return 3;
    }
    url_ = target;
    streaming_id_ = makeStreamingId(target);
    rtmp::RskStartStreamingReport report;
    report.url = shown;
    report.streamingId = streaming_id_;
    reporter()->reportStartStreaming(std::move(report));
    reporter()->setStreamingId(streaming_id_);
    std::string failure;
    const int result = doStartStreaming(target, &failure);
    if (result != 0) {
      doStopStreaming();
      postToHandlers([result, failure](IStreamingEventHandler* handler) {
        handler->onStartStreamingFailure(result, failure.c_str());
      });
      commons::log(commons::kLogError, "%s onStartStreamingFailure: %s", kTag, failure.c_str());
    }
    rtmp::RskStartStreamingResponseReport response;
    response.streamingId = streaming_id_;
    response.errorCode = result == 0 ? 0 : -1;
    response.reason = failure;
    reporter()->reportStartStreamingResponse(std::move(response));
    return result;
  });
  return -code;
}

int StreamingKitImpl::doStartStreaming(const std::string& url, std::string* failure) {
  if (!checkReady("startStreaming")) {
    *failure = "streaming kit not initialized yet";
    return 2;
  }
  const int result = low_level_sdk_->connect(url.c_str());
  if (result != 0) {
    *failure = "failed to connect to url: " + shownUrl(url) + " ret: " + std::to_string(result);
    return 6;
  }
  streaming_started_ = true;
  return 0;
}

void StreamingKitImpl::doStopStreaming() {
  streaming_started_ = false;
  if (low_level_sdk_) {
    if (audio_published_) {
      low_level_sdk_->unpublishRtmpAudio();
      audio_published_ = false;
    }
    if (video_published_) {
      low_level_sdk_->unpublishRtmpVideo();
      video_published_ = false;
    }
    low_level_sdk_->disconnect();
  }
  rtmp::RskStopStreamingResponseReport response;
  response.streamingId = streaming_id_;
  reporter()->reportStopStreamingResponse(std::move(response));
  streaming_id_.clear();
  reporter()->setStreamingId(std::string());
}

int StreamingKitImpl::stopStreaming() {
  QOVIX_API_TRACE(this, "%s", "");
  return rtmp::runOnMajor([&] {
    if (!checkReady("stopStreaming")) return kKitNotReady;
    rtmp::RskStopStreamingReport report;
    report.streamingId = streaming_id_;
    reporter()->reportStopStreaming(std::move(report));
    if (streaming_started_) {
      doStopStreaming();
    } else {
      commons::log(commons::kLogWarning, "%s stopStreaming: not started", kTag);
    }
    return 0;
  });
}

// ---- RTMP callbacks (callback worker), moved to the major worker ----

namespace {

void postToMajor(const std::weak_ptr<char>& alive, std::function<void()> task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return;
  worker->asyncCall(QOVIX_FROM_HERE, [alive, task = std::move(task)] {
    if (!alive.expired()) task();
  });
}

}  // namespace

void StreamingKitImpl::onConnected(const rtmp::RtmpConnectionInfo& info) {
  commons::log(commons::kLogInfo, "%s callback: %s", kTag, "onConnected");
  const int state = info.state;
  postToMajor(alive_, [this, state] {
    if (!checkReady("onConnected")) return;
    postStateReport(state);
    connected_ = true;
    postToHandlers([](IStreamingEventHandler* h) { h->onStreamingConnectionStateChanged(1); });
    onConnectedTask();
  });
}

void StreamingKitImpl::onConnectedTask() {
  if (!streaming_started_) {
    commons::log(commons::kLogWarning, "%s not started, ignore", kTag);
    return;
  }
  if (enable_audio_streaming_ && !audio_published_) {
    const int result = low_level_sdk_->publishRtmpAudio();
    if (result != 0) {
      commons::log(commons::kLogError, "%s failed to publish audio, ret: %d", kTag, result);
      return;
    }
    audio_published_ = true;
  }
  if (enable_video_streaming_ && !video_published_ && !video_muted_) {
    const int result = low_level_sdk_->publishRtmpVideo();
    if (result != 0) {
      commons::log(commons::kLogError, "%s failed to publish video, ret: %d", kTag, result);
      return;
    }
    video_published_ = true;
  }
  postToHandlers([](IStreamingEventHandler* h) { h->onStartStreamingSuccess(); });
  commons::log(commons::kLogInfo, "%s onStartStreamingSuccess", kTag);
}

void StreamingKitImpl::onDisconnected(const rtmp::RtmpConnectionInfo& info) {
  commons::log(commons::kLogInfo, "%s callback: %s", kTag, "onDisconnected");
  const int state = info.state;
  postToMajor(alive_, [this, state] {
    connected_ = false;
    postStateReport(state);
    postToHandlers([](IStreamingEventHandler* h) { h->onStreamingConnectionStateChanged(0); });
  });
}

void StreamingKitImpl::onReconnecting(const rtmp::RtmpConnectionInfo& info) {
  commons::log(commons::kLogInfo, "%s callback: %s", kTag, "onReconnecting");
  const int state = info.state;
  postToMajor(alive_, [this, state] {
    postStateReport(state);
    postToHandlers([](IStreamingEventHandler* h) { h->onStreamingConnectionStateChanged(2); });
  });
}

void StreamingKitImpl::onConnectionLost(const rtmp::RtmpConnectionInfo& info) {
  commons::log(commons::kLogInfo, "%s callback: %s", kTag, "onConnectionLost");
  const int state = info.state;
  postToMajor(alive_, [this, state] { postStateReport(state); });
}

void StreamingKitImpl::onConnectionFailure(const rtmp::RtmpConnectionInfo& info, int reason) {
  (void)reason;
  commons::log(commons::kLogInfo, "%s callback: %s", kTag, "onConnectionFailure");
  postToHandlers([](IStreamingEventHandler* h) { h->onStreamingConnectionStateChanged(3); });
  const int state = info.state;
  postToMajor(alive_, [this, state] {
    postStateReport(state);
    if (streaming_started_ && !connected_) {
      doStopStreaming();
      postToHandlers([](IStreamingEventHandler* h) {
        commons::log(commons::kLogError, "%s onStartStreamingFailure: %s", kTag,
                     "failed to connect to RTMP");
        h->onStartStreamingFailure(6, "failed to connect to RTMP");
      });
    }
    connected_ = false;
  });
}

void StreamingKitImpl::onAudioTrackPublishSuccess(qovix_refptr<rtc::ILocalAudioTrack> track) {
  (void)track;
  commons::log(commons::kLogInfo, "%s callback: %s", kTag, "onAudioTrackPublishSuccess");
}

void StreamingKitImpl::onAudioTrackPublicationFailure(qovix_refptr<rtc::ILocalAudioTrack> track,
                                                      int error) {
  (void)track;
  (void)error;
  commons::log(commons::kLogInfo, "%s callback: %s", kTag, "onAudioTrackPublicationFailure");
  postToMajor(alive_, [this] {
    audio_published_ = false;
    postToHandlers([](IStreamingEventHandler* h) {
      h->onMediaStreamingError(2, "audio track publication failure.");
    });
  });
}

void StreamingKitImpl::onVideoTrackPublishSuccess(qovix_refptr<rtc::ILocalVideoTrack> track) {
  (void)track;
  commons::log(commons::kLogInfo, "%s callback: %s", kTag, "onVideoTrackPublishSuccess");
}

void StreamingKitImpl::onVideoTrackPublicationFailure(qovix_refptr<rtc::ILocalVideoTrack> track,
                                                      int error) {
  (void)track;
  (void)error;
  commons::log(commons::kLogInfo, "%s callback: %s", kTag, "onVideoTrackPublicationFailure");
  postToMajor(alive_, [this] {
    video_published_ = false;
    postToHandlers([](IStreamingEventHandler* h) {
      h->onMediaStreamingError(3, "video track publication failure.");
    });
  });
}

rtmp::RtmpConnectionImpl* StreamingKitImpl::connectionForTesting() {
  return low_level_sdk_ ? low_level_sdk_->connectionForTesting() : nullptr;
}

// ---- Sources ----

int StreamingKitImpl::doEnableAudioDevice(int type, bool enabled) {
  if (!checkReady("doEnableAudioDevice")) return kKitNotReady;
  if (enabled == audio_device_enabled_) {
    commons::log(commons::kLogInfo, "%s audio device already %s", kTag,
                 enabled ? "enabled" : "disabled");
    return 0;
  }
  const int result = low_level_sdk_->setAudioEnabled(type, enabled);
  if (result != 0) {
    commons::log(commons::kLogError, "%s failed to %s audio recording", kTag,
                 enabled ? "enable" : "disable");
    return result;
  }
  low_level_sdk_->setAudioSourceEnabled(type, enabled);
  commons::log(commons::kLogInfo, "%s %s audio recording success", kTag,
               enabled ? "enable" : "disable");
  audio_device_enabled_ = enabled;
  return 0;
}

int StreamingKitImpl::doEnableVideoDevice(int type, bool enabled) {
  if (!checkReady("doEnableVideoDevice")) return kKitNotReady;
  const int result = low_level_sdk_->setVideoEnabled(type, enabled);
  if (result != 0) {
    commons::log(commons::kLogError, "%s failed to %s video capture", kTag,
                 enabled ? "enable" : "disable");
    return result;
  }
  low_level_sdk_->setVideoSourceEnabled(type, enabled);
  commons::log(commons::kLogInfo, "%s %s video capture success", kTag,
               enabled ? "enable" : "disable");
  return 0;
}

int StreamingKitImpl::enableAudioRecording(bool enabled) {
  QOVIX_API_TRACE(this, "enabled: %d", enabled);
  return rtmp::runOnMajor([&] { return doEnableAudioDevice(AUDIO_TYPE_RECORDING, enabled); });
}

int StreamingKitImpl::enableVideoCapturing(bool enabled) {
  QOVIX_API_TRACE(this, "enabled: %d", enabled);
  const int result = rtmp::runOnMajor([&] {
    if (low_level_sdk_ && (low_level_sdk_->getEnabledVideoSources() & VIDEO_TYPE_SCREEN) != 0) {
      return kKitWrongSource;
    }
    return doEnableVideoDevice(VIDEO_TYPE_CAMERA, enabled);
  });
  if (enabled) {
    // The wait holds the camera's start signal, not the wrapper, so a
    // release meanwhile cannot pull it away from under the caller.
    std::shared_ptr<commons::OneShotEvent> started;
    rtmp::runOnMajor([&] {
      if (!checkReady("getCameraCapturer")) return 0;
      rtmp::CameraCapturerWrapper* camera = low_level_sdk_->getCameraCapturer();
      if (camera != nullptr) started = camera->cameraStarted();
      return 0;
    });
    if (started) started->wait(kCameraStartWaitMs);
  }
  return result;
}

int StreamingKitImpl::setExternalAudioSource(bool enable) {
  QOVIX_API_TRACE(this, "enable: %d", enable);
  return rtmp::runOnMajor([&] {
    if (!low_level_sdk_) return doEnableAudioDevice(AUDIO_TYPE_CUSTOM, enable);
    const int set = low_level_sdk_->getEnabledAudioSources();
    if (!enable) {
      return (set & AUDIO_TYPE_CUSTOM) != 0 ? doEnableAudioDevice(AUDIO_TYPE_CUSTOM, false) : 0;
    }
    int last = 0;
    if ((set & AUDIO_TYPE_RECORDING) != 0) last = doEnableAudioDevice(AUDIO_TYPE_RECORDING, false);
    if ((set & AUDIO_TYPE_CUSTOM) != 0) last = doEnableAudioDevice(AUDIO_TYPE_CUSTOM, false);
    if (last < 0) return last;
    return doEnableAudioDevice(AUDIO_TYPE_CUSTOM, true);
  });
}

int StreamingKitImpl::setExternalVideoSource(bool enable) {
  QOVIX_API_TRACE(this, "enable: %d", enable);
  return rtmp::runOnMajor([&] {
    if (!low_level_sdk_) return doEnableVideoDevice(VIDEO_TYPE_CUSTOM, enable);
    const int set = low_level_sdk_->getEnabledVideoSources();
    if (!enable) {
      return (set & VIDEO_TYPE_CUSTOM) != 0 ? doEnableVideoDevice(VIDEO_TYPE_CUSTOM, false) : 0;
    }
    int last = 0;
    for (int type : {VIDEO_TYPE_CAMERA, VIDEO_TYPE_SCREEN, VIDEO_TYPE_CUSTOM}) {
      if ((set & type) != 0) last = doEnableVideoDevice(type, false);
    }
    if (last < 0) return last;
    return doEnableVideoDevice(VIDEO_TYPE_CUSTOM, true);
  });
}

int StreamingKitImpl::startScreenCapture(void* data, int width, int height) {
  return rtmp::runOnMajor([&] {
    const int set = low_level_sdk_ ? low_level_sdk_->getEnabledVideoSources() : 0;
    if ((set & VIDEO_TYPE_CAMERA) != 0) return kKitWrongState;
    if (width < 64 || height < 64) {
      commons::log(commons::kLogWarning,
                   "module: %s, funtion name: %s, width or height argument invalid, width: %d, "
                   "height: %d",
                   kTag, "operator()", width, height);
      return kKitInvalidArgument;
    }
    if (data == nullptr) return kKitInvalidArgument;
    if ((set & VIDEO_TYPE_SCREEN) != 0) return 0;
    if (!checkReady("doEnableVideoDevice")) return kKitNotReady;
    low_level_sdk_->setScreenCaptureParameters(data, width, height);
    return doEnableVideoDevice(VIDEO_TYPE_SCREEN, true);
  });
}

void StreamingKitImpl::stopScreenCapture() {
  rtmp::runOnMajor([&] {
    if (low_level_sdk_ && (low_level_sdk_->getEnabledVideoSources() & VIDEO_TYPE_SCREEN) != 0) {
      doEnableVideoDevice(VIDEO_TYPE_SCREEN, false);
    }
    return 0;
  });
}

int StreamingKitImpl::pushVideo(const webrtc::VideoFrame& frame) {
  commons::ReaderMutexLock lock(&push_mutex_);
  if (released_) return kKitNotReady;
  if (push_sdk_ == nullptr || (push_sdk_->getEnabledVideoSources() & VIDEO_TYPE_CUSTOM) == 0) {
    commons::log(commons::kLogError, "%s %s: %s", kTag, "pushExternalVideoFrame",
                 "Not an external custom video type!");
    return kKitFailed;
  }
  return push_sdk_->sendVideoFrame(frame);
}

int StreamingKitImpl::pushExternalVideoFrame(const util::StreamingKitVideoFrame& frame) {
  {
    commons::ReaderMutexLock lock(&push_mutex_);
    if (released_) return kKitNotReady;
    if (push_sdk_ == nullptr || (push_sdk_->getEnabledVideoSources() & VIDEO_TYPE_CUSTOM) == 0) {
      commons::log(commons::kLogError, "%s %s: %s", kTag, "pushExternalVideoFrame",
                   "Not an external custom video type!");
      return kKitFailed;
    }
  }
  webrtc::VideoFrame converted = webrtc::VideoFrame::Builder().build();
  const int result = util::convertStreamingKitFrame(frame, &converted);
  if (result != 0) {
    commons::log(commons::kLogError, "%s: failed to convert external video frame, err:%d", kTag,
                 result);
    return result;
  }
  return pushVideo(converted);
}

int StreamingKitImpl::pushExternalVideoFrame(const webrtc::VideoFrame& frame) {
  return pushVideo(frame);
}

int StreamingKitImpl::pushExternalAudioFrame(const ExternalAudioFrame& frame) {
  commons::ReaderMutexLock lock(&push_mutex_);
  if (released_) return kKitNotReady;
  if (push_sdk_ == nullptr || (push_sdk_->getEnabledAudioSources() & AUDIO_TYPE_CUSTOM) == 0) {
    commons::log(commons::kLogError, "%s %s: %s", kTag, "pushExternalAudioFrame",
                 "Not an external custom audio type!");
    return kKitFailed;
  }
  if (frame.samplesPerChannel <= 0 || frame.channels <= 0 || frame.samplesPerSec <= 0 ||
      frame.bytesPerSample <= 0) {
    return kKitInvalidArgument;
  }
  return push_sdk_->sendAudioPcmData(
      frame.buffer, static_cast<uint32_t>(frame.renderTimeMs),
      static_cast<size_t>(frame.samplesPerChannel), static_cast<size_t>(frame.bytesPerSample),
      static_cast<size_t>(frame.channels), static_cast<uint32_t>(frame.samplesPerSec));
}

int StreamingKitImpl::switchCamera() {
  QOVIX_API_TRACE(this, "%s", "");
  return rtmp::runOnMajor([&] {
    if (!low_level_sdk_ || (low_level_sdk_->getEnabledVideoSources() & VIDEO_TYPE_CAMERA) == 0) {
      return kKitWrongSource;
    }
    if (!checkReady("switchCamera")) return kKitNotReady;
    return low_level_sdk_->switchCamera();
  });
}

ICameraCapturer* StreamingKitImpl::getCameraCapturer() {
  QOVIX_API_TRACE(this, "%s", "");
  ICameraCapturer* camera = nullptr;
  rtmp::runOnMajor([&] {
    if (!checkReady("getCameraCapturer")) return 0;
    camera = low_level_sdk_->getCameraCapturer();
    commons::log(commons::kLogInfo, "%s %s return: %p", kTag, "getCameraCapturer",
                 static_cast<void*>(camera));
    return 0;
  });
  return camera;
}

IVideoPreviewRenderer* StreamingKitImpl::getVideoPreviewRenderer() {
  QOVIX_API_TRACE(this, "%s", "");
  IVideoPreviewRenderer* preview = nullptr;
  rtmp::runOnMajor([&] {
    if (!checkReady("getVideoPreviewRenderer")) return 0;
    preview = low_level_sdk_->getVideoPreviewRenderer();
    commons::log(commons::kLogInfo, "%s %s return: %p", kTag, "getVideoPreviewRenderer",
                 static_cast<void*>(preview));
    return 0;
  });
  return preview;
}

// ---- Settings, observers, logs ----

int StreamingKitImpl::muteAudioStream(bool muted) {
  QOVIX_API_TRACE(this, "muted: %d", muted);
  return rtmp::runOnMajor([&] {
    if (!checkReady("operator()")) return kKitNotReady;
    if (muted == audio_muted_) {
      commons::log(commons::kLogWarning, "%s muteAudioStream, already %s", kTag,
                   muted ? "muted" : "un-muted");
      return 0;
    }
    audio_muted_ = muted;
    return low_level_sdk_->adjustRecordingSignalVolume(muted ? 0 : saved_recording_volume_);
  });
}

int StreamingKitImpl::muteVideoStream(bool mute) {
  QOVIX_API_TRACE(this, "mute: %d", mute);
  return rtmp::runOnMajor([&] {
    if (!checkReady("operator()")) return kKitNotReady;
    if (mute == video_muted_) {
      commons::log(commons::kLogWarning, "%s muteVideoStream, already %s", kTag,
                   mute ? "muted" : "un-muted");
      return 0;
    }
    video_muted_ = mute;
    if (mute) {
      if (!video_published_) return 0;
      video_published_ = false;
      return low_level_sdk_->unpublishRtmpVideo();
    }
    if (streaming_started_ && connected_ && enable_video_streaming_ && !video_published_) {
      const int result = low_level_sdk_->publishRtmpVideo();
      if (result != 0) {
        commons::log(commons::kLogError, "%s failed to publish video, ret: %d", kTag, result);
        return result;
      }
      video_published_ = true;
    }
    return 0;
  });
}

int StreamingKitImpl::adjustRecordingSignalVolume(int volume) {
  QOVIX_API_TRACE(this, "volume: %d", volume);
  if (static_cast<unsigned int>(volume) > 400) {
    commons::log(commons::kLogWarning, "module: %s, function name: %s, volume invalid, volume: %d",
                 kTag, "adjustRecordingSignalVolume", volume);
    return kKitInvalidArgument;
  }
  return rtmp::runOnMajor([&] {
    if (!checkReady("adjustRecordingSignalVolume")) return kKitNotReady;
    if (audio_muted_) {
      saved_recording_volume_ = volume;
      return 0;
    }
    return low_level_sdk_->adjustRecordingSignalVolume(volume);
  });
}

int StreamingKitImpl::setAudioStreamConfiguration(const AudioStreamConfiguration& config) {
  QOVIX_API_TRACE(this, "config: (%d|%d|%d|%d)", config.sampleRateHz, config.numberOfChannels,
                  config.bytesPerSample, config.bitrate);
  // The audio configuration given to initialize stays in force.
  return 0;
}

int StreamingKitImpl::setVideoStreamConfiguration(const VideoStreamConfiguration& config) {
  QOVIX_API_TRACE(this, "config: (%dx%d, fps: %d, bitrate: %d)", config.width, config.height,
                  config.framerate, config.bitrate);
  return rtmp::runOnMajor([&] {
    if (!checkReady("setVideoStreamConfiguration")) return kKitNotReady;
    video_config_ = config;
    const int result = low_level_sdk_->setVideoStreamConfiguration(video_config_);
    if (result < 0) {
      commons::log(commons::kLogError, "%s failed to configure video stream: %d", kTag, result);
    }
    return result;
  });
}

int StreamingKitImpl::switchResolution(int width, int height) {
  QOVIX_API_TRACE(this, "config: (%dx%d, width: %d, height: %d)", width, height, width, height);
  int precheck = 0;
  rtmp::runOnMajor([&] {
    const int set = low_level_sdk_ ? low_level_sdk_->getEnabledVideoSources() : 0;
    if ((set & VIDEO_TYPE_CAMERA) == 0) {
      precheck = kKitWrongState;
    } else if (streaming_started_) {
      precheck = kKitWrongSource;
    }
    return 0;
  });
  if (precheck != 0) return precheck;
  if (!acceptedResolution(width, height)) {
    commons::log(commons::kLogWarning,
                 "module: %s, funtion name: %s, width or height argument invalid, width: %d, "
                 "height: %d",
                 kTag, "switchResolution", width, height);
    return kKitInvalidArgument;
  }
  return rtmp::runOnMajor([&] {
    if (!checkReady("switchResolution")) return kKitNotReady;
    const int result = low_level_sdk_->switchResolution(width, height);
    if (result < 0) {
      commons::log(commons::kLogError, "%s failed to switch video resolution: %d", kTag, result);
    }
    return result;
  });
}

int StreamingKitImpl::snapshot(rtmp::ISnapshotCallback* callback) {
  if (callback == nullptr) {
    commons::log(commons::kLogWarning, "module: %s, function name: %s, callback invalid", kTag,
                 "snapshot");
    return kKitInvalidArgument;
  }
  return rtmp::runOnMajor([&] {
    if (!checkReady("snapshot")) return kKitNotReady;
    return low_level_sdk_->snapshot(callback);
  });
}

int StreamingKitImpl::registerAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) {
    commons::log(commons::kLogWarning,
                 "module: %s, function name: %s, can not regist null observer", kTag,
                 "registerAudioFrameObserver");
    return kKitInvalidArgument;
  }
  return rtmp::runOnMajor([&] {
    if (!checkReady("registerAudioFrameObserver")) return kKitNotReady;
    return low_level_sdk_->registerAudioFrameObserver(observer);
  });
}

void StreamingKitImpl::unregisterAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) {
    commons::log(commons::kLogWarning,
                 "module: %s, function name: %s, can not unregist null observer", kTag,
                 "unregisterAudioFrameObserver");
    return;
  }
  rtmp::runOnMajor([&] {
    if (checkReady("unregisterAudioFrameObserver")) {
      low_level_sdk_->unregisterAudioFrameObserver(observer);
    }
    return 0;
  });
}

int StreamingKitImpl::registerVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) {
  if (observer == nullptr) {
    commons::log(commons::kLogWarning,
                 "module: %s, function name: %s, video frame observer is null", kTag,
                 "registerVideoFrameObserver");
    return kKitFailed;
  }
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return rtmp::runOnMajor([&] {
    if (!checkReady("registerVideoFrameObserver")) return kKitNotReady;
    return low_level_sdk_->registerVideoFrameObserver(observer);
  });
}

void StreamingKitImpl::unregisterVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) {
  if (observer == nullptr) {
    commons::log(commons::kLogWarning,
                 "module: %s, function name: %s, video frame observer is null", kTag,
                 "unregisterVideoFrameObserver");
    return;
  }
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  rtmp::runOnMajor([&] {
    if (checkReady("unregisterVideoFrameObserver")) {
      low_level_sdk_->unregisterVideoFrameObserver(observer);
    }
    return 0;
  });
}

bool StreamingKitImpl::addVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) {
  if (!filter) {
    commons::log(commons::kLogWarning, "module: %s, function name: %s, filter is null", kTag,
                 "addVideoFilter");
    return false;
  }
  QOVIX_API_TRACE(this, "filter: %p", static_cast<void*>(filter.get()));
  return rtmp::runOnMajor([&] {
           if (!checkReady("addVideoFilter")) return kKitNotReady;
           return low_level_sdk_->addVideoFilter(filter);
         }) == 0;
}

bool StreamingKitImpl::removeVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) {
  if (!filter) {
    commons::log(commons::kLogWarning, "module: %s, function name: %s, filter is null", kTag,
                 "removeVideoFilter");
    return false;
  }
  QOVIX_API_TRACE(this, "filter: %p", static_cast<void*>(filter.get()));
  return rtmp::runOnMajor([&] {
           if (!checkReady("removeVideoFilter")) return kKitNotReady;
           return low_level_sdk_->removeVideoFilter(filter);
         }) == 0;
}

int StreamingKitImpl::setLogFile(const char* file_path) {
  if (file_path == nullptr || file_path[0] == '\0') {
    commons::log(commons::kLogWarning, "module: %s, function name: %s, filePath is null", kTag,
                 "setLogFile");
    return kKitInvalidArgument;
  }
  QOVIX_API_TRACE(this, "filePath: %s", file_path);
  return rtmp::runOnMajor([&] {
    if (!checkReady("setLogFile")) return kKitNotReady;
    const int result = low_level_sdk_->setLogFile(file_path);
    rtmp::RskSetLogFileReport report;
    report.errorCode = result;
    if (result != 0) report.reason = "failed to set log file";
    reporter()->reportSetLogFile(std::move(report));
    return result;
  });
}

int StreamingKitImpl::setLogFilter(unsigned int filter) {
  if (!acceptedLogFilter(filter)) return kKitInvalidArgument;
  QOVIX_API_TRACE(this, "filter: %d", static_cast<int>(filter));
  return rtmp::runOnMajor([&] {
    if (!checkReady("setLogFilter")) return kKitNotReady;
    return low_level_sdk_->setLogFilter(filter);
  });
}

int StreamingKitImpl::setLogFileSize(unsigned int file_size_in_kbytes) {
  if (file_size_in_kbytes >= 4194304u) {
    commons::log(commons::kLogWarning, "module: %s, function name: %s, log file size is too large",
                 kTag, "setLogFileSize");
    return kKitInvalidArgument;
  }
  QOVIX_API_TRACE(this, "fileSizeInKBytes: %u", file_size_in_kbytes);
  return rtmp::runOnMajor([&] {
    if (!checkReady("setLogFileSize")) return kKitNotReady;
    return low_level_sdk_->setLogFileSize(file_size_in_kbytes);
  });
}

}  // namespace streaming
}  // namespace qovix

QOVIX_EXPORT qovix::streaming::IStreamingKit* createQovixStreamingKit() {
  return new qovix::streaming::StreamingKitImpl(qovix::streaming::sdkDeviceOptions());
}
