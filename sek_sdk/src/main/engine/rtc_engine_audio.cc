// The engine's audio operations: they record the choice in the main
// channel's default options (major worker) and, where it must take effect
// at once, hand the changed fields to the main connection.

#include <cjson/cJSON.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "sek_sdk/src/engine_adapter/base/audio_filter.h"
#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/engine/channel_connection.h"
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
constexpr int kConnected = 3;
constexpr int kHighestProfile = 6;
constexpr int kRouteEarpiece = 1;
constexpr int kRouteSpeakerphone = 3;
constexpr int kRouteBluetooth = 4;
// Volume reports closer together than this are not asked for.
constexpr int kShortestIndicationMs = 10;
constexpr int kHighestPlaybackVolume = 400;

// The process's diagnostic service; null without a service.
std::shared_ptr<DiagnosticService> diagnosticsOf(base::QovixService* service) {
  return service != nullptr ? service->getDiagnosticService() : nullptr;
}

}  // namespace

int RtcEngineImpl::mainConnectionState() {
  int state = kDisconnected;
  runOnMajor(QOVIX_FROM_HERE, [&] {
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
    return errorResult(kErrInvalidArgument);
  }
  cJSON_AddItemToObject(root, key, value);
  char* text = cJSON_PrintUnformatted(root);
  cJSON_Delete(root);
  if (text == nullptr) return errorResult(kErrInvalidArgument);
  const int result = setParameters(text);
  cJSON_free(text);
  return result;
}

int RtcEngineImpl::enableAudio() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    mixing_replaced_microphone_ = false;
    default_options_.publishAudio = true;
    return 0;
  });
  enableLocalAudio(true);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.autoSubscribeAudio = true;
    return 0;
  });
  channel_manager_->setAudioDisabled(false);
  return setJsonParameter("rtc.audio.enabled", cJSON_CreateBool(1));
}

int RtcEngineImpl::disableAudio() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  ChannelMediaOptions off;
  off.publishAudio = false;
  off.publishCustomAudio = false;
  off.publishMediaPlayerAudio = false;
  off.autoSubscribeAudio = false;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    mixing_replaced_microphone_ = false;
    default_options_.publishAudio = false;
    default_options_.publishCustomAudio = false;
    default_options_.publishMediaPlayerAudio = false;
    default_options_.autoSubscribeAudio = false;
    return 0;
  });
  updateMainMediaOptions(off);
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
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const int result = runOnMajor(QOVIX_FROM_HERE, [&] {
    if (default_options_.clientRoleType.value_or(0) != 1) return errorResult(kErrInvalidState);
    if (update_default) default_options_.publishAudio = enabled;
    return 0;
  });
  if (result != 0) return result;
  ChannelMediaOptions only;
  only.publishAudio = enabled;
  updateMainMediaOptions(only);
  runOnMajor(QOVIX_FROM_HERE, [&] { return local_track_manager_->enableLocalAudioTrack(enabled); });
  return 0;
}

int RtcEngineImpl::muteLocalAudioStream(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  runOnMajor(QOVIX_FROM_HERE, [&] {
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
    updateMainMediaOptions(on);
  }
  return 0;
}

int RtcEngineImpl::muteAllRemote(absl::optional<bool> ChannelMediaOptions::*subscribe, bool mute,
                                 const char* kind) {
  runOnMajor(QOVIX_FROM_HERE, [&] {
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
  return channel_manager_->updateMediaOptions(0, only).result();
}

int RtcEngineImpl::setDefaultMuteAllRemote(absl::optional<bool> ChannelMediaOptions::*subscribe,
                                           bool mute) {
  if (mainConnectionState() != kDisconnected) {
    commons::log(commons::kLogInfo, "Connection state is not STATE_DISCONNECTED");
    return errorResult(kErrInvalidState);
  }
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.*subscribe = !mute;
    return 0;
  });
}

int RtcEngineImpl::muteAllRemoteAudioStreams(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return muteAllRemote(&ChannelMediaOptions::autoSubscribeAudio, mute, "audio");
}

int RtcEngineImpl::setDefaultMuteAllRemoteAudioStreams(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return setDefaultMuteAllRemote(&ChannelMediaOptions::autoSubscribeAudio, mute);
}

int RtcEngineImpl::muteRemoteAudioStream(uint32_t uid, bool mute, conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "uid:%u, mute:%d, connectionId:%d", uid, mute,
                  static_cast<int>(connection_id));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const std::string user = std::to_string(uid);
  return channel_manager_->muteRemoteAudioStream(connection_id, user.c_str(), mute).result();
}

int RtcEngineImpl::startAudioRecording(const char* file_path, int quality) {
  QOVIX_API_TRACE(this, "filePath:\"%s\", quality:%d", file_path != nullptr ? file_path : "",
                  quality);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (file_path == nullptr || file_path[0] == '\0') return errorResult(kErrInvalidArgument);
  // Built as JSON, so that a quote or backslash in the path stays part of
  // the path; a request too long is refused rather than cut.
  cJSON* request = cJSON_CreateObject();
  if (request == nullptr) return errorResult(kErrInvalidArgument);
  cJSON_AddStringToObject(request, "filePath", file_path);
  cJSON_AddNumberToObject(request, "quality", quality);
  char* text = cJSON_PrintUnformatted(request);
  const bool fits = text != nullptr && std::string(text).size() <= kMaxRecordingRequest;
  cJSON_free(text);
  if (!fits) {
    cJSON_Delete(request);
    commons::log(commons::kLogError, "API call to start audio recording: request too long");
    return errorResult(kErrInvalidArgument);
  }
  return setJsonParameter("che.audio.start_recording", request);
}

int RtcEngineImpl::stopAudioRecording() {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return setJsonParameter("che.audio.stop_recording", cJSON_CreateBool(1));
}

int RtcEngineImpl::setPlaybackAudioFrameBeforeMixingParameters(int sample_rate, int channel) {
  QOVIX_API_TRACE(this, "sampleRate:%d, channel:%d", sample_rate, channel);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_
      ->setPlaybackAudioFrameBeforeMixingParameters(kNoConnection, channel, sample_rate)
      .result();
}

int RtcEngineImpl::withDefaultLocalUser(const commons::Location& where,
                                        const std::function<int(ILocalUser*)>& task) {
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  return runOnMajor(where, [&] {
    ILocalUser* user = connection->localUser();
    return user != nullptr ? task(user) : errorResult(kErrNotInitialized);
  });
}

int RtcEngineImpl::setAudioProfile(int profile) {
  QOVIX_API_TRACE(this, "profile:%d", profile);
  if (!initialized_.load() || !defaultConnection()) return errorResult(kErrNotInitialized);
  if (profile > kHighestProfile) {
    commons::log(commons::kLogError, "API call to set audio profile fail : profile %d", profile);
    return errorResult(kErrInvalidArgument);
  }
  channel_manager_->setAudioProfile(profile);
  cJSON* value = cJSON_CreateObject();
  if (value == nullptr) return errorResult(kErrInvalidArgument);
  cJSON_AddNumberToObject(value, "config", profile);
  return setJsonParameter("che.audio.profile", value);
}

int RtcEngineImpl::setAudioProfile(int profile, int scenario) {
  QOVIX_API_TRACE(this, "profile:%d, scenario:%d", profile, scenario);
  std::shared_ptr<IChannelConnection> connection =
      initialized_.load() ? defaultConnection() : nullptr;
  if (!connection) return errorResult(kErrNotInitialized);
  if (profile > kHighestProfile || scenario > kHighestProfile) {
    commons::log(commons::kLogError, "API call to set audio profile fail : profile %d scenario %d",
                 profile, scenario);
    return errorResult(kErrInvalidArgument);
  }
  channel_manager_->setAudioProfile(profile);
  // The scenario reaches the audio session and the local user later, on the
  // major worker; the parameter below is set first. The engine's teardown
  // drains the major worker before it releases the service.
  if (std::shared_ptr<commons::BaseWorker> major = processMajorWorker()) {
    base::QovixService* service = service_;
    major->asyncCall(QOVIX_FROM_HERE, [connection, service, scenario] {
      if (service != nullptr) service->setAudioSessionPreset(scenario);
      if (ILocalUser* user = connection->localUser()) {
        AudioOptions options;
        options.audio_scenario = scenario;
        user->setAudioEngineOption(&options);
      }
    });
  }
  cJSON* value = cJSON_CreateObject();
  if (value == nullptr) return errorResult(kErrInvalidArgument);
  cJSON_AddNumberToObject(value, "config", profile);
  cJSON_AddNumberToObject(value, "scenario", scenario);
  return setJsonParameter("che.audio.profile", value);
}

int RtcEngineImpl::setRecordingAudioFrameParameters(int sample_rate, int channel, int mode,
                                                    int samples_per_call) {
  QOVIX_API_TRACE(this, "sampleRate:%d, channel:%d, mode:%d, samplesPerCall:%d", sample_rate,
                  channel, mode, samples_per_call);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->setRecordingAudioFrameParameters(0, channel, sample_rate).result();
}

int RtcEngineImpl::setPlaybackAudioFrameParameters(int sample_rate, int channel, int mode,
                                                   int samples_per_call) {
  QOVIX_API_TRACE(this, "sampleRate:%d, channel:%d, mode:%d, samplesPerCall:%d", sample_rate,
                  channel, mode, samples_per_call);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->setPlaybackAudioFrameParameters(0, channel, sample_rate).result();
}

int RtcEngineImpl::setMixedAudioFrameParameters(int sample_rate, int channel,
                                                int samples_per_call) {
  QOVIX_API_TRACE(this, "sampleRate:%d, channel:%d, samplesPerCall:%d", sample_rate, channel,
                  samples_per_call);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->setMixedAudioFrameParameters(0, channel, sample_rate).result();
}

int RtcEngineImpl::enableAudioVolumeIndication(int interval, int smooth) {
  QOVIX_API_TRACE(this, "interval:%d, smooth:%d", interval, smooth);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const int interval_ms = interval < kShortestIndicationMs ? 0 : interval;
  return withDefaultLocalUser(QOVIX_FROM_HERE, [&](ILocalUser* user) {
    return user->setAudioVolumeIndicationParameters(interval_ms, smooth);
  });
}

int RtcEngineImpl::adjustRecordingSignalVolume(int volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  bool muted = false;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    muted = recording_signal_muted_;
    if (muted) recording_signal_volume_ = volume;
    return 0;
  });
  if (muted) return errorResult(kErrInvalidState);
  qovix_refptr<ILocalAudioTrack> track = local_track_manager_->localAudioTrack();
  if (!track) return errorResult(kErrFailed);
  return track->adjustPublishVolume(volume);
}

int RtcEngineImpl::muteRecordingSignal(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  qovix_refptr<ILocalAudioTrack> track = local_track_manager_->localAudioTrack();
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    if (mute == recording_signal_muted_) return 0;
    if (!track) return errorResult(kErrFailed);
    int result = 0;
    if (mute) {
      int volume = recording_signal_volume_;
      if (track->getPublishVolume(&volume) == 0) recording_signal_volume_ = volume;
      result = track->adjustPublishVolume(0);
    } else {
      result = track->adjustPublishVolume(recording_signal_volume_);
    }
    recording_signal_muted_ = mute;
    return result;
  });
}

int RtcEngineImpl::adjustPlaybackSignalVolume(int volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const int clamped = std::min(std::max(volume, 0), kHighestPlaybackVolume);
  return withDefaultLocalUser(
      QOVIX_FROM_HERE, [&](ILocalUser* user) { return user->adjustPlaybackSignalVolume(clamped); });
}

int RtcEngineImpl::enableLoopbackRecording(bool enabled) {
  QOVIX_API_TRACE(this, "enabled:%d", enabled);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  conn_id_t id = 0;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    id = default_connection_id_;
    return 0;
  });
  return enableLoopbackRecording(id, enabled);
}

int RtcEngineImpl::enableLoopbackRecording(conn_id_t connection_id, bool enabled) {
  QOVIX_API_TRACE(this, "connectionId:%u,enabled:%d", static_cast<unsigned>(connection_id),
                  enabled);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->enableLoopbackRecording(connection_id, enabled).result();
}

int RtcEngineImpl::adjustLoopbackRecordingVolume(int volume) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  qovix_refptr<ILocalAudioTrack> track = local_track_manager_->getRecordingDeviceTrack();
  if (!track) {
    commons::log(commons::kLogWarning,
                 "there is no recording device source track to adjust loopback recording volume");
    return errorResult(kErrFailed);
  }
  return track->adjustPublishVolume(volume);
}

int RtcEngineImpl::getLoopbackRecordingVolume() {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  qovix_refptr<ILocalAudioTrack> track = local_track_manager_->getRecordingDeviceTrack();
  if (!track) {
    commons::log(commons::kLogWarning,
                 "there is no recording device source track to get loopback recording volume");
    return errorResult(kErrFailed);
  }
  int volume = 0;
  return track->getPublishVolume(&volume) == 0 ? volume : errorResult(kErrFailed);
}

int RtcEngineImpl::enableInEarMonitoring(bool enabled, bool include_audio_filter) {
  const int route = current_audio_route_.load();
  QOVIX_API_TRACE(this, "enabled:%d, includeAudioFilter:%d, cur_audio_route_:%d", enabled,
                  include_audio_filter, route);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  // Kept also when refused: the next route change to an earpiece or wired
  // headset brings it on.
  in_ear_monitoring_enabled_.store(enabled);
  in_ear_include_audio_filter_.store(include_audio_filter);
  if (enabled && (route == kRouteSpeakerphone || route == kRouteBluetooth))
    return errorResult(kErrInvalidState);
  return channel_manager_->enableInEarMonitoring(enabled, include_audio_filter).result();
}

int RtcEngineImpl::setInEarMonitoringVolume(int volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->setInEarMonitoringVolume(volume).result();
}

int RtcEngineImpl::setDefaultAudioRouteToSpeakerphone(bool default_to_speaker) {
  QOVIX_API_TRACE(this, "defaultToSpeaker:%d", default_to_speaker);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  const int route = default_to_speaker ? kRouteSpeakerphone : kRouteEarpiece;
  default_audio_route_.store(route);
  if (audio_device_manager_) audio_device_manager_->setDefaultAudioRouting(route);
  default_route_set_by_app_.store(true);
  return 0;
}

int RtcEngineImpl::setEnableSpeakerphone(bool speaker_on) {
  QOVIX_API_TRACE(this, "speakerOn:%d", speaker_on);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (mainConnectionState() != kConnected) return errorResult(kErrNotReady);
  if (!audio_device_manager_) return errorResult(kErrFailed);
  return audio_device_manager_->changeAudioRouting(speaker_on ? kRouteSpeakerphone
                                                              : kRouteEarpiece);
}

int RtcEngineImpl::enableWebSdkInteroperability(bool enabled) {
  QOVIX_API_TRACE(this, "enabled:%d", enabled);
  return 0;
}

int RtcEngineImpl::setVoiceEffect(const char* name, const char* other, int preset,
                                  int (LocalTrackManager::*store)(int)) {
  qovix_refptr<ILocalAudioTrack> track = local_track_manager_->localAudioTrack();
  if (!track) {
    if (preset == 0) return errorResult(kErrFailed);
    return (local_track_manager_.get()->*store)(preset);
  }
  qovix_refptr<IAudioFilter> filter = track->getAudioFilter(name);
  if (!filter) return errorResult(kErrFailed);
  qovix_refptr<IAudioFilter> other_filter = track->getAudioFilter(other);
  if (other_filter && other_filter->isEnabled()) other_filter->setEnabled(false);
  if (preset == 0) {
    filter->setEnabled(false);
    return 0;
  }
  const int32_t value = preset;
  const int result = filter->setProperty("preset", &value, sizeof(value));
  filter->setEnabled(true);
  return result;
}

int RtcEngineImpl::setLocalVoiceReverbPreset(int reverb_preset) {
  QOVIX_API_TRACE(this, "reverbPreset:%d", reverb_preset);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return setVoiceEffect("reverb", "voice_reshaper", reverb_preset,
                        &LocalTrackManager::setReverbPreset);
}

int RtcEngineImpl::setLocalVoiceChanger(int voice_changer) {
  QOVIX_API_TRACE(this, "voiceChanger:%d", voice_changer);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return setVoiceEffect("voice_reshaper", "reverb", voice_changer,
                        &LocalTrackManager::setVoiceReshaperPreset);
}

int RtcEngineImpl::startAudioDump(const char* channel_id, uint32_t uid, const char* location,
                                  const char* uuid, const char* passwd, int duration_ms,
                                  bool auto_upload) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (channel_id == nullptr || location == nullptr || uuid == nullptr)
    return errorResult(kErrInvalidArgument);
  std::shared_ptr<DiagnosticService> diagnostics = diagnosticsOf(service_);
  if (!diagnostics) return errorResult(kErrInvalidState);
  const std::string user = std::to_string(uid);
  return diagnostics
      ->startApplicationAudioDump(channel_id, user.c_str(), location, uuid,
                                  passwd != nullptr ? passwd : "",
                                  static_cast<int64_t>(duration_ms), auto_upload)
      .result();
}

int RtcEngineImpl::stopAudioDump(const char* channel_id, uint32_t uid, const char* location) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (channel_id == nullptr || location == nullptr) return errorResult(kErrInvalidArgument);
  std::shared_ptr<DiagnosticService> diagnostics = diagnosticsOf(service_);
  if (!diagnostics) return errorResult(kErrInvalidState);
  const std::string user = std::to_string(uid);
  return diagnostics->stopAudioFrameDump(channel_id, user.c_str(), location).result();
}

}  // namespace rtc
}  // namespace qovix
