// The engine's control natives: switches, volumes, mixing and effects,
// rendering, encoder settings, encryption, data streams, logging,
// parameters and a few queries. Most hand their arguments unchanged to the
// engine operation of the same name; the others say what they add.

#include <jni.h>

#include <cjson/cJSON.h>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/sdk_version.h"
#include "sek_sdk/src/sys/android/native_support.h"
#include "sek_sdk/src/sys/android/rtc_engine_control_natives.h"
#include "sek_sdk/src/utils/jni/java_view.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

std::atomic<int> g_api_call_mode{0};

// Calls `call` with the engine of `handle`; -7 when there is none.
template <typename Call>
jint forward(jlong handle, Call call) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  return static_cast<jint>(call(holder->engine()));
}

bool isTrue(jboolean value) { return value != JNI_FALSE; }
// The "is 1" booleans: only the value 1 counts.
bool isOne(jboolean value) { return value == 1; }

// Doubles from Java become the engine's integers by truncation toward zero;
// values beyond an int saturate instead of being undefined.
int truncated(jdouble value) {
  if (!(value == value)) return 0;  // NaN
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}

// Asks `query` for a text into a buffer that grows while the engine says
// it is too small (-2); the text is empty unless the result is 0.
template <typename Query>
int queryText(Query query, std::string* out) {
  constexpr size_t kMaxTextSize = 1 << 20;
  for (size_t size = 1024; size <= kMaxTextSize; size *= 4) {
    std::vector<char> buffer(size, '\0');
    int result = query(buffer.data(), buffer.size());
    if (result == -2 && size < kMaxTextSize) continue;
    if (result != 0) return result;
    buffer.back() = '\0';  // an engine that forgot the terminator
    out->assign(buffer.data());
    return 0;
  }
  return errorResult(kErrInvalidArgument);
}

// A JSON value as Java receives it: a string as its bare text, any other
// value as unformatted JSON.
std::string jsonValueText(const cJSON* value) {
  if (cJSON_IsString(value)) return value->valuestring;
  char* printed = cJSON_PrintUnformatted(value);
  std::string text = printed != nullptr ? printed : "";
  cJSON_free(printed);
  return text;
}

std::string documentText(const std::string& json) {
  commons::JsonDocument document;
  if (!document.parse(json)) return json;
  return jsonValueText(document.root());
}

jstring textQuery(JNIEnv* env, jlong handle, const char* site,
                  int (*query)(RtcEngine* engine, char* out, size_t size)) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return nullptr;
  std::string text;
  RtcEngine* engine = holder->engine();
  if (queryText([&](char* out, size_t size) { return query(engine, out, size); }, &text) != 0) {
    return nullptr;
  }
  return newJavaString(env, text.c_str(), site);
}

}  // namespace

int apiCallMode() { return g_api_call_mode.load(); }

}  // namespace rtc
}  // namespace qovix

using qovix::rtc::engineHolder;
using qovix::rtc::errorResult;
using qovix::rtc::forward;
using qovix::rtc::isOne;
using qovix::rtc::isTrue;
using qovix::rtc::JavaChars;
using qovix::rtc::kErrFailed;
using qovix::rtc::kErrInvalidArgument;
using qovix::rtc::kErrNotInitialized;
using qovix::rtc::kErrNotSupported;
using qovix::rtc::RtcEngine;
using qovix::rtc::RtcEngineAndroid;
using qovix::rtc::truncated;
using Conn = qovix::rtc::conn_id_t;

#define QOVIX_NATIVE(name) Java_io_qovix_rtc2_internal_RtcEngineImpl_##name

// ---- Channel and audio ----

jint JNICALL QOVIX_NATIVE(nativeSetClientRole)(JNIEnv*, jobject, jlong handle, jint role) {
  return forward(handle, [=](RtcEngine* e) { return e->setClientRole(role); });
}
jint JNICALL QOVIX_NATIVE(nativeSetChannelProfile)(JNIEnv*, jobject, jlong handle, jint profile) {
  return forward(handle, [=](RtcEngine* e) { return e->setChannelProfile(profile); });
}
jint JNICALL QOVIX_NATIVE(nativeEnableLocalAudio)(JNIEnv*, jobject, jlong handle,
                                                  jboolean enabled) {
  return forward(handle, [=](RtcEngine* e) { return e->enableLocalAudio(isTrue(enabled)); });
}
jint JNICALL QOVIX_NATIVE(nativeMuteLocalAudioStream)(JNIEnv*, jobject, jlong handle,
                                                      jboolean mute) {
  return forward(handle, [=](RtcEngine* e) { return e->muteLocalAudioStream(isTrue(mute)); });
}
jint JNICALL QOVIX_NATIVE(nativeEnableAudioVolumeIndication)(JNIEnv*, jobject, jlong handle,
                                                             jint interval, jint smooth) {
  return forward(handle,
                 [=](RtcEngine* e) { return e->enableAudioVolumeIndication(interval, smooth); });
}
jint JNICALL QOVIX_NATIVE(nativeMuteAllRemoteAudioStreams)(JNIEnv*, jobject, jlong handle,
                                                           jboolean mute) {
  return forward(handle, [=](RtcEngine* e) { return e->muteAllRemoteAudioStreams(isTrue(mute)); });
}
jint JNICALL QOVIX_NATIVE(nativeMuteRemoteAudioStream)(JNIEnv*, jobject, jlong handle, jint uid,
                                                       jboolean mute, jint connection_id) {
  return forward(handle, [=](RtcEngine* e) {
    return e->muteRemoteAudioStream(static_cast<uint32_t>(uid), isTrue(mute),
                                    static_cast<Conn>(connection_id));
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetDefaultMuteAllRemoteAudioStreams)(JNIEnv*, jobject, jlong handle,
                                                                     jboolean mute) {
  return forward(
      handle, [=](RtcEngine* e) { return e->setDefaultMuteAllRemoteAudioStreams(isTrue(mute)); });
}
jint JNICALL QOVIX_NATIVE(nativeSetAudioProfile)(JNIEnv*, jobject, jlong handle, jint profile) {
  return forward(handle, [=](RtcEngine* e) { return e->setAudioProfile(profile); });
}
jint JNICALL QOVIX_NATIVE(nativeAdjustRecordingSignalVolume)(JNIEnv*, jobject, jlong handle,
                                                             jint volume) {
  return forward(handle, [=](RtcEngine* e) { return e->adjustRecordingSignalVolume(volume); });
}
jint JNICALL QOVIX_NATIVE(nativeAdjustPlaybackSignalVolume)(JNIEnv*, jobject, jlong handle,
                                                            jint volume) {
  return forward(handle, [=](RtcEngine* e) { return e->adjustPlaybackSignalVolume(volume); });
}
jint JNICALL QOVIX_NATIVE(nativeMuteRecordingSignal)(JNIEnv*, jobject, jlong handle,
                                                     jboolean mute) {
  return forward(handle, [=](RtcEngine* e) { return e->muteRecordingSignal(isTrue(mute)); });
}
jint JNICALL QOVIX_NATIVE(nativeSetRecordingAudioFrameParameters)(JNIEnv*, jobject, jlong handle,
                                                                  jint sample_rate, jint channel,
                                                                  jint mode,
                                                                  jint samples_per_call) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setRecordingAudioFrameParameters(sample_rate, channel, mode, samples_per_call);
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetPlaybackAudioFrameParameters)(JNIEnv*, jobject, jlong handle,
                                                                 jint sample_rate, jint channel,
                                                                 jint mode, jint samples_per_call) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setPlaybackAudioFrameParameters(sample_rate, channel, mode, samples_per_call);
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetMixedAudioFrameParameters)(JNIEnv*, jobject, jlong handle,
                                                              jint sample_rate, jint channel,
                                                              jint samples_per_call) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setMixedAudioFrameParameters(sample_rate, channel, samples_per_call);
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetPlaybackAudioFrameBeforeMixingParameters)(JNIEnv*, jobject,
                                                                             jlong handle,
                                                                             jint sample_rate,
                                                                             jint channel) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setPlaybackAudioFrameBeforeMixingParameters(sample_rate, channel);
  });
}
jint JNICALL QOVIX_NATIVE(nativeEnableInEarMonitoring)(JNIEnv*, jobject, jlong handle,
                                                       jboolean enabled,
                                                       jboolean include_audio_filter) {
  return forward(handle, [=](RtcEngine* e) {
    return e->enableInEarMonitoring(isTrue(enabled), isTrue(include_audio_filter));
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetInEarMonitoringVolume)(JNIEnv*, jobject, jlong handle,
                                                          jint volume) {
  return forward(handle, [=](RtcEngine* e) { return e->setInEarMonitoringVolume(volume); });
}
jint JNICALL QOVIX_NATIVE(nativeSetEnableSpeakerphone)(JNIEnv*, jobject, jlong handle,
                                                       jboolean speaker_on) {
  return forward(handle,
                 [=](RtcEngine* e) { return e->setEnableSpeakerphone(isTrue(speaker_on)); });
}
jint JNICALL QOVIX_NATIVE(nativeSetLocalVoiceChanger)(JNIEnv*, jobject, jlong handle,
                                                      jint voice_changer) {
  return forward(handle, [=](RtcEngine* e) { return e->setLocalVoiceChanger(voice_changer); });
}
jint JNICALL QOVIX_NATIVE(nativeSetLocalVoiceReverbPreset)(JNIEnv*, jobject, jlong handle,
                                                           jint reverb_preset) {
  return forward(handle, [=](RtcEngine* e) { return e->setLocalVoiceReverbPreset(reverb_preset); });
}
jint JNICALL QOVIX_NATIVE(nativeSetAudioOptionParams)(JNIEnv* env, jobject, jlong handle,
                                                      jstring params) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars text(env, params);
    return e->setAudioOptionParams(text.get());
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetAudioSessionParams)(JNIEnv* env, jobject, jlong handle,
                                                       jstring params) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars text(env, params);
    return e->setAudioSessionParams(text.get());
  });
}
jint JNICALL QOVIX_NATIVE(nativeStartEchoTest)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->startEchoTest(); });
}
jint JNICALL QOVIX_NATIVE(nativeStopEchoTest)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->stopEchoTest(); });
}
jint JNICALL QOVIX_NATIVE(nativeStopLastmileProbeTest)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->stopLastmileProbeTest(); });
}
jint JNICALL QOVIX_NATIVE(nativeEnableAudio)(JNIEnv*, jobject, jlong handle, jboolean enabled) {
  return forward(
      handle, [=](RtcEngine* e) { return isTrue(enabled) ? e->enableAudio() : e->disableAudio(); });
}
jint JNICALL QOVIX_NATIVE(nativeSetAudioProfileScenario)(JNIEnv*, jobject, jlong handle,
                                                         jint profile, jint scenario) {
  return forward(handle, [=](RtcEngine* e) { return e->setAudioProfile(profile, scenario); });
}
jint JNICALL QOVIX_NATIVE(nativeSetDefaultAudioRoutetoSpeakerphone)(JNIEnv*, jobject, jlong handle,
                                                                    jboolean default_to_speaker) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setDefaultAudioRouteToSpeakerphone(isTrue(default_to_speaker));
  });
}
jboolean JNICALL QOVIX_NATIVE(nativeIsSpeakerphoneEnabled)(JNIEnv*, jobject, jlong handle) {
  // A gone engine answers false: no engine, no loudspeaker in use.
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return JNI_FALSE;
  return holder->engine()->isSpeakerphoneEnabled() ? JNI_TRUE : JNI_FALSE;
}
jint JNICALL QOVIX_NATIVE(nativeStartLastmileProbeTest)(JNIEnv*, jobject, jlong handle,
                                                        jboolean probe_uplink,
                                                        jboolean probe_downlink,
                                                        jint expected_uplink_bitrate,
                                                        jint expected_downlink_bitrate) {
  return forward(handle, [=](RtcEngine* e) {
    qovix::rtc::LastmileProbeConfig config;
    config.probeUplink = isTrue(probe_uplink);
    config.probeDownlink = isTrue(probe_downlink);
    config.expectedUplinkBitrate = static_cast<uint32_t>(expected_uplink_bitrate);
    config.expectedDownlinkBitrate = static_cast<uint32_t>(expected_downlink_bitrate);
    return e->startLastmileProbeTest(config);
  });
}
jstring JNICALL QOVIX_NATIVE(nativeGetAudioOptionParams)(JNIEnv* env, jobject, jlong handle) {
  return qovix::rtc::textQuery(
      env, handle, "getAudioOptionParams",
      [](RtcEngine* e, char* out, size_t size) { return e->getAudioOptionParams(out, size); });
}
jstring JNICALL QOVIX_NATIVE(nativeGetAudioSessionParams)(JNIEnv* env, jobject, jlong handle) {
  return qovix::rtc::textQuery(
      env, handle, "getAudioSessionParams",
      [](RtcEngine* e, char* out, size_t size) { return e->getAudioSessionParams(out, size); });
}

// ---- Audio mixing and effects ----

jint JNICALL QOVIX_NATIVE(nativeStartAudioMixing)(JNIEnv* env, jobject, jlong handle,
                                                  jstring file_path, jboolean loopback,
                                                  jboolean replace, jint cycle) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars path(env, file_path);
    return e->startAudioMixing(path.get(), isTrue(loopback), isTrue(replace), cycle);
  });
}
jint JNICALL QOVIX_NATIVE(nativeStopAudioMixing)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->stopAudioMixing(); });
}
jint JNICALL QOVIX_NATIVE(nativePauseAudioMixing)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->pauseAudioMixing(); });
}
jint JNICALL QOVIX_NATIVE(nativeResumeAudioMixing)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->resumeAudioMixing(); });
}
jint JNICALL QOVIX_NATIVE(nativeAdjustAudioMixingVolume)(JNIEnv*, jobject, jlong handle,
                                                         jint volume) {
  return forward(handle, [=](RtcEngine* e) { return e->adjustAudioMixingVolume(volume); });
}
jint JNICALL QOVIX_NATIVE(nativeAdjustAudioMixingPublishVolume)(JNIEnv*, jobject, jlong handle,
                                                                jint volume) {
  return forward(handle, [=](RtcEngine* e) { return e->adjustAudioMixingPublishVolume(volume); });
}
jint JNICALL QOVIX_NATIVE(nativeGetAudioMixingPublishVolume)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->getAudioMixingPublishVolume(); });
}
jint JNICALL QOVIX_NATIVE(nativeAdjustAudioMixingPlayoutVolume)(JNIEnv*, jobject, jlong handle,
                                                                jint volume) {
  return forward(handle, [=](RtcEngine* e) { return e->adjustAudioMixingPlayoutVolume(volume); });
}
jint JNICALL QOVIX_NATIVE(nativeGetAudioMixingPlayoutVolume)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->getAudioMixingPlayoutVolume(); });
}
jint JNICALL QOVIX_NATIVE(nativeGetAudioMixingDuration)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->getAudioMixingDuration(); });
}
jint JNICALL QOVIX_NATIVE(nativeGetAudioMixingCurrentPosition)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->getAudioMixingCurrentPosition(); });
}
jint JNICALL QOVIX_NATIVE(nativeSetAudioMixingPosition)(JNIEnv*, jobject, jlong handle, jint pos) {
  return forward(handle, [=](RtcEngine* e) { return e->setAudioMixingPosition(pos); });
}
jint JNICALL QOVIX_NATIVE(nativeGetVolumeOfEffect)(JNIEnv*, jobject, jlong handle, jint sound_id) {
  return forward(handle, [=](RtcEngine* e) { return e->getVolumeOfEffect(sound_id); });
}
jint JNICALL QOVIX_NATIVE(nativePreloadEffect)(JNIEnv* env, jobject, jlong handle, jint sound_id,
                                               jstring file_path) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars path(env, file_path);
    return e->preloadEffect(sound_id, path.get());
  });
}
jint JNICALL QOVIX_NATIVE(nativeStopEffect)(JNIEnv*, jobject, jlong handle, jint sound_id) {
  return forward(handle, [=](RtcEngine* e) { return e->stopEffect(sound_id); });
}
jint JNICALL QOVIX_NATIVE(nativeStopAllEffects)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->stopAllEffects(); });
}
jint JNICALL QOVIX_NATIVE(nativeUnloadEffect)(JNIEnv*, jobject, jlong handle, jint sound_id) {
  return forward(handle, [=](RtcEngine* e) { return e->unloadEffect(sound_id); });
}
jint JNICALL QOVIX_NATIVE(nativeUnloadAllEffects)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->unloadAllEffects(); });
}
jint JNICALL QOVIX_NATIVE(nativePauseEffect)(JNIEnv*, jobject, jlong handle, jint sound_id) {
  return forward(handle, [=](RtcEngine* e) { return e->pauseEffect(sound_id); });
}
jint JNICALL QOVIX_NATIVE(nativePauseAllEffects)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->pauseAllEffects(); });
}
jint JNICALL QOVIX_NATIVE(nativeResumeEffect)(JNIEnv*, jobject, jlong handle, jint sound_id) {
  return forward(handle, [=](RtcEngine* e) { return e->resumeEffect(sound_id); });
}
jint JNICALL QOVIX_NATIVE(nativeResumeAllEffects)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->resumeAllEffects(); });
}
jdouble JNICALL QOVIX_NATIVE(nativeGetEffectsVolume)(JNIEnv*, jobject, jlong handle) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return -7.0;
  return static_cast<jdouble>(holder->engine()->getEffectsVolume());
}
jint JNICALL QOVIX_NATIVE(nativeSetEffectsVolume)(JNIEnv*, jobject, jlong handle, jdouble volume) {
  return forward(handle, [=](RtcEngine* e) { return e->setEffectsVolume(truncated(volume)); });
}
jint JNICALL QOVIX_NATIVE(nativeSetVolumeOfEffect)(JNIEnv*, jobject, jlong handle, jint sound_id,
                                                   jdouble volume) {
  return forward(handle,
                 [=](RtcEngine* e) { return e->setVolumeOfEffect(sound_id, truncated(volume)); });
}
jint JNICALL QOVIX_NATIVE(nativePlayEffectWithFilePath)(JNIEnv* env, jobject, jlong handle,
                                                        jint sound_id, jstring file_path,
                                                        jint loop_count, jdouble pitch, jdouble pan,
                                                        jdouble gain, jboolean publish) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars path(env, file_path);
    return e->playEffect(sound_id, path.get(), loop_count, pitch, pan, truncated(gain),
                         isTrue(publish));
  });
}
jint JNICALL QOVIX_NATIVE(nativePlayAllEffects)(JNIEnv*, jobject, jlong handle, jint loop_count,
                                                jdouble pitch, jdouble pan, jdouble gain,
                                                jboolean publish) {
  return forward(handle, [=](RtcEngine* e) {
    return e->playAllEffects(loop_count, pitch, pan, truncated(gain), isTrue(publish));
  });
}

// ---- Video ----

jint JNICALL QOVIX_NATIVE(nativeEnableVideo)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->enableVideo(); });
}
jint JNICALL QOVIX_NATIVE(nativeDisableVideo)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->disableVideo(); });
}
jint JNICALL QOVIX_NATIVE(nativeEnableLocalVideo)(JNIEnv*, jobject, jlong handle,
                                                  jboolean enabled) {
  return forward(handle, [=](RtcEngine* e) { return e->enableLocalVideo(isTrue(enabled)); });
}
jint JNICALL QOVIX_NATIVE(nativeMuteLocalVideoStream)(JNIEnv*, jobject, jlong handle,
                                                      jboolean mute) {
  return forward(handle, [=](RtcEngine* e) { return e->muteLocalVideoStream(isTrue(mute)); });
}
jint JNICALL QOVIX_NATIVE(nativeMuteAllRemoteVideoStreams)(JNIEnv*, jobject, jlong handle,
                                                           jboolean mute) {
  return forward(handle, [=](RtcEngine* e) { return e->muteAllRemoteVideoStreams(isTrue(mute)); });
}
jint JNICALL QOVIX_NATIVE(nativeSetDefaultMuteAllRemoteVideoStreams)(JNIEnv*, jobject, jlong handle,
                                                                     jboolean mute) {
  return forward(
      handle, [=](RtcEngine* e) { return e->setDefaultMuteAllRemoteVideoStreams(isTrue(mute)); });
}
jint JNICALL QOVIX_NATIVE(nativeSetRemoteDefaultVideoStreamType)(JNIEnv*, jobject, jlong handle,
                                                                 jint stream_type) {
  return forward(handle,
                 [=](RtcEngine* e) { return e->setRemoteDefaultVideoStreamType(stream_type); });
}
jint JNICALL QOVIX_NATIVE(nativeSetRemoteVideoStreamType)(JNIEnv*, jobject, jlong handle, jint uid,
                                                          jint stream_type) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setRemoteVideoStreamType(static_cast<uint32_t>(uid), stream_type);
  });
}
jint JNICALL QOVIX_NATIVE(nativeEnableDualStreamMode)(JNIEnv*, jobject, jlong handle,
                                                      jboolean enabled) {
  return forward(handle, [=](RtcEngine* e) { return e->enableDualStreamMode(isTrue(enabled)); });
}
jint JNICALL QOVIX_NATIVE(nativeMuteRemoteVideoStream)(JNIEnv*, jobject, jlong handle, jint uid,
                                                       jboolean mute, jint connection_id) {
  return forward(handle, [=](RtcEngine* e) {
    return e->muteRemoteVideoStream(static_cast<uint32_t>(uid), isTrue(mute),
                                    static_cast<Conn>(connection_id));
  });
}
jint JNICALL QOVIX_NATIVE(nativeSwitchCamera)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->switchCamera(); });
}
jint JNICALL QOVIX_NATIVE(nativeStartPreview)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->startPreview(); });
}
jint JNICALL QOVIX_NATIVE(nativeStopPreview)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->stopPreview(); });
}
jint JNICALL QOVIX_NATIVE(nativeSetLocalRenderMode)(JNIEnv*, jobject, jlong handle,
                                                    jint render_mode) {
  return forward(handle, [=](RtcEngine* e) { return e->setLocalRenderMode(render_mode); });
}
jint JNICALL QOVIX_NATIVE(nativeSetRemoteRenderMode)(JNIEnv*, jobject, jlong handle, jint uid,
                                                     jint render_mode, jint connection_id) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setRemoteRenderMode(static_cast<uint32_t>(uid), render_mode,
                                  static_cast<Conn>(connection_id));
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetLocalVideoMirrorMode)(JNIEnv*, jobject, jlong handle,
                                                         jint mirror_mode) {
  return forward(handle, [=](RtcEngine* e) { return e->setLocalVideoMirrorMode(mirror_mode); });
}
jint JNICALL QOVIX_NATIVE(nativeSetVideoProfileEx)(JNIEnv*, jobject, jlong handle, jint width,
                                                   jint height, jint frame_rate, jint bitrate) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setVideoProfileEx(width, height, frame_rate, bitrate);
  });
}
jint JNICALL QOVIX_NATIVE(nativeClearVideoWatermarks)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->clearVideoWatermarks(); });
}
jint JNICALL QOVIX_NATIVE(nativeSetRemoteUserPriority)(JNIEnv*, jobject, jlong handle, jint uid,
                                                       jint user_priority) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setRemoteUserPriority(static_cast<uint32_t>(uid), user_priority);
  });
}
jint JNICALL QOVIX_NATIVE(nativeStopScreenCapture)(JNIEnv*, jobject, jlong handle) {
  return forward(handle, [](RtcEngine* e) { return e->stopScreenCapture(); });
}

namespace {

// A canvas over a global reference to `view` that lives for the call only;
// whatever keeps the view longer takes its own reference.
int setupVideo(JNIEnv* env, jlong handle, jobject view, jint render_mode, uint32_t uid, bool remote,
               Conn connection_id) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  qovix::rtc::VideoCanvas canvas;
  // The engine keeps the view's registered handle: the renderer resolves it
  // on its worker whenever it draws, and the view may go at any time.
  canvas.view = view != nullptr ? qovix::commons::registerJavaView(view) : nullptr;
  canvas.renderMode = render_mode;
  canvas.uid = uid;
  canvas.isScreenView = false;
  canvas.priv = env;
  canvas.privSize = 0;
  canvas.sourceType = 0;
  return remote ? holder->engine()->setupRemoteVideo(canvas, connection_id)
                : holder->engine()->setupLocalVideo(canvas);
}

}  // namespace

jint JNICALL QOVIX_NATIVE(nativeSetupLocalVideo)(JNIEnv* env, jobject, jlong handle, jobject view,
                                                 jint render_mode) {
  return setupVideo(env, handle, view, render_mode, 0, false, 0);
}
jint JNICALL QOVIX_NATIVE(nativeSetupRemoteVideo)(JNIEnv* env, jobject, jlong handle, jobject view,
                                                  jint render_mode, jint uid, jint connection_id) {
  return setupVideo(env, handle, view, render_mode, static_cast<uint32_t>(uid), true,
                    static_cast<Conn>(connection_id));
}
jint JNICALL QOVIX_NATIVE(nativeSetVideoEncoderConfiguration)(
    JNIEnv*, jobject, jlong handle, jint width, jint height, jint frame_rate, jint bitrate,
    jint orientation_mode, jint degradation_preference, jint connection_id) {
  return forward(handle, [=](RtcEngine* e) {
    qovix::rtc::VideoEncoderConfiguration config;
    config.codecType = 2;
    config.dimensions.width = width;
    config.dimensions.height = height;
    config.frameRate = frame_rate;
    config.bitrate = bitrate;
    config.minBitrate = -1;
    config.orientationMode = orientation_mode;
    config.degradationPreference = degradation_preference;
    config.mirrorMode = 2;
    return e->setVideoEncoderConfiguration(config, static_cast<Conn>(connection_id));
  });
}
jint JNICALL QOVIX_NATIVE(nativeAddVideoWatermark)(JNIEnv* env, jobject, jlong handle, jstring url,
                                                   jint x, jint y, jint width, jint height) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars url_chars(env, url);
    qovix::rtc::TranscodingImage image;
    image.url = url_chars.get();
    image.x = x;
    image.y = y;
    image.width = width;
    image.height = height;
    return e->addVideoWatermark(image);
  });
}

// ---- Other ----

jint JNICALL QOVIX_NATIVE(nativeSetEncryptionSecret)(JNIEnv* env, jobject, jlong handle,
                                                     jstring secret) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars text(env, secret);
    return e->setEncryptionSecret(text.get());
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetEncryptionMode)(JNIEnv* env, jobject, jlong handle,
                                                   jstring encryption_mode) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars text(env, encryption_mode);
    return e->setEncryptionMode(text.get());
  });
}
jint JNICALL QOVIX_NATIVE(nativeEnableEncryption)(JNIEnv* env, jobject, jlong handle,
                                                  jboolean enabled, jint encryption_mode,
                                                  jstring key) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars key_chars(env, key);
    qovix::rtc::EncryptionConfig config;
    config.mode = encryption_mode;
    config.key = key_chars.get();
    return e->enableEncryption(isOne(enabled), config, 0);
  });
}
jint JNICALL QOVIX_NATIVE(nativeCreateDataStream)(JNIEnv*, jobject, jlong handle, jboolean reliable,
                                                  jboolean ordered, jint connection_id) {
  return forward(handle, [=](RtcEngine* e) {
    int stream_id = 0;
    int result = e->createDataStream(&stream_id, isOne(reliable), isOne(ordered),
                                     static_cast<Conn>(connection_id));
    return result < 0 ? result : stream_id;
  });
}
jint JNICALL QOVIX_NATIVE(nativeSendStreamMessage)(JNIEnv* env, jobject, jlong handle,
                                                   jint stream_id, jbyteArray message,
                                                   jint connection_id) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  // A private copy: the array is released before the engine runs.
  std::vector<char> data;
  if (message != nullptr) {
    jsize length = env->GetArrayLength(message);
    if (length > 0) {
      data.resize(static_cast<size_t>(length));
      env->GetByteArrayRegion(message, 0, length, reinterpret_cast<jbyte*>(data.data()));
      if (qovix::rtc::javaRaised(env, "sendStreamMessage")) return errorResult(kErrInvalidArgument);
    }
  }
  return holder->engine()->sendStreamMessage(stream_id, data.empty() ? "" : data.data(),
                                             data.size(), static_cast<Conn>(connection_id));
}
jint JNICALL QOVIX_NATIVE(nativeGetConnectionState)(JNIEnv*, jobject, jlong handle,
                                                    jint connection_id) {
  return forward(handle, [=](RtcEngine* e) {
    return e->getConnectionState(static_cast<Conn>(connection_id));
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetLogFilter)(JNIEnv*, jobject, jlong handle, jint filter) {
  return forward(handle,
                 [=](RtcEngine* e) { return e->setLogFilter(static_cast<unsigned>(filter)); });
}
jint JNICALL QOVIX_NATIVE(nativeSetLogLevel)(JNIEnv*, jobject, jlong handle, jint level) {
  return forward(handle,
                 [=](RtcEngine* e) { return e->setLogLevel(static_cast<unsigned>(level)); });
}
jint JNICALL QOVIX_NATIVE(nativeSetLogFileSize)(JNIEnv*, jobject, jlong handle,
                                                jint file_size_in_kbytes) {
  return forward(handle, [=](RtcEngine* e) {
    return e->setLogFileSize(static_cast<unsigned>(file_size_in_kbytes));
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetLogFile)(JNIEnv* env, jobject, jlong handle, jstring file_path) {
  return forward(handle, [=](RtcEngine* e) {
    if (file_path == nullptr) return errorResult(kErrInvalidArgument);
    JavaChars path(env, file_path);
    return e->setLogFile(path.get());
  });
}
jint JNICALL QOVIX_NATIVE(nativeSetProfile)(JNIEnv* env, jobject, jlong handle, jstring profile,
                                            jboolean merge) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars text(env, profile);
    return e->setProfile(text.get(), isTrue(merge));
  });
}
jstring JNICALL QOVIX_NATIVE(nativeGetProfile)(JNIEnv* env, jobject, jlong handle) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return nullptr;
  std::string text;
  RtcEngine* engine = holder->engine();
  if (qovix::rtc::queryText(
          [engine](char* out, size_t size) { return engine->getProfile(out, size); }, &text) != 0) {
    return nullptr;
  }
  return qovix::rtc::newJavaString(env, qovix::rtc::documentText(text).c_str(), "getProfile");
}
jint JNICALL QOVIX_NATIVE(nativeRate)(JNIEnv* env, jobject, jlong handle, jstring call_id,
                                      jint rating, jstring description) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars id(env, call_id);
    JavaChars text(env, description);
    return e->rate(id.get(), rating, text.get());
  });
}
jint JNICALL QOVIX_NATIVE(nativeComplain)(JNIEnv* env, jobject, jlong handle, jstring call_id,
                                          jstring description) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars id(env, call_id);
    JavaChars text(env, description);
    return e->complain(id.get(), text.get());
  });
}
jint JNICALL QOVIX_NATIVE(nativeSendCustomReportMessage)(JNIEnv* env, jobject, jlong handle,
                                                         jstring id, jstring category,
                                                         jstring event, jstring label, jint value,
                                                         jint connection_id) {
  return forward(handle, [=](RtcEngine* e) {
    JavaChars id_chars(env, id);
    JavaChars category_chars(env, category);
    JavaChars event_chars(env, event);
    JavaChars label_chars(env, label);
    return e->sendCustomReportMessage(id_chars.get(), category_chars.get(), event_chars.get(),
                                      label_chars.get(), value, static_cast<Conn>(connection_id));
  });
}
jstring JNICALL QOVIX_NATIVE(nativeGetParameters)(JNIEnv* env, jobject, jlong handle, jstring key) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return nullptr;
  JavaChars key_chars(env, key);
  std::string text;
  RtcEngine* engine = holder->engine();
  const char* key_text = key_chars.get();
  if (qovix::rtc::queryText(
          [&](char* out, size_t size) { return engine->getParameters(key_text, out, size); },
          &text) != 0) {
    return nullptr;
  }
  return qovix::rtc::newJavaString(env, qovix::rtc::documentText(text).c_str(), "getParameters");
}
jstring JNICALL QOVIX_NATIVE(nativeGetParameter)(JNIEnv* env, jobject, jlong handle, jstring key,
                                                 jstring args) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return nullptr;
  JavaChars key_chars(env, key);
  JavaChars args_chars(env, args);
  if (key_chars.get() == nullptr) return nullptr;
  std::string name = key_chars.get();
  if (args_chars.get() != nullptr && args_chars.get()[0] != '\0') {
    name += ":";
    name += args_chars.get();
  }
  // The query is a JSON array of one name; cJSON escapes it.
  cJSON* query = cJSON_CreateArray();
  cJSON_AddItemToArray(query, cJSON_CreateString(name.c_str()));
  char* query_text = cJSON_PrintUnformatted(query);
  cJSON_Delete(query);
  if (query_text == nullptr) return nullptr;
  std::string text;
  RtcEngine* engine = holder->engine();
  int result = qovix::rtc::queryText(
      [&](char* out, size_t size) { return engine->getParameters(query_text, out, size); }, &text);
  cJSON_free(query_text);
  if (result != 0) return nullptr;
  qovix::commons::JsonDocument answer;
  if (!answer.parse(text) || !cJSON_IsObject(answer.root())) return nullptr;
  const cJSON* member = cJSON_GetObjectItemCaseSensitive(answer.root(), key_chars.get());
  if (member == nullptr) return nullptr;
  return qovix::rtc::newJavaString(env, qovix::rtc::jsonValueText(member).c_str(), "getParameter");
}
jstring JNICALL QOVIX_NATIVE(nativeGetCallId)(JNIEnv* env, jobject, jlong handle) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return nullptr;
  std::string call_id;
  if (holder->engine()->getCallId(&call_id) != 0) return nullptr;
  return qovix::rtc::newJavaString(env, call_id.c_str(), "getCallId");
}
jstring JNICALL QOVIX_NATIVE(nativeMakeQualityReportUrl)(JNIEnv* env, jobject, jstring channel,
                                                         jstring listener, jstring speaker) {
  JavaChars a(env, channel);
  JavaChars b(env, listener);
  JavaChars c(env, speaker);
  return nullptr;
}
jstring JNICALL QOVIX_NATIVE(nativeGetErrorDescription)(JNIEnv* env, jobject, jint code) {
  return qovix::rtc::newJavaString(env, qovix::rtc::errorDescription(code), "getErrorDescription");
}
jstring JNICALL QOVIX_NATIVE(nativeGetChatEngineVersion)(JNIEnv*, jobject) { return nullptr; }
jstring JNICALL QOVIX_NATIVE(nativeGetSdkVersion)(JNIEnv* env, jobject) {
  int build = 0;
  return qovix::rtc::newJavaString(env, qovix::rtc::sdkVersion(&build), "getSdkVersion");
}
jboolean JNICALL QOVIX_NATIVE(nativeIsFeatureVideoEnable)(JNIEnv*, jobject) { return JNI_TRUE; }
jint JNICALL QOVIX_NATIVE(nativeSetVideoCompositingLayout)(JNIEnv*, jobject, jlong, jbyteArray) {
  return errorResult(kErrNotSupported);
}
jint JNICALL QOVIX_NATIVE(nativeLog)(JNIEnv* env, jobject, jint level, jstring message) {
  if (message == nullptr) return errorResult(kErrFailed);
  JavaChars text(env, message);
  if (text.get() == nullptr) return errorResult(kErrFailed);
  // Written literally: a "%" in the message is text, not a format.
  qovix::commons::logText(static_cast<uint32_t>(level), text.get());
  return 0;
}
jlong JNICALL QOVIX_NATIVE(nativeGetRtcEngine)(JNIEnv*, jobject, jlong handle) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  return qovix::rtc::handleOfAddress(holder->engine());
}
jint JNICALL QOVIX_NATIVE(nativeSetApiCallMode)(JNIEnv*, jobject, jlong handle, jint mode) {
  if (engineHolder(handle) == nullptr) return errorResult(kErrNotInitialized);
  qovix::rtc::g_api_call_mode.store(mode);
  return 0;
}
