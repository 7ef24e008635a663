// The engine's video operations: the choices go into the main channel's
// default options (major worker); tracks come from the local track manager.

#include <cjson/cJSON.h>

#include <limits>
#include <memory>
#include <string>

#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/engine/builtin_extensions.h"
#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr int kDisconnected = 1;

int enableFilter(ExtensionFilterRegistry* registry, const char* name, const char* provider,
                 bool enable) {
  return enable ? registry->createExtensionFilter(name, provider)
                : registry->removeExtensionFilter(name, provider);
}

// The filter of `name` and `provider` in `registry`, with `size` as the
// filters take it: 0, -1 when the registry has no such filter, -2 for a
// size beyond what a filter takes.
int findFilter(ExtensionFilterRegistry* registry, const char* name, const char* provider,
               size_t size, qovix_refptr<IVideoFilter>* filter, int* length) {
  *filter = registry->findExtensionFilter(name, provider);
  if (!*filter) return errorResult(kErrFailed);
  if (size > static_cast<size_t>(std::numeric_limits<int>::max()))
    return errorResult(kErrInvalidArgument);
  *length = static_cast<int>(size);
  return 0;
}

int setFilterProperty(ExtensionFilterRegistry* registry, const char* name, const char* provider,
                      const char* key, const void* value, size_t size) {
  qovix_refptr<IVideoFilter> filter;
  int length = 0;
  const int found = findFilter(registry, name, provider, size, &filter, &length);
  return found != 0 ? found : filter->setProperty(key, value, length);
}

int getFilterProperty(ExtensionFilterRegistry* registry, const char* name, const char* provider,
                      const char* key, void* value, size_t size) {
  qovix_refptr<IVideoFilter> filter;
  int length = 0;
  const int found = findFilter(registry, name, provider, size, &filter, &length);
  return found != 0 ? found : filter->getProperty(key, value, length);
}

// The value `connection` holds for the parameter `key`, when it holds one;
// the answer is an object keyed by the parameter names.
struct ParameterValue {
  bool found = false;
  bool isText = false;
  bool isBool = false;
  std::string text;
  bool flag = false;
};

ParameterValue readParameter(IChannelConnection* connection, const char* key) {
  ParameterValue value;
  const std::string keys = std::string("[\"") + key + "\"]";
  std::string answer;
  if (connection->getParameters(keys.c_str(), &answer) != 0) return value;
  cJSON* root = cJSON_Parse(answer.c_str());
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
  if (cJSON_IsString(item) && item->valuestring != nullptr) {
    value.found = value.isText = true;
    value.text = item->valuestring;
  } else if (cJSON_IsBool(item)) {
    value.found = value.isBool = true;
    value.flag = cJSON_IsTrue(item);
  }
  cJSON_Delete(root);
  return value;
}

}  // namespace

int RtcEngineImpl::enableVideo() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::log(commons::kLogInfo, "API call to enable video");
  setJsonParameter("rtc.video.enabled", cJSON_CreateBool(1));
  // The camera follows, for a broadcaster now and for a later one by the
  // kept choice (an audience's -8 is no failure of this call).
  enableLocalVideo(true);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.autoSubscribeVideo = true;
    return 0;
  });
  channel_manager_->setVideoDisabled(false);
  if (base::AudioSessionStore* store = sessionStore()) store->onLocalVideoEnabled();
  return 0;
}

int RtcEngineImpl::disableVideo() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::log(commons::kLogInfo, "API call to disable video");
  setJsonParameter("rtc.video.enabled", cJSON_CreateBool(0));
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishCamera = false;
    default_options_.autoSubscribeVideo = false;
    return 0;
  });
  enableLocalVideo(false);
  channel_manager_->setVideoDisabled(true);
  if (base::AudioSessionStore* store = sessionStore()) {
    store->sendEvent(base::kAudioRoutingEventLocalVideo, 1);
  }
  return 0;
}

int RtcEngineImpl::enableLocalVideo(bool enabled) {
  return enableLocalVideoInternal(enabled, true);
}

int RtcEngineImpl::enableLocalVideoInternal(bool enabled, bool update_default) {
  QOVIX_API_TRACE(this, "enabled:%d", enabled);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const int role_check = runOnMajor(QOVIX_FROM_HERE, [&] {
    // Kept also for an audience: it holds once the role is broadcaster.
    if (update_default) default_options_.publishCamera = enabled;
    return default_options_.clientRoleType.value_or(0) == 1 ? 0 : errorResult(kErrInvalidState);
  });
  if (role_check != 0) return role_check;
  base::AudioSessionStore* store = sessionStore();
  if (enabled) {
    if (store != nullptr) store->sendEvent(base::kAudioRoutingEventLocalVideo, 0);
    if (!local_track_manager_->cameraTrack()) {
      local_track_manager_->createLocalCameraTrack();
      commons::log(commons::kLogInfo, "API call to enable local video : create local camera track");
    }
    if (mainConnectionState() != kDisconnected) {
      commons::log(commons::kLogInfo, "API call to lighten camera");
      setJsonParameter("rtc.video.camera.on", cJSON_CreateBool(1));
      ChannelMediaOptions only;
      only.publishCamera = true;
      updateMainMediaOptions(only);
    }
  } else {
    if (store != nullptr) store->sendEvent(base::kAudioRoutingEventLocalVideo, 1);
    qovix_refptr<ILocalVideoTrack> camera = local_track_manager_->cameraTrack();
    if (camera && defaultConnection()) {
      ChannelMediaOptions only;
      only.publishCamera = false;
      updateMainMediaOptions(only);
      runOnMajor(QOVIX_FROM_HERE, [&] {
        camera->setEnabled(false);
        return 0;
      });
    }
  }
  return setJsonParameter("rtc.video.capture", cJSON_CreateBool(enabled ? 1 : 0));
}

int RtcEngineImpl::muteLocalVideoStream(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishCamera = !mute;
    return 0;
  });
  if (mainConnectionState() == kDisconnected) {
    commons::log(commons::kLogInfo,
                 "API call to mute local video stream before join channel: mute %d", mute ? 1 : 0);
    return 0;
  }
  ChannelMediaOptions only;
  only.publishCamera = !mute;
  return channel_manager_->updateMediaOptions(0, only).result();
}

int RtcEngineImpl::muteAllRemoteVideoStreams(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (base::AudioSessionStore* store = sessionStore()) {
    store->sendEvent(base::kAudioRoutingEventMuteRemoteVideo, mute ? 1 : 0);
  }
  return muteAllRemote(&ChannelMediaOptions::autoSubscribeVideo, mute, "video");
}

int RtcEngineImpl::setDefaultMuteAllRemoteVideoStreams(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return setDefaultMuteAllRemote(&ChannelMediaOptions::autoSubscribeVideo, mute);
}

int RtcEngineImpl::enableDualStreamMode(bool enabled) {
  QOVIX_API_TRACE(this, "enabled:%d", enabled);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    qovix_refptr<ILocalVideoTrack> camera = local_track_manager_->cameraTrack();
    if (!camera) {
      camera = local_track_manager_->createLocalCameraTrack();
      commons::log(commons::kLogInfo,
                   "API call to enable dual stream mode : create local camera track");
    }
    // Without a camera track there is nothing to switch.
    if (!camera) return errorResult(kErrFailed);
    // -1: the minor stream's size and rate follow from the major stream's.
    SimulcastStreamConfig minor;
    minor.dimensions = {-1, -1};
    minor.bitrate = -1;
    return camera->enableSimulcastStream(enabled, minor);
  });
}

int RtcEngineImpl::createLocalCameraTrackForDefaultChannel() {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const int role_check = runOnMajor(QOVIX_FROM_HERE, [&] {
    return default_options_.clientRoleType.value_or(0) == 1 ? 0 : errorResult(kErrInvalidState);
  });
  if (role_check != 0) return role_check;
  if (!local_track_manager_->cameraTrack()) {
    local_track_manager_->createLocalCameraTrack();
    commons::log(commons::kLogInfo, "API call to start preview : create local camera track");
  }
  return 0;
}

int RtcEngineImpl::startPreview() {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::log(commons::kLogInfo, "API call to start preview");
  createLocalCameraTrackForDefaultChannel();
  return local_track_manager_->startPreview();
}

int RtcEngineImpl::stopPreview() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::log(commons::kLogInfo, "API call to stop preview");
  return local_track_manager_->stopPreview();
}

int RtcEngineImpl::switchCamera() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return local_track_manager_->switchCamera();
}

int RtcEngineImpl::setupLocalVideo(const VideoCanvas& canvas) {
  QOVIX_API_TRACE(this, "canvas:(view:%p, renderMode:%d, uid:%u, priv:%p)", canvas.view,
                  canvas.renderMode, canvas.uid, canvas.priv);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  local_track_manager_->setupLocalVideo(canvas);
  if (canvas.isScreenView) return 0;
  return local_track_manager_->setCameraRenderMode(canvas.renderMode);
}

int RtcEngineImpl::setLocalRenderMode(int render_mode) {
  QOVIX_API_TRACE(this, "renderMode:%d", render_mode);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return local_track_manager_->setCameraRenderMode(render_mode);
}

int RtcEngineImpl::setLocalVideoMirrorMode(int mirror_mode) {
  QOVIX_API_TRACE(this, "mirrorMode:%d", mirror_mode);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return local_track_manager_->setLocalVideoMirrorMode(mirror_mode);
}

int RtcEngineImpl::setupRemoteVideo(const VideoCanvas& canvas, conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "canvas:(view:%p, renderMode:%d, uid:%u, priv:%p), connectionId:%d",
                  canvas.view, canvas.renderMode, canvas.uid, canvas.priv,
                  static_cast<int>(connection_id));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (canvas.uid == 0) return errorResult(kErrInvalidUserId);
  commons::log(commons::kLogInfo, "API call to setupRemoteVideo uid %u, connection Id %d",
               canvas.uid, static_cast<int>(connection_id));
  const int result =
      channel_manager_->setupRemoteVideo(connection_id, canvas.uid, canvas.view).result();
  if (result != 0) return result;
  return channel_manager_->setRemoteRenderMode(connection_id, canvas.uid, canvas.renderMode)
      .result();
}

int RtcEngineImpl::setRemoteRenderMode(uint32_t uid, int render_mode, conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "uid:%u, renderMode:%d, connectionId:%d", uid, render_mode,
                  static_cast<int>(connection_id));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->setRemoteRenderMode(connection_id, uid, render_mode).result();
}

int RtcEngineImpl::muteRemoteVideoStream(uint32_t uid, bool mute, conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "uid:%u, mute:%d, connectionId:%d", uid, mute,
                  static_cast<int>(connection_id));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const std::string user = std::to_string(uid);
  return channel_manager_->muteRemoteVideoStream(connection_id, user.c_str(), mute).result();
}

int RtcEngineImpl::setRemoteVideoStreamType(uint32_t uid, int stream_type) {
  QOVIX_API_TRACE(this, "uid:%u, streamType:%d", uid, stream_type);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  const std::string user = std::to_string(uid);
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    ILocalUser* local_user = connection->localUser();
    if (local_user == nullptr) return errorResult(kErrNotInitialized);
    VideoSubscriptionOptions options;
    options.type = static_cast<decltype(options.type)>(stream_type);
    options.encodedFrameOnly = false;
    return local_user->subscribeVideo(user.c_str(), options);
  });
}

int RtcEngineImpl::setRemoteDefaultVideoStreamType(int stream_type) {
  QOVIX_API_TRACE(this, "streamType:%d", stream_type);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.defaultVideoStreamType = stream_type;
    return 0;
  });
}

int RtcEngineImpl::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                                conn_id_t connection_id) {
  QOVIX_API_TRACE(this,
                  "config:(codecType:%d, dimensions:(width:%d, height:%d), frameRate:%d, "
                  "bitrate:%d, minBitrate:%d, orientationMode:%d, degradationPreference:%d), "
                  "connectionId:%d",
                  config.codecType, config.dimensions.width, config.dimensions.height,
                  config.frameRate, config.bitrate, config.minBitrate, config.orientationMode,
                  config.degradationPreference, static_cast<int>(connection_id));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  if (mainConnectionState() == kDisconnected) applyHardwareEncoderHints(connection.get());
  VideoEncoderConfiguration copy = config;
  // The application speaks kbit/s, the tracks bit/s; 0 and -1 ask the
  // track for a rate of its own.
  if (copy.bitrate > 0) copy.bitrate *= 1000;
  const int local = local_track_manager_->setVideoEncoderConfiguration(copy);
  if (local != 0) return local;
  return channel_manager_->setVideoEncoderConfiguration(copy, connection_id).result();
}

void RtcEngineImpl::applyHardwareEncoderHints(IChannelConnection* connection) {
  const ParameterValue hw = readParameter(connection, "engine.video.enable_hw_encoder");
  if (hw.isText) {
    if (hw.text == "true") setVideoOptionsJson("{\"enable_hw_encoder\":true}");
    if (hw.text == "false") setVideoOptionsJson("{\"enable_hw_encoder\":false}");
  } else if (hw.isBool) {
    setVideoOptionsJson(hw.flag ? "{\"enable_hw_encoder\":true}" : "{\"enable_hw_encoder\":false}");
  }
  const ParameterValue policy =
      readParameter(connection, "engine.video.override_smallvideo_not_use_hwenc_policy");
  if (policy.isText) {
    setVideoOptionsJson(policy.text == "true"
                            ? "{\"vdm_not_override_lua_smallvideo_not_use_hwenc_policy\":false}"
                            : "{\"vdm_not_override_lua_smallvideo_not_use_hwenc_policy\":true}");
  }
}

int RtcEngineImpl::enableLocalVideoFilter(const char* name, const char* provider, bool enable) {
  return enableFilter(local_video_filters_.get(), name, provider, enable);
}

int RtcEngineImpl::setLocalVideoFilterProperty(const char* name, const char* provider,
                                               const char* key, const void* value, size_t size) {
  return setFilterProperty(local_video_filters_.get(), name, provider, key, value, size);
}

int RtcEngineImpl::getLocalVideoFilterProperty(const char* name, const char* provider,
                                               const char* key, void* value, size_t size) {
  return getFilterProperty(local_video_filters_.get(), name, provider, key, value, size);
}

int RtcEngineImpl::enableRemoteVideoFilter(const char* name, const char* provider, bool enable) {
  if (!channel_manager_) return errorResult(kErrFailed);
  return enableFilter(&channel_manager_->remoteVideoFilterRegistry(), name, provider, enable);
}

int RtcEngineImpl::setRemoteVideoFilterProperty(const char* name, const char* provider,
                                                const char* key, const void* value, size_t size) {
  if (!channel_manager_) return errorResult(kErrFailed);
  return setFilterProperty(&channel_manager_->remoteVideoFilterRegistry(), name, provider, key,
                           value, size);
}

int RtcEngineImpl::getRemoteVideoFilterProperty(const char* name, const char* provider,
                                                const char* key, void* value, size_t size) {
  if (!channel_manager_) return errorResult(kErrFailed);
  return getFilterProperty(&channel_manager_->remoteVideoFilterRegistry(), name, provider, key,
                           value, size);
}

int RtcEngineImpl::startScreenCapture(void* permission_data,
                                      const ScreenCaptureParameters& params) {
  QOVIX_API_TRACE(this, "mediaProjectionPermissionResultData:%p", permission_data);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishScreen = true;
    default_options_.publishCamera = false;
    default_options_.publishCustomVideo = false;
    return 0;
  });
  if (permission_data == nullptr) return errorResult(kErrInvalidArgument);
  const int result = runOnMajor(QOVIX_FROM_HERE, [&] {
    qovix_refptr<ILocalVideoTrack> track =
        local_track_manager_->createLocalScreenTrack(permission_data, params);
    screen_track_ = track;
    if (!track) {
      commons::log(commons::kLogError, "API call to start screen capture : no screen track");
      return errorResult(kErrFailed);
    }
    track->setEnabled(true);
    return 0;
  });
  if (result == 0) updateScreenCaptureParameters(params);
  return result;
}

int RtcEngineImpl::updateScreenCaptureParameters(const ScreenCaptureParameters& params) {
  QOVIX_API_TRACE(this,
                  "captureParams:(dimensions:(width:%d, height:%d), frameRate:%d, bitrate:%d)",
                  params.width, params.height, params.frameRate, params.bitrate);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  qovix_refptr<ILocalVideoTrack> screen;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    screen = screen_track_;
    return 0;
  });
  if (!screen) return errorResult(kErrInvalidState);
  if (params.width < 0 || params.height < 0 || params.frameRate < 0 || params.bitrate < -1) {
    return errorResult(kErrInvalidArgument);
  }
  ScreenCommandEntry entry;
  if (!screen->screenCommandEntry(&entry)) return static_cast<int>(kNotSupported);
  if (!entry) return errorResult(kErrFailed);
  ScreenCaptureCommand command;
  command.kind = kScreenCommandParameters;
  command.parameters = params;
  return entry(command) ? 0 : errorResult(kErrFailed);
}

int RtcEngineImpl::setDumpVideoFrames(int enabled) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  local_track_manager_->setDumpVideoFrames(enabled != 0);
  return 0;
}

int RtcEngineImpl::stopScreenCapture() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const bool had_track = runOnMajor(QOVIX_FROM_HERE, [&] {
                           if (!screen_track_) return 0;
                           default_options_.publishScreen = false;
                           screen_track_->setEnabled(false);
                           return 1;
                         }) == 1;
  if (!had_track) return 0;
  ChannelMediaOptions only;
  only.publishScreen = false;
  updateMainMediaOptions(only);
  return 0;
}

}  // namespace rtc
}  // namespace qovix
