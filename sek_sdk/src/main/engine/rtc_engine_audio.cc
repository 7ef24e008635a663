// The engine's audio operations: they record the choice in the main
// channel's default options (major worker) and, where it must take effect
// at once, hand the changed fields to the main connection.

#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kAudioFile[] = "rtc_engine_audio";
constexpr int kNotInitialized = -7;
constexpr int kInvalidArgument = -2;
constexpr int kWrongState = -8;
constexpr int kDisconnected = 1;

int onMajor(int line, const std::function<int()>& task) {
  return runOnMajor(commons::Location(kAudioFile, line), task);
}

}  // namespace

int RtcEngineImpl::mainConnectionState() {
  int state = kDisconnected;
  onMajor(10, [&] {
    conn_id_t id = 0;
    std::shared_ptr<IChannelConnection> connection = channel_manager_->getConnection(&id);
    if (connection) state = connection->info().state;
    return 0;
  });
  return state;
}

int RtcEngineImpl::setJsonParameter(const char* key, cJSON* value) {
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) {
    cJSON_Delete(value);
    return kInvalidArgument;
  }
  cJSON_AddItemToObject(root, key, value);
  char* text = cJSON_PrintUnformatted(root);
  cJSON_Delete(root);
  if (text == nullptr) return kInvalidArgument;
  const int result = setParameters(text);
  cJSON_free(text);
  return result;
}

int RtcEngineImpl::enableAudio() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return kNotInitialized;
  onMajor(20, [&] {
    mixing_replaced_microphone_ = false;
    default_options_.publishAudio = true;
    return 0;
  });
  enableLocalAudio(true);
  onMajor(25, [&] {
    default_options_.autoSubscribeAudio = true;
    return 0;
  });
  channel_manager_->setAudioDisabled(false);
  return setJsonParameter("rtc.audio.enabled", cJSON_CreateBool(1));
}

int RtcEngineImpl::disableAudio() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return kNotInitialized;
  ChannelMediaOptions off;
  off.publishAudio = false;
  off.publishCustomAudio = false;
  off.publishMediaPlayerAudio = false;
  off.autoSubscribeAudio = false;
  onMajor(30, [&] {
    mixing_replaced_microphone_ = false;
    default_options_.publishAudio = false;
    default_options_.publishCustomAudio = false;
    default_options_.publishMediaPlayerAudio = false;
    default_options_.autoSubscribeAudio = false;
    return 0;
  });
  channel_manager_->updateMediaOptions(0, off);
  enableLocalAudio(false);
  channel_manager_->setAudioDisabled(true);
  stopAudioMixing();
  return setJsonParameter("rtc.audio.enabled", cJSON_CreateBool(0));
}

int RtcEngineImpl::enableLocalAudio(bool enabled) {
  return enableLocalAudioInternal(enabled, true);
}

int RtcEngineImpl::enableLocalAudioInternal(bool enabled, bool update_default) {
  QOVIX_API_TRACE(this, "enabled:%d", enabled);
  if (!initialized_.load()) return kNotInitialized;
  const int result = onMajor(40, [&] {
    if (default_options_.clientRoleType.value_or(0) != 1) return kWrongState;
    if (update_default) default_options_.publishAudio = enabled;
    return 0;
  });
  if (result != 0) return result;
  ChannelMediaOptions only;
  only.publishAudio = enabled;
  channel_manager_->updateMediaOptions(0, only);
  onMajor(45, [&] { return local_track_manager_->enableLocalAudioTrack(enabled); });
  return 0;
}

int RtcEngineImpl::muteLocalAudioStream(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return kNotInitialized;
  onMajor(50, [&] {
    mixing_replaced_microphone_ = false;
    default_options_.publishAudio = !mute;
    default_options_.publishMediaPlayerAudio = !mute;
    default_options_.publishCustomAudio = !mute;
    return 0;
  });
  if (!mute && mainConnectionState() != kDisconnected) {
    commons::log(commons::kLogInfo, "unmute local audio stream in channel");
    ChannelMediaOptions on;
    on.publishAudio = true;
    on.publishCustomAudio = true;
    channel_manager_->updateMediaOptions(0, on);
  }
  return 0;
}

int RtcEngineImpl::muteAllRemote(absl::optional<bool> ChannelMediaOptions::*subscribe, bool mute,
                                 const char* kind) {
  onMajor(60, [&] {
    default_options_.*subscribe = !mute;
    return 0;
  });
  if (mainConnectionState() == kDisconnected) {
    commons::log(commons::kLogInfo, "API call to mute all remote %s streams: mute %d", kind,
                 mute ? 1 : 0);
    return 0;
  }
  ChannelMediaOptions only;
  only.*subscribe = !mute;
  return channel_manager_->updateMediaOptions(0, only);
}

int RtcEngineImpl::setDefaultMuteAllRemote(absl::optional<bool> ChannelMediaOptions::*subscribe,
                                           bool mute) {
  if (mainConnectionState() != kDisconnected) {
    commons::log(commons::kLogInfo, "Connection state is not STATE_DISCONNECTED");
    return kWrongState;
  }
  return onMajor(70, [&] {
    default_options_.*subscribe = !mute;
    return 0;
  });
}

int RtcEngineImpl::muteAllRemoteAudioStreams(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return kNotInitialized;
  return muteAllRemote(&ChannelMediaOptions::autoSubscribeAudio, mute, "audio");
}

int RtcEngineImpl::setDefaultMuteAllRemoteAudioStreams(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return kNotInitialized;
  return setDefaultMuteAllRemote(&ChannelMediaOptions::autoSubscribeAudio, mute);
}

int RtcEngineImpl::muteRemoteAudioStream(uint32_t uid, bool mute, conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "uid:%u, mute:%d, connectionId:%d", uid, mute,
                  static_cast<int>(connection_id));
  if (!initialized_.load()) return kNotInitialized;
  const std::string user = std::to_string(uid);
  return channel_manager_->muteRemoteAudioStream(connection_id, user.c_str(), mute);
}

int RtcEngineImpl::startAudioRecording(const char* file_path, int quality) {
  QOVIX_API_TRACE(this, "filePath:\"%s\", quality:%d", file_path != nullptr ? file_path : "",
                  quality);
  if (!initialized_.load()) return kNotInitialized;
  if (file_path == nullptr || file_path[0] == '\0') return kInvalidArgument;
  // Built as JSON, so that a quote or backslash in the path stays part of
  // the path; a request too long is refused rather than cut.
  cJSON* request = cJSON_CreateObject();
  if (request == nullptr) return kInvalidArgument;
  cJSON_AddStringToObject(request, "filePath", file_path);
  cJSON_AddNumberToObject(request, "quality", quality);
  char* text = cJSON_PrintUnformatted(request);
  const bool fits = text != nullptr && std::string(text).size() <= kMaxRecordingRequest;
  cJSON_free(text);
  if (!fits) {
    cJSON_Delete(request);
    commons::log(commons::kLogError, "API call to start audio recording: request too long");
    return kInvalidArgument;
  }
  return setJsonParameter("che.audio.start_recording", request);
}

int RtcEngineImpl::stopAudioRecording() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return kNotInitialized;
  return setJsonParameter("che.audio.stop_recording", cJSON_CreateBool(1));
}

int RtcEngineImpl::setPlaybackAudioFrameBeforeMixingParameters(int sample_rate, int channel) {
  QOVIX_API_TRACE(this, "sampleRate:%d, channel:%d", sample_rate, channel);
  if (!initialized_.load()) return kNotInitialized;
  return channel_manager_->setPlaybackAudioFrameBeforeMixingParameters(kNoConnection, channel,
                                                                       sample_rate);
}

}  // namespace rtc
}  // namespace qovix
