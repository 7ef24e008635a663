#ifndef SEK_SDK_SRC_SYS_ANDROID_RTC_ENGINE_CONTROL_NATIVES_H_
#define SEK_SDK_SRC_SYS_ANDROID_RTC_ENGINE_CONTROL_NATIVES_H_

// The control natives of io.qovix.rtc2.internal.RtcEngineImpl. With the
// engine gone an integer native answers -7, nativeGetEffectsVolume -7.0,
// nativeIsSpeakerphoneEnabled false and the text natives null; the natives
// without a handle do not need an engine.

#include <jni.h>

#include "sek_sdk/src/sys/android/rtc_engine_natives.h"

namespace qovix {
namespace rtc {

// The mode nativeSetApiCallMode stored last (0 before any).
int apiCallMode();

}  // namespace rtc
}  // namespace qovix

// clang-format off
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetClientRole(JNIEnv*, jobject, jlong handle, jint role);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetChannelProfile(JNIEnv*, jobject, jlong handle, jint profile);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableLocalAudio(JNIEnv*, jobject, jlong handle, jboolean enabled);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMuteLocalAudioStream(JNIEnv*, jobject, jlong handle, jboolean mute);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableAudioVolumeIndication(JNIEnv*, jobject, jlong handle, jint interval, jint smooth);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMuteAllRemoteAudioStreams(JNIEnv*, jobject, jlong handle, jboolean mute);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMuteRemoteAudioStream(JNIEnv*, jobject, jlong handle, jint uid, jboolean mute, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetDefaultMuteAllRemoteAudioStreams(JNIEnv*, jobject, jlong handle, jboolean mute);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetAudioProfile(JNIEnv*, jobject, jlong handle, jint profile);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAdjustRecordingSignalVolume(JNIEnv*, jobject, jlong handle, jint volume);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAdjustPlaybackSignalVolume(JNIEnv*, jobject, jlong handle, jint volume);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMuteRecordingSignal(JNIEnv*, jobject, jlong handle, jboolean mute);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetRecordingAudioFrameParameters(JNIEnv*, jobject, jlong handle, jint sample_rate, jint channel, jint mode, jint samples_per_call);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetPlaybackAudioFrameParameters(JNIEnv*, jobject, jlong handle, jint sample_rate, jint channel, jint mode, jint samples_per_call);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetMixedAudioFrameParameters(JNIEnv*, jobject, jlong handle, jint sample_rate, jint channel, jint samples_per_call);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetPlaybackAudioFrameBeforeMixingParameters(JNIEnv*, jobject, jlong handle, jint sample_rate, jint channel);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableInEarMonitoring(JNIEnv*, jobject, jlong handle, jboolean enabled, jboolean include_audio_filter);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetInEarMonitoringVolume(JNIEnv*, jobject, jlong handle, jint volume);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetEnableSpeakerphone(JNIEnv*, jobject, jlong handle, jboolean speaker_on);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLocalVoiceChanger(JNIEnv*, jobject, jlong handle, jint voice_changer);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLocalVoiceReverbPreset(JNIEnv*, jobject, jlong handle, jint reverb_preset);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetAudioOptionParams(JNIEnv* env, jobject, jlong handle, jstring params);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetAudioSessionParams(JNIEnv* env, jobject, jlong handle, jstring params);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStartEchoTest(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStopEchoTest(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStopLastmileProbeTest(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableAudio(JNIEnv*, jobject, jlong handle, jboolean enabled);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetAudioProfileScenario(JNIEnv*, jobject, jlong handle, jint profile, jint scenario);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetDefaultAudioRoutetoSpeakerphone(JNIEnv*, jobject, jlong handle, jboolean default_to_speaker);
QOVIX_RTC_JNI_EXPORT jboolean JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeIsSpeakerphoneEnabled(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStartLastmileProbeTest(JNIEnv*, jobject, jlong handle, jboolean probe_uplink, jboolean probe_downlink, jint expected_uplink_bitrate, jint expected_downlink_bitrate);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetAudioOptionParams(JNIEnv* env, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetAudioSessionParams(JNIEnv* env, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStartAudioMixing(JNIEnv* env, jobject, jlong handle, jstring file_path, jboolean loopback, jboolean replace, jint cycle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStopAudioMixing(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePauseAudioMixing(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeResumeAudioMixing(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAdjustAudioMixingVolume(JNIEnv*, jobject, jlong handle, jint volume);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAdjustAudioMixingPublishVolume(JNIEnv*, jobject, jlong handle, jint volume);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetAudioMixingPublishVolume(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAdjustAudioMixingPlayoutVolume(JNIEnv*, jobject, jlong handle, jint volume);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetAudioMixingPlayoutVolume(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetAudioMixingDuration(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetAudioMixingCurrentPosition(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetAudioMixingPosition(JNIEnv*, jobject, jlong handle, jint pos);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetVolumeOfEffect(JNIEnv*, jobject, jlong handle, jint sound_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePreloadEffect(JNIEnv* env, jobject, jlong handle, jint sound_id, jstring file_path);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStopEffect(JNIEnv*, jobject, jlong handle, jint sound_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStopAllEffects(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeUnloadEffect(JNIEnv*, jobject, jlong handle, jint sound_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeUnloadAllEffects(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePauseEffect(JNIEnv*, jobject, jlong handle, jint sound_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePauseAllEffects(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeResumeEffect(JNIEnv*, jobject, jlong handle, jint sound_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeResumeAllEffects(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jdouble JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetEffectsVolume(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetEffectsVolume(JNIEnv*, jobject, jlong handle, jdouble volume);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetVolumeOfEffect(JNIEnv*, jobject, jlong handle, jint sound_id, jdouble volume);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePlayEffectWithFilePath(JNIEnv* env, jobject, jlong handle, jint sound_id, jstring file_path, jint loop_count, jdouble pitch, jdouble pan, jdouble gain, jboolean publish);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePlayAllEffects(JNIEnv*, jobject, jlong handle, jint loop_count, jdouble pitch, jdouble pan, jdouble gain, jboolean publish);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableVideo(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDisableVideo(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableLocalVideo(JNIEnv*, jobject, jlong handle, jboolean enabled);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMuteLocalVideoStream(JNIEnv*, jobject, jlong handle, jboolean mute);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMuteAllRemoteVideoStreams(JNIEnv*, jobject, jlong handle, jboolean mute);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetDefaultMuteAllRemoteVideoStreams(JNIEnv*, jobject, jlong handle, jboolean mute);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetRemoteDefaultVideoStreamType(JNIEnv*, jobject, jlong handle, jint stream_type);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetRemoteVideoStreamType(JNIEnv*, jobject, jlong handle, jint uid, jint stream_type);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableDualStreamMode(JNIEnv*, jobject, jlong handle, jboolean enabled);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMuteRemoteVideoStream(JNIEnv*, jobject, jlong handle, jint uid, jboolean mute, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSwitchCamera(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStartPreview(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStopPreview(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLocalRenderMode(JNIEnv*, jobject, jlong handle, jint render_mode);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetRemoteRenderMode(JNIEnv*, jobject, jlong handle, jint uid, jint render_mode, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLocalVideoMirrorMode(JNIEnv*, jobject, jlong handle, jint mirror_mode);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetVideoProfileEx(JNIEnv*, jobject, jlong handle, jint width, jint height, jint frame_rate, jint bitrate);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeClearVideoWatermarks(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetRemoteUserPriority(JNIEnv*, jobject, jlong handle, jint uid, jint user_priority);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStopScreenCapture(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetupLocalVideo(JNIEnv* env, jobject, jlong handle, jobject view, jint render_mode);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetupRemoteVideo(JNIEnv* env, jobject, jlong handle, jobject view, jint render_mode, jint uid, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetVideoEncoderConfiguration(JNIEnv*, jobject, jlong handle, jint width, jint height, jint frame_rate, jint bitrate, jint orientation_mode, jint degradation_preference, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAddVideoWatermark(JNIEnv* env, jobject, jlong handle, jstring url, jint x, jint y, jint width, jint height);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetEncryptionSecret(JNIEnv* env, jobject, jlong handle, jstring secret);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetEncryptionMode(JNIEnv* env, jobject, jlong handle, jstring encryption_mode);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableEncryption(JNIEnv* env, jobject, jlong handle, jboolean enabled, jint encryption_mode, jstring key);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeCreateDataStream(JNIEnv*, jobject, jlong handle, jboolean reliable, jboolean ordered, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSendStreamMessage(JNIEnv* env, jobject, jlong handle, jint stream_id, jbyteArray message, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetConnectionState(JNIEnv*, jobject, jlong handle, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLogFilter(JNIEnv*, jobject, jlong handle, jint filter);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLogLevel(JNIEnv*, jobject, jlong handle, jint level);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLogFileSize(JNIEnv*, jobject, jlong handle, jint file_size_in_kbytes);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLogFile(JNIEnv* env, jobject, jlong handle, jstring file_path);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetProfile(JNIEnv* env, jobject, jlong handle, jstring profile, jboolean merge);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetProfile(JNIEnv* env, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRate(JNIEnv* env, jobject, jlong handle, jstring call_id, jint rating, jstring description);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeComplain(JNIEnv* env, jobject, jlong handle, jstring call_id, jstring description);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSendCustomReportMessage(JNIEnv* env, jobject, jlong handle, jstring id, jstring category, jstring event, jstring label, jint value, jint connection_id);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetParameters(JNIEnv* env, jobject, jlong handle, jstring key);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetParameter(JNIEnv* env, jobject, jlong handle, jstring key, jstring args);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetCallId(JNIEnv* env, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMakeQualityReportUrl(JNIEnv* env, jobject, jstring channel, jstring listener, jstring speaker);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetErrorDescription(JNIEnv* env, jobject, jint code);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetChatEngineVersion(JNIEnv*, jobject);
QOVIX_RTC_JNI_EXPORT jstring JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetSdkVersion(JNIEnv* env, jobject);
QOVIX_RTC_JNI_EXPORT jboolean JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeIsFeatureVideoEnable(JNIEnv*, jobject);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetVideoCompositingLayout(JNIEnv*, jobject, jlong, jbyteArray);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeLog(JNIEnv* env, jobject, jint level, jstring message);
QOVIX_RTC_JNI_EXPORT jlong JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetRtcEngine(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetApiCallMode(JNIEnv*, jobject, jlong handle, jint mode);
// The CDN natives. The two packed records are read with bounds checks: a
// null, empty, truncated or over-counted record answers -2 and reaches no
// engine. The inject-stream operations answer the engine's -4.
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAddPublishStreamUrl(JNIEnv* env, jobject thiz, jlong handle, jstring url, jboolean transcoding_enabled);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRemovePublishStreamUrl(JNIEnv* env, jobject thiz, jlong handle, jstring url);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLiveTranscoding(JNIEnv* env, jobject thiz, jlong handle, jbyteArray transcoding);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeAddInjectStreamUrl(JNIEnv* env, jobject thiz, jlong handle, jstring url, jbyteArray config);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRemoveInjectStreamUrl(JNIEnv* env, jobject thiz, jlong handle, jstring url);
// The media natives: pushes, external sources, observer registrations,
// video filters, screen capture and media-player sources (-3 for an id no
// source has). A raw frame's array must hold stride x height of its format
// (-2 otherwise); direct buffers are checked before use.
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetExternalAudioSource(JNIEnv*, jobject, jlong handle, jboolean enabled, jint sample_rate, jint channels, jint source_number);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePushExternalAudioFrameRawData(JNIEnv* env, jobject, jlong handle, jobject data, jlong , jint sample_rate, jint bytes_per_sample, jint channels, jint source_id, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetExternalVideoSource(JNIEnv*, jobject, jlong handle, jboolean enabled, jboolean use_texture, jboolean encoded);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePushExternalVideoFrame(JNIEnv* env, jobject, jlong handle, jobject frame);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePushExternalQovixVideoFrame(JNIEnv* env, jobject, jlong handle, jint format, jbyteArray buffer, jint stride, jint height, jint crop_left, jint crop_top, jint crop_right, jint crop_bottom, jint rotation, jlong , jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativePushExternalEncodedVideoFrame(JNIEnv* env, jobject, jlong handle, jobject data, jobject info, jint connection_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRegisterAudioFrameObserver(JNIEnv* env, jobject, jlong handle, jobject observer);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRegisterVideoFrameObserver(JNIEnv* env, jobject, jlong handle, jobject observer);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRegisterVideoEncodedImageReceiver(JNIEnv* env, jobject, jlong handle, jobject receiver);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeRegisterMediaMetadataObserver(JNIEnv* env, jobject, jlong handle, jobject observer, jint type);
QOVIX_RTC_JNI_EXPORT jboolean JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableLocalVideoFilter(JNIEnv* env, jobject, jlong handle, jstring name, jstring provider, jboolean enable);
QOVIX_RTC_JNI_EXPORT jboolean JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeEnableRemoteVideoFilter(JNIEnv* env, jobject, jlong handle, jstring name, jstring provider, jboolean enable);
QOVIX_RTC_JNI_EXPORT jboolean JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetLocalVideoFilterProperty(JNIEnv* env, jobject, jlong handle, jstring name, jstring provider, jstring key, jobject value);
QOVIX_RTC_JNI_EXPORT jboolean JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeSetRemoteVideoFilterProperty(JNIEnv* env, jobject, jlong handle, jstring name, jstring provider, jstring key, jobject value);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetLocalVideoFilterProperty(JNIEnv* env, jobject, jlong handle, jstring name, jstring provider, jstring key, jobject out);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeGetRemoteVideoFilterProperty(JNIEnv* env, jobject, jlong handle, jstring name, jstring provider, jstring key, jobject out);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeStartScreenCapture(JNIEnv* env, jobject, jlong handle, jobject permission_data, jobject params);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeCreateMediaPlayerSource(JNIEnv*, jobject, jlong handle);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMediaPlayerSourceOpen(JNIEnv* env, jobject, jlong handle, jint source_id, jstring url, jlong start_pos);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMediaPlayerSourceSeek(JNIEnv*, jobject, jlong handle, jint source_id, jlong position);
QOVIX_RTC_JNI_EXPORT jlong JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMediaPlayerSourceGetPlayPosition(JNIEnv*, jobject, jlong handle, jint source_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMediaPlayerSourceDestroy(JNIEnv*, jobject, jlong handle, jint source_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMediaPlayerSourcePlay(JNIEnv*, jobject, jlong handle, jint source_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMediaPlayerSourcePause(JNIEnv*, jobject, jlong handle, jint source_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMediaPlayerSourceStop(JNIEnv*, jobject, jlong handle, jint source_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMediaPlayerSourceResume(JNIEnv*, jobject, jlong handle, jint source_id);
QOVIX_RTC_JNI_EXPORT jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeMediaPlayerSourceGetState(JNIEnv*, jobject, jlong handle, jint source_id);
// clang-format on

#endif  // SEK_SDK_SRC_SYS_ANDROID_RTC_ENGINE_CONTROL_NATIVES_H_
