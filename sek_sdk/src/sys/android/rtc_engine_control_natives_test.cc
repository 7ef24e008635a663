// The control natives against the recording fake engine: every forwarding
// native hands its arguments to the engine operation of its name and gives
// the engine's answer back; the natives that depart from that rule do what
// they add; all answer their "engine gone" value after destroy.

#include "sek_sdk/src/sys/android/rtc_engine_control_natives.h"

#include <jni.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/sdk_version.h"
#include "sek_sdk/src/sys/android/rtc_engine_android.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/jvm/jni_test.h"
#include "testing/rtc_engine_fakes/recording_rtc_engine.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::RecordingRtcEngine;

#define N(name) Java_io_qovix_rtc2_internal_RtcEngineImpl_##name

constexpr char kAppId[] = "0123456789abcdef0123456789abcdef";

class ControlNativesTest : public qovix::testing::JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    RecordingRtcEngine::install();
    jclass engine_class = env_->FindClass("io/qovix/rtc2/internal/RtcEngineImpl");
    jobject java_engine =
        env_->NewObject(engine_class, env_->GetMethodID(engine_class, "<init>", "()V"));
    jclass config_class = env_->FindClass("io/qovix/rtc2/RtcEngineConfig");
    jobject config =
        env_->NewObject(config_class, env_->GetMethodID(config_class, "<init>", "()V"));
    env_->SetObjectField(config, env_->GetFieldID(config_class, "appId", "Ljava/lang/String;"),
                         env_->NewStringUTF(kAppId));
    jobject result = N(nativeObjectInit)(env_, java_engine, config);
    ASSERT_NE(result, nullptr);
    jclass result_class = env_->GetObjectClass(result);
    ASSERT_EQ(env_->GetIntField(result, env_->GetFieldID(result_class, "result", "I")), 0);
    handle_ = env_->GetLongField(result, env_->GetFieldID(result_class, "handle", "J"));
    engine_ = RecordingRtcEngine::last();
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    if (handle_ != 0) N(nativeDestroy)(env_, nullptr, handle_);
    RecordingRtcEngine::uninstall();
    JniTest::TearDown();
  }

  jstring str(const char* text) { return text == nullptr ? nullptr : env_->NewStringUTF(text); }
  std::string text(jstring value) {
    if (value == nullptr) return "(null)";
    const char* chars = env_->GetStringUTFChars(value, nullptr);
    std::string out(chars);
    env_->ReleaseStringUTFChars(value, chars);
    return out;
  }
  std::string lastCall() {
    RecordingRtcEngine::Lines lines = engine_->calls();
    return lines.empty() ? std::string() : lines.back();
  }
  void destroyEngine() {
    ASSERT_EQ(N(nativeDestroy)(env_, nullptr, handle_), 0);
    engine_ = nullptr;
  }

  jlong handle_ = 0;
  RecordingRtcEngine* engine_ = nullptr;
};

struct ForwardRow {
  const char* op;  // the engine operation, as the fake names it
  std::function<jint(JNIEnv*, jlong)> call;
  const char* line;  // what the engine saw
};

std::vector<ForwardRow> forwardRows() {
  auto s = [](JNIEnv* env, const char* text) { return env->NewStringUTF(text); };
  return {
      {"setClientRole", [](JNIEnv* e, jlong h) { return N(nativeSetClientRole)(e, nullptr, h, 2); },
       "setClientRole 2"},
      {"setChannelProfile",
       [](JNIEnv* e, jlong h) { return N(nativeSetChannelProfile)(e, nullptr, h, 1); },
       "setChannelProfile 1"},
      {"enableLocalAudio",
       [](JNIEnv* e, jlong h) { return N(nativeEnableLocalAudio)(e, nullptr, h, 2); },
       "enableLocalAudio 1"},
      {"muteLocalAudioStream",
       [](JNIEnv* e, jlong h) { return N(nativeMuteLocalAudioStream)(e, nullptr, h, JNI_FALSE); },
       "muteLocalAudioStream 0"},
      {"enableAudioVolumeIndication",
       [](JNIEnv* e, jlong h) {
         return N(nativeEnableAudioVolumeIndication)(e, nullptr, h, 200, 3);
       },
       "enableAudioVolumeIndication 200 3"},
      {"muteAllRemoteAudioStreams",
       [](JNIEnv* e, jlong h) { return N(nativeMuteAllRemoteAudioStreams)(e, nullptr, h, 1); },
       "muteAllRemoteAudioStreams 1"},
      {"muteRemoteAudioStream",
       [](JNIEnv* e, jlong h) { return N(nativeMuteRemoteAudioStream)(e, nullptr, h, -1, 1, 7); },
       "muteRemoteAudioStream 4294967295 1 7"},
      {"setDefaultMuteAllRemoteAudioStreams",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetDefaultMuteAllRemoteAudioStreams)(e, nullptr, h, 1);
       },
       "setDefaultMuteAllRemoteAudioStreams 1"},
      {"setAudioProfile",
       [](JNIEnv* e, jlong h) { return N(nativeSetAudioProfile)(e, nullptr, h, 4); },
       "setAudioProfile 4"},
      {"adjustRecordingSignalVolume",
       [](JNIEnv* e, jlong h) { return N(nativeAdjustRecordingSignalVolume)(e, nullptr, h, 150); },
       "adjustRecordingSignalVolume 150"},
      {"adjustPlaybackSignalVolume",
       [](JNIEnv* e, jlong h) { return N(nativeAdjustPlaybackSignalVolume)(e, nullptr, h, 80); },
       "adjustPlaybackSignalVolume 80"},
      {"muteRecordingSignal",
       [](JNIEnv* e, jlong h) { return N(nativeMuteRecordingSignal)(e, nullptr, h, 1); },
       "muteRecordingSignal 1"},
      {"setRecordingAudioFrameParameters",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetRecordingAudioFrameParameters)(e, nullptr, h, 16000, 1, 2, 320);
       },
       "setRecordingAudioFrameParameters 16000 1 2 320"},
      {"setPlaybackAudioFrameParameters",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetPlaybackAudioFrameParameters)(e, nullptr, h, 48000, 2, 0, 960);
       },
       "setPlaybackAudioFrameParameters 48000 2 0 960"},
      {"setMixedAudioFrameParameters",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetMixedAudioFrameParameters)(e, nullptr, h, 32000, 1, 320);
       },
       "setMixedAudioFrameParameters 32000 1 320"},
      {"setPlaybackAudioFrameBeforeMixingParameters",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetPlaybackAudioFrameBeforeMixingParameters)(e, nullptr, h, 44100, 2);
       },
       "setPlaybackAudioFrameBeforeMixingParameters 44100 2"},
      {"enableInEarMonitoring",
       [](JNIEnv* e, jlong h) { return N(nativeEnableInEarMonitoring)(e, nullptr, h, 1, 0); },
       "enableInEarMonitoring 1 0"},
      {"setInEarMonitoringVolume",
       [](JNIEnv* e, jlong h) { return N(nativeSetInEarMonitoringVolume)(e, nullptr, h, 60); },
       "setInEarMonitoringVolume 60"},
      {"setEnableSpeakerphone",
       [](JNIEnv* e, jlong h) { return N(nativeSetEnableSpeakerphone)(e, nullptr, h, 1); },
       "setEnableSpeakerphone 1"},
      {"setLocalVoiceChanger",
       [](JNIEnv* e, jlong h) { return N(nativeSetLocalVoiceChanger)(e, nullptr, h, 3); },
       "setLocalVoiceChanger 3"},
      {"setLocalVoiceReverbPreset",
       [](JNIEnv* e, jlong h) { return N(nativeSetLocalVoiceReverbPreset)(e, nullptr, h, 5); },
       "setLocalVoiceReverbPreset 5"},
      {"setAudioOptionParams",
       [s](JNIEnv* e, jlong h) {
         return N(nativeSetAudioOptionParams)(e, nullptr, h, s(e, "{\"aec\":1}"));
       },
       "setAudioOptionParams {\"aec\":1}"},
      {"setAudioSessionParams",
       [](JNIEnv* e, jlong h) { return N(nativeSetAudioSessionParams)(e, nullptr, h, nullptr); },
       "setAudioSessionParams (null)"},
      {"startEchoTest", [](JNIEnv* e, jlong h) { return N(nativeStartEchoTest)(e, nullptr, h); },
       "startEchoTest"},
      {"stopEchoTest", [](JNIEnv* e, jlong h) { return N(nativeStopEchoTest)(e, nullptr, h); },
       "stopEchoTest"},
      {"stopLastmileProbeTest",
       [](JNIEnv* e, jlong h) { return N(nativeStopLastmileProbeTest)(e, nullptr, h); },
       "stopLastmileProbeTest"},
      {"startAudioMixing",
       [s](JNIEnv* e, jlong h) {
         return N(nativeStartAudioMixing)(e, nullptr, h, s(e, "/m.mp3"), 1, 0, -1);
       },
       "startAudioMixing /m.mp3 1 0 -1"},
      {"stopAudioMixing",
       [](JNIEnv* e, jlong h) { return N(nativeStopAudioMixing)(e, nullptr, h); },
       "stopAudioMixing"},
      {"pauseAudioMixing",
       [](JNIEnv* e, jlong h) { return N(nativePauseAudioMixing)(e, nullptr, h); },
       "pauseAudioMixing"},
      {"resumeAudioMixing",
       [](JNIEnv* e, jlong h) { return N(nativeResumeAudioMixing)(e, nullptr, h); },
       "resumeAudioMixing"},
      {"adjustAudioMixingVolume",
       [](JNIEnv* e, jlong h) { return N(nativeAdjustAudioMixingVolume)(e, nullptr, h, 70); },
       "adjustAudioMixingVolume 70"},
      {"adjustAudioMixingPublishVolume",
       [](JNIEnv* e, jlong h) {
         return N(nativeAdjustAudioMixingPublishVolume)(e, nullptr, h, 71);
       },
       "adjustAudioMixingPublishVolume 71"},
      {"getAudioMixingPublishVolume",
       [](JNIEnv* e, jlong h) { return N(nativeGetAudioMixingPublishVolume)(e, nullptr, h); },
       "getAudioMixingPublishVolume"},
      {"adjustAudioMixingPlayoutVolume",
       [](JNIEnv* e, jlong h) {
         return N(nativeAdjustAudioMixingPlayoutVolume)(e, nullptr, h, 72);
       },
       "adjustAudioMixingPlayoutVolume 72"},
      {"getAudioMixingPlayoutVolume",
       [](JNIEnv* e, jlong h) { return N(nativeGetAudioMixingPlayoutVolume)(e, nullptr, h); },
       "getAudioMixingPlayoutVolume"},
      {"getAudioMixingDuration",
       [](JNIEnv* e, jlong h) { return N(nativeGetAudioMixingDuration)(e, nullptr, h); },
       "getAudioMixingDuration"},
      {"getAudioMixingCurrentPosition",
       [](JNIEnv* e, jlong h) { return N(nativeGetAudioMixingCurrentPosition)(e, nullptr, h); },
       "getAudioMixingCurrentPosition"},
      {"setAudioMixingPosition",
       [](JNIEnv* e, jlong h) { return N(nativeSetAudioMixingPosition)(e, nullptr, h, 1234); },
       "setAudioMixingPosition 1234"},
      {"getVolumeOfEffect",
       [](JNIEnv* e, jlong h) { return N(nativeGetVolumeOfEffect)(e, nullptr, h, 9); },
       "getVolumeOfEffect 9"},
      {"preloadEffect",
       [s](JNIEnv* e, jlong h) { return N(nativePreloadEffect)(e, nullptr, h, 9, s(e, "/e.wav")); },
       "preloadEffect 9 /e.wav"},
      {"stopEffect", [](JNIEnv* e, jlong h) { return N(nativeStopEffect)(e, nullptr, h, 9); },
       "stopEffect 9"},
      {"stopAllEffects", [](JNIEnv* e, jlong h) { return N(nativeStopAllEffects)(e, nullptr, h); },
       "stopAllEffects"},
      {"unloadEffect", [](JNIEnv* e, jlong h) { return N(nativeUnloadEffect)(e, nullptr, h, 8); },
       "unloadEffect 8"},
      {"unloadAllEffects",
       [](JNIEnv* e, jlong h) { return N(nativeUnloadAllEffects)(e, nullptr, h); },
       "unloadAllEffects"},
      {"pauseEffect", [](JNIEnv* e, jlong h) { return N(nativePauseEffect)(e, nullptr, h, 7); },
       "pauseEffect 7"},
      {"pauseAllEffects",
       [](JNIEnv* e, jlong h) { return N(nativePauseAllEffects)(e, nullptr, h); },
       "pauseAllEffects"},
      {"resumeEffect", [](JNIEnv* e, jlong h) { return N(nativeResumeEffect)(e, nullptr, h, 6); },
       "resumeEffect 6"},
      {"resumeAllEffects",
       [](JNIEnv* e, jlong h) { return N(nativeResumeAllEffects)(e, nullptr, h); },
       "resumeAllEffects"},
      {"enableVideo", [](JNIEnv* e, jlong h) { return N(nativeEnableVideo)(e, nullptr, h); },
       "enableVideo"},
      {"disableVideo", [](JNIEnv* e, jlong h) { return N(nativeDisableVideo)(e, nullptr, h); },
       "disableVideo"},
      {"enableLocalVideo",
       [](JNIEnv* e, jlong h) { return N(nativeEnableLocalVideo)(e, nullptr, h, 0); },
       "enableLocalVideo 0"},
      {"muteLocalVideoStream",
       [](JNIEnv* e, jlong h) { return N(nativeMuteLocalVideoStream)(e, nullptr, h, 1); },
       "muteLocalVideoStream 1"},
      {"muteAllRemoteVideoStreams",
       [](JNIEnv* e, jlong h) { return N(nativeMuteAllRemoteVideoStreams)(e, nullptr, h, 1); },
       "muteAllRemoteVideoStreams 1"},
      {"setDefaultMuteAllRemoteVideoStreams",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetDefaultMuteAllRemoteVideoStreams)(e, nullptr, h, 0);
       },
       "setDefaultMuteAllRemoteVideoStreams 0"},
      {"setRemoteDefaultVideoStreamType",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetRemoteDefaultVideoStreamType)(e, nullptr, h, 1);
       },
       "setRemoteDefaultVideoStreamType 1"},
      {"setRemoteVideoStreamType",
       [](JNIEnv* e, jlong h) { return N(nativeSetRemoteVideoStreamType)(e, nullptr, h, 42, 0); },
       "setRemoteVideoStreamType 42 0"},
      {"enableDualStreamMode",
       [](JNIEnv* e, jlong h) { return N(nativeEnableDualStreamMode)(e, nullptr, h, 1); },
       "enableDualStreamMode 1"},
      {"muteRemoteVideoStream",
       [](JNIEnv* e, jlong h) { return N(nativeMuteRemoteVideoStream)(e, nullptr, h, 43, 0, 101); },
       "muteRemoteVideoStream 43 0 101"},
      {"switchCamera", [](JNIEnv* e, jlong h) { return N(nativeSwitchCamera)(e, nullptr, h); },
       "switchCamera"},
      {"startPreview", [](JNIEnv* e, jlong h) { return N(nativeStartPreview)(e, nullptr, h); },
       "startPreview"},
      {"stopPreview", [](JNIEnv* e, jlong h) { return N(nativeStopPreview)(e, nullptr, h); },
       "stopPreview"},
      {"setLocalRenderMode",
       [](JNIEnv* e, jlong h) { return N(nativeSetLocalRenderMode)(e, nullptr, h, 2); },
       "setLocalRenderMode 2"},
      {"setRemoteRenderMode",
       [](JNIEnv* e, jlong h) { return N(nativeSetRemoteRenderMode)(e, nullptr, h, 44, 1, 102); },
       "setRemoteRenderMode 44 1 102"},
      {"setLocalVideoMirrorMode",
       [](JNIEnv* e, jlong h) { return N(nativeSetLocalVideoMirrorMode)(e, nullptr, h, 1); },
       "setLocalVideoMirrorMode 1"},
      {"setVideoProfileEx",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetVideoProfileEx)(e, nullptr, h, 640, 360, 15, 400);
       },
       "setVideoProfileEx 640 360 15 400"},
      {"clearVideoWatermarks",
       [](JNIEnv* e, jlong h) { return N(nativeClearVideoWatermarks)(e, nullptr, h); },
       "clearVideoWatermarks"},
      {"setRemoteUserPriority",
       [](JNIEnv* e, jlong h) { return N(nativeSetRemoteUserPriority)(e, nullptr, h, 45, 50); },
       "setRemoteUserPriority 45 50"},
      {"stopScreenCapture",
       [](JNIEnv* e, jlong h) { return N(nativeStopScreenCapture)(e, nullptr, h); },
       "stopScreenCapture"},
      {"setEncryptionSecret",
       [s](JNIEnv* e, jlong h) { return N(nativeSetEncryptionSecret)(e, nullptr, h, s(e, "k3y")); },
       "setEncryptionSecret k3y"},
      {"setEncryptionMode",
       [s](JNIEnv* e, jlong h) {
         return N(nativeSetEncryptionMode)(e, nullptr, h, s(e, "aes-128-xts"));
       },
       "setEncryptionMode aes-128-xts"},
      {"getConnectionState",
       [](JNIEnv* e, jlong h) { return N(nativeGetConnectionState)(e, nullptr, h, 103); },
       "getConnectionState 103"},
      {"setLogFilter", [](JNIEnv* e, jlong h) { return N(nativeSetLogFilter)(e, nullptr, h, 15); },
       "setLogFilter 15"},
      {"setLogLevel", [](JNIEnv* e, jlong h) { return N(nativeSetLogLevel)(e, nullptr, h, 4); },
       "setLogLevel 4"},
      {"setLogFileSize",
       [](JNIEnv* e, jlong h) { return N(nativeSetLogFileSize)(e, nullptr, h, 2048); },
       "setLogFileSize 2048"},
      {"setProfile",
       [s](JNIEnv* e, jlong h) { return N(nativeSetProfile)(e, nullptr, h, s(e, "{}"), 1); },
       "setProfile {} 1"},
      {"rate",
       [s](JNIEnv* e, jlong h) {
         return N(nativeRate)(e, nullptr, h, s(e, "call-1"), 5, s(e, "good"));
       },
       "rate call-1 5 good"},
      {"complain",
       [s](JNIEnv* e, jlong h) {
         return N(nativeComplain)(e, nullptr, h, s(e, "call-2"), s(e, "echo"));
       },
       "complain call-2 echo"},
      {"sendCustomReportMessage",
       [s](JNIEnv* e, jlong h) {
         return N(nativeSendCustomReportMessage)(e, nullptr, h, s(e, "id"), s(e, "cat"), s(e, "ev"),
                                                 s(e, "lab"), 11, 104);
       },
       "sendCustomReportMessage id cat ev lab 11 104"},
      // The natives that depart from the rule, with what they add.
      {"enableAudio", [](JNIEnv* e, jlong h) { return N(nativeEnableAudio)(e, nullptr, h, 1); },
       "enableAudio"},
      {"disableAudio", [](JNIEnv* e, jlong h) { return N(nativeEnableAudio)(e, nullptr, h, 0); },
       "disableAudio"},
      {"setAudioProfile",
       [](JNIEnv* e, jlong h) { return N(nativeSetAudioProfileScenario)(e, nullptr, h, 3, 5); },
       "setAudioProfile 3 5"},
      {"setDefaultAudioRouteToSpeakerphone",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetDefaultAudioRoutetoSpeakerphone)(e, nullptr, h, 1);
       },
       "setDefaultAudioRouteToSpeakerphone 1"},
      {"startLastmileProbeTest",
       [](JNIEnv* e, jlong h) {
         return N(nativeStartLastmileProbeTest)(e, nullptr, h, 1, 0, 500000, -1);
       },
       "startLastmileProbeTest 1 0 500000 4294967295"},
      // Disabling still passes mode and key, always for connection 0; only
      // the value 1 enables.
      {"enableEncryption",
       [s](JNIEnv* e, jlong h) {
         return N(nativeEnableEncryption)(e, nullptr, h, 0, 4, s(e, "secret"));
       },
       "enableEncryption 0 4 secret 0"},
      {"enableEncryption",
       [s](JNIEnv* e, jlong h) {
         return N(nativeEnableEncryption)(e, nullptr, h, 2, 1, s(e, "k"));
       },
       "enableEncryption 0 1 k 0"},
      {"setEffectsVolume",
       [](JNIEnv* e, jlong h) { return N(nativeSetEffectsVolume)(e, nullptr, h, 99.9); },
       "setEffectsVolume 99"},
      {"setVolumeOfEffect",
       [](JNIEnv* e, jlong h) { return N(nativeSetVolumeOfEffect)(e, nullptr, h, 3, -0.5); },
       "setVolumeOfEffect 3 0"},
      {"playEffect",
       [s](JNIEnv* e, jlong h) {
         return N(nativePlayEffectWithFilePath)(e, nullptr, h, 2, s(e, "/fx.wav"), 3, 1.5, -0.25,
                                                -70.8, 1);
       },
       "playEffect 2 /fx.wav 3 1.5 -0.25 -70 1"},
      {"playAllEffects",
       [](JNIEnv* e, jlong h) {
         return N(nativePlayAllEffects)(e, nullptr, h, -1, 0.5, 1.0, 100.99, 0);
       },
       "playAllEffects -1 0.5 1 100 0"},
      {"setupLocalVideo",
       [](JNIEnv* e, jlong h) { return N(nativeSetupLocalVideo)(e, nullptr, h, nullptr, 2); },
       "setupLocalVideo null 2 0 1"},
      {"setupRemoteVideo",
       [](JNIEnv* e, jlong h) {
         jclass clazz = e->FindClass("java/lang/Object");
         jobject view = e->AllocObject(clazz);
         // The engine gets the view's handle in the runtime's object table.
         qovix::commons::initUtilities();
         const jint answer = N(nativeSetupRemoteVideo)(e, nullptr, h, view, 1, 46, 105);
         qovix::commons::uninitUtilities();
         return answer;
       },
       "setupRemoteVideo view 1 46 1 105"},
      {"setVideoEncoderConfiguration",
       [](JNIEnv* e, jlong h) {
         return N(nativeSetVideoEncoderConfiguration)(e, nullptr, h, 1280, 720, 30, 1130, 1, 2,
                                                      106);
       },
       "setVideoEncoderConfiguration 2 1280 720 30 1130 -1 1 2 2 106"},
      {"addVideoWatermark",
       [s](JNIEnv* e, jlong h) {
         return N(nativeAddVideoWatermark)(e, nullptr, h, s(e, "/w.png"), 1, 2, 30, 40);
       },
       "addVideoWatermark /w.png 1 2 30 40"},
      {"setLogFile",
       [s](JNIEnv* e, jlong h) { return N(nativeSetLogFile)(e, nullptr, h, s(e, "/tmp/l.log")); },
       "setLogFile /tmp/l.log"},
      {"sendStreamMessage",
       [](JNIEnv* e, jlong h) {
         jbyteArray bytes = e->NewByteArray(3);
         const jbyte data[] = {'a', 'b', 'c'};
         e->SetByteArrayRegion(bytes, 0, 3, data);
         return N(nativeSendStreamMessage)(e, nullptr, h, 4, bytes, 107);
       },
       "sendStreamMessage 4 3 abc 107"},
      {"sendStreamMessage",
       [](JNIEnv* e, jlong h) { return N(nativeSendStreamMessage)(e, nullptr, h, 4, nullptr, 0); },
       "sendStreamMessage 4 0  0"},
  };
}

TEST_F(ControlNativesTest, EachNativeForwardsItsArgumentsAndTheEngineAnswer) {
  std::vector<ForwardRow> rows = forwardRows();
  int answer = 40;
  for (const ForwardRow& row : rows) {
    SCOPED_TRACE(row.line);
    RecordingRtcEngine::script().results[row.op] = ++answer;
    EXPECT_EQ(row.call(env_, handle_), answer);
    EXPECT_EQ(lastCall(), row.line);
    // The engine's refusals come back unchanged too.
    RecordingRtcEngine::script().results[row.op] = -answer;
    EXPECT_EQ(row.call(env_, handle_), -answer);
  }
  destroyEngine();
  for (const ForwardRow& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.call(env_, handle_), -7);
  }
}

TEST_F(ControlNativesTest, DataStreamAnswersTheStreamIdOrTheEngineRefusal) {
  RecordingRtcEngine::script().dataStreamId = 6;
  struct Case {
    int engine_result;
    jboolean reliable;
    jboolean ordered;
    const char* line;
    jint expected;
  };
  const Case cases[] = {
      {0, 1, 1, "createDataStream 0 1 1 9", 6},
      {0, 2, 0, "createDataStream 0 0 0 9", 6},  // "is 1": 2 is not true
      {-5, 1, 0, "createDataStream 0 1 0 9", -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingRtcEngine::script().results["createDataStream"] = c.engine_result;
    EXPECT_EQ(N(nativeCreateDataStream)(env_, nullptr, handle_, c.reliable, c.ordered, 9),
              c.expected);
    EXPECT_EQ(lastCall(), c.line);
  }
  destroyEngine();
  EXPECT_EQ(N(nativeCreateDataStream)(env_, nullptr, handle_, 1, 1, 0), -7);
}

TEST_F(ControlNativesTest, ValueNativesAnswerTheirTypesAndDefaultsWhenTheEngineIsGone) {
  RecordingRtcEngine::script().results["getEffectsVolume"] = 55;
  EXPECT_EQ(N(nativeGetEffectsVolume)(env_, nullptr, handle_), 55.0);
  RecordingRtcEngine::script().speakerphone = true;
  EXPECT_EQ(N(nativeIsSpeakerphoneEnabled)(env_, nullptr, handle_), JNI_TRUE);
  EXPECT_EQ(N(nativeSetLogFile)(env_, nullptr, handle_, nullptr), -2);
  EXPECT_EQ(lastCall(), "isSpeakerphoneEnabled");  // the null path reached nothing
  EXPECT_EQ(N(nativeSetApiCallMode)(env_, nullptr, handle_, 1), 0);
  EXPECT_EQ(apiCallMode(), 1);
  jlong address = N(nativeGetRtcEngine)(env_, nullptr, handle_);
  EXPECT_EQ(reinterpret_cast<RecordingRtcEngine*>(addressOfHandle(address)), engine_);

  destroyEngine();
  EXPECT_EQ(N(nativeGetEffectsVolume)(env_, nullptr, handle_), -7.0);
  EXPECT_EQ(N(nativeIsSpeakerphoneEnabled)(env_, nullptr, handle_), JNI_FALSE);
  EXPECT_EQ(N(nativeGetRtcEngine)(env_, nullptr, handle_), -7);
  EXPECT_EQ(N(nativeSetApiCallMode)(env_, nullptr, handle_, 2), -7);
  EXPECT_EQ(apiCallMode(), 1);
  EXPECT_EQ(N(nativeGetParameters)(env_, nullptr, handle_, str("[\"a\"]")), nullptr);
  EXPECT_EQ(N(nativeGetParameter)(env_, nullptr, handle_, str("a"), str("")), nullptr);
  EXPECT_EQ(N(nativeGetProfile)(env_, nullptr, handle_), nullptr);
  EXPECT_EQ(N(nativeGetAudioOptionParams)(env_, nullptr, handle_), nullptr);
  EXPECT_EQ(N(nativeGetAudioSessionParams)(env_, nullptr, handle_), nullptr);
  EXPECT_EQ(N(nativeGetCallId)(env_, nullptr, handle_), nullptr);
}

TEST_F(ControlNativesTest, TextQueriesGiveTheWholeTextOrNull) {
  // Longer than any first guess of a buffer: the whole text comes back.
  std::string options = "{\"members\":\"" + std::string(5000, 'x') + "\"}";
  auto& texts = RecordingRtcEngine::script().texts;
  texts["getAudioOptionParams"] = options;
  texts["getAudioSessionParams"] = "{\"category\":1}";
  texts["getCallId"] = "call-77";
  texts["getProfile"] = "{ \"audio\" : { \"x\" : 1 } }";
  EXPECT_EQ(text(N(nativeGetAudioOptionParams)(env_, nullptr, handle_)), options);
  EXPECT_EQ(text(N(nativeGetAudioSessionParams)(env_, nullptr, handle_)), "{\"category\":1}");
  EXPECT_EQ(text(N(nativeGetCallId)(env_, nullptr, handle_)), "call-77");
  EXPECT_EQ(text(N(nativeGetProfile)(env_, nullptr, handle_)), "{\"audio\":{\"x\":1}}");

  struct Case {
    const char* answer;
    int result;
    const char* key;
    const char* args;
    const char* query;  // what the engine was asked
    const char* expected;
  };
  const Case cases[] = {
      {"{\"che.video\":\"on\"}", 0, "che.video", "", "[\"che.video\"]", "on"},
      {"{\"rtc.x\":{\"a\":[1, 2]}}", 0, "rtc.x", "7", "[\"rtc.x:7\"]", "{\"a\":[1,2]}"},
      {"{\"other\":1}", 0, "rtc.y", nullptr, "[\"rtc.y\"]", "(null)"},
      {"{\"rtc.z\":1}", -2000, "rtc.z", "", "[\"rtc.z\"]", "(null)"},
      {"{\"a\\\"b\":3}", 0, "a\"b", "", "[\"a\\\"b\"]", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    texts["getParameters"] = c.answer;
    RecordingRtcEngine::script().results["getParameters"] = c.result;
    EXPECT_EQ(text(N(nativeGetParameter)(env_, nullptr, handle_, str(c.key), str(c.args))),
              c.expected);
    EXPECT_EQ(lastCall(), std::string("getParameters ") + c.query);
  }
  // The document form: a string as bare text, a refusal as null.
  RecordingRtcEngine::script().results["getParameters"] = 0;
  texts["getParameters"] = "\"plain\"";
  EXPECT_EQ(text(N(nativeGetParameters)(env_, nullptr, handle_, str("[\"k\"]"))), "plain");
  texts["getParameters"] = "{\"k\": true}";
  EXPECT_EQ(text(N(nativeGetParameters)(env_, nullptr, handle_, str("[\"k\"]"))), "{\"k\":true}");
  RecordingRtcEngine::script().results["getParameters"] = -2;
  EXPECT_EQ(N(nativeGetParameters)(env_, nullptr, handle_, str("[\"k\"]")), nullptr);
  RecordingRtcEngine::script().results["getCallId"] = -1;
  EXPECT_EQ(N(nativeGetCallId)(env_, nullptr, handle_), nullptr);
}

TEST_F(ControlNativesTest, EngineFreeNativesAnswerWithoutAnEngine) {
  destroyEngine();
  EXPECT_EQ(N(nativeMakeQualityReportUrl)(env_, nullptr, str("a"), str("b"), str("c")), nullptr);
  EXPECT_EQ(N(nativeGetChatEngineVersion)(env_, nullptr), nullptr);
  EXPECT_EQ(N(nativeIsFeatureVideoEnable)(env_, nullptr), JNI_TRUE);
  EXPECT_EQ(N(nativeSetVideoCompositingLayout)(env_, nullptr, handle_, nullptr), -4);
  EXPECT_EQ(text(N(nativeGetErrorDescription)(env_, nullptr, 0)), errorDescription(0));
  int build = 0;
  EXPECT_EQ(text(N(nativeGetSdkVersion)(env_, nullptr)), sdkVersion(&build));
  EXPECT_EQ(N(nativeLog)(env_, nullptr, 1, nullptr), -1);
  qovix::testing::LogCapture capture;
  EXPECT_EQ(N(nativeLog)(env_, nullptr, 2, str("100% sure %s %d")), 0);
  EXPECT_EQ(capture.count("100% sure %s %d"), 1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
