#ifndef SEK_SDK_SRC_MAIN_ENGINE_RTC_ENGINE_INTERFACE_H_
#define SEK_SDK_SRC_MAIN_ENGINE_RTC_ENGINE_INTERFACE_H_

// The public operations of the RTC engine (those the Java natives call
// first), and the slot through which createQovixRtcEngine() makes an
// engine: the real one (rtc_engine_impl.h) unless a test sets another. Every operation
// answers 0 when accepted, a negative error code otherwise, and -7 while
// the engine is not initialised.
//
//   RtcEngine* engine = createQovixRtcEngine();   // null when the slot is cleared
//   RtcEngineContextEx context;
//   context.eventHandler = &handler;
//   context.appId = app_id;
//   if (engine->initializeEx(context) == 0) engine->joinChannel(token, "room", "", 0);
//   engine->release(true);
//
// Thread: any thread but the SDK's own workers (release() waits for them);
// an engine moves the work onto its own workers and blocks until it is
// done.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"
#include "sek_sdk/src/facilities/tools/video_frame_conversions.h"
#include "sek_sdk/src/main/base_context/library_exports.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/live_transcoding.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/remote_user_list.h"
#include "sek_sdk/src/main/engine/channel_media_options.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"

namespace qovix {
namespace rtc {

class ITransportPacketObserver;
using conn_id_t = uint32_t;

// Interface id of the media-engine interface (queryInterface).
constexpr int kMediaEngineInterfaceId = 4;

struct RtcEngineContextEx {
  IRtcEngineEventHandler* eventHandler = nullptr;
  const char* appId = nullptr;
  // The Android Context (a JNI global reference) or null.
  void* context = nullptr;
  bool enableAudio = false;
  bool enableVideo = false;
  int channelProfile = 0;
  int audioScenario = 0;
  // Regions of the server network; all bits set (-1) is everywhere.
  int areaCode = -1;
  uint32_t reserved = 0;
  // Events reach the handler's packed-event operation (onEvent).
  bool isExHandler = false;
  // Callbacks with two user id forms use the text form.
  bool useStringUid = false;
  bool forceAlternativeNetworkEngine = false;
  conn_id_t connectionId = 0;
  int maxOutputBitrateKpbs = 0;
  // A private deployment's own trust: extra TLS root certificates (PEM),
  // trusted beside the built-in ones, and the host name its servers'
  // certificates carry (taken only together with roots). The application
  // gives them; no server can. Null or empty: the built-in trust only.
  // They stay installed for the rest of the process.
  const char* tlsRootCertificates = nullptr;
  const char* tlsServerName = nullptr;
  uint8_t lastByte = 0;
};

// What initialize() takes; widened to RtcEngineContextEx.
struct RtcEngineContext {
  IRtcEngineEventHandler* eventHandler = nullptr;
  const char* appId = nullptr;
  void* context = nullptr;
  bool enableAudio = true;
  bool enableVideo = false;
  int channelProfile = 1;
  int audioScenario = 0;
  uint32_t areaCode = 0xFFFFFFFFu;
  uint32_t reserved = 0;
};

// The short form of the context: profile 1, audio on, video off.
struct RtcEngineContext2 {
  IRtcEngineEventHandler* eventHandler = nullptr;
  const char* appId = nullptr;
  void* context = nullptr;
  bool enableAudio = true;
  bool enableVideo = false;
  uint32_t areaCode = 0xFFFFFFFFu;
};

// The eight values of an injected stream's configuration, in the order a
// packed inject record carries them.
struct InjectStreamConfig {
  uint16_t serverType = 0;
  uint16_t uri = 0;
  uint32_t values[8] = {};
};

struct LeaveChannelOptions {
  bool stopAudioMixing = true;
  bool stopMicrophoneRecording = true;
};

// UserInfo (uid and a terminated account of at most 255 bytes) is the
// connection's own record.
constexpr int kUserAccountSize = static_cast<int>(UserInfo::kMaxAccountLength);

// The media-engine interface of an engine (queryInterface id 4). It works on
// the engine it came from and may be used only while that engine exists.
// Every operation but release answers -7 once the engine is no longer
// initialised; those an implementation lacks answer -4.
class IMediaEngine {
 public:
  virtual int setExternalVideoSource(bool enabled, bool use_texture, bool encoded) = 0;
  // Frees the interface object.
  virtual void release() = 0;

  // Null unregisters.
  virtual int registerAudioFrameObserver(IAudioFrameObserver* observer) {
    (void)observer;
    return kMediaNotSupported;
  }
  // A raw frame observer and an encoded image receiver exclude each other:
  // -1 while the other kind is registered.
  virtual int registerVideoFrameObserver(IVideoFrameObserver* observer) {
    (void)observer;
    return kMediaNotSupported;
  }
  virtual int registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
    (void)receiver;
    return kMediaNotSupported;
  }
  // 16-bit interleaved PCM towards the connection (0: the main one). -2 for
  // a null frame or buffer, a negative or zero size field or a sample size
  // other than 2 bytes; -4 for a frame type other than 0.
  virtual int pushAudioFrame(int source_type, IAudioFrameObserver::AudioFrame* frame, bool wrap,
                             int source_id, conn_id_t connection_id) {
    (void)source_type;
    (void)frame;
    (void)wrap;
    (void)source_id;
    (void)connection_id;
    return kMediaNotSupported;
  }
  // 0, or 2 when the source number is refused (negative).
  virtual int setExternalAudioSource(bool enabled, int sample_rate, int channels,
                                     int source_number) {
    (void)enabled;
    (void)sample_rate;
    (void)channels;
    (void)source_number;
    return kMediaNotSupported;
  }
  // The external source's encoder configuration (bitrate in kbit/s), taken
  // as the engine's setVideoEncoderConfiguration takes it.
  virtual int setExternalVideoConfigEx(const VideoEncoderConfiguration& config,
                                       conn_id_t connection_id) {
    (void)config;
    (void)connection_id;
    return kMediaNotSupported;
  }
  // -2 for a null frame or a connection the engine does not hold.
  virtual int pushVideoFrame(const util::ExternalVideoFrame* frame, conn_id_t connection_id) {
    (void)frame;
    (void)connection_id;
    return kMediaNotSupported;
  }
  // A media-engine frame (a Java frame's buffer, say) towards the connection.
  virtual int pushVideoFrameEx(const webrtc::VideoFrame& frame, conn_id_t connection_id) {
    (void)frame;
    (void)connection_id;
    return kMediaNotSupported;
  }
  virtual int pushEncodedVideoImage(const uint8_t* image, size_t length,
                                    const EncodedVideoFrameInfo& info, conn_id_t connection_id) {
    (void)image;
    (void)length;
    (void)info;
    (void)connection_id;
    return kMediaNotSupported;
  }

  static constexpr int kMediaNotSupported = errorResult(kErrNotSupported);

 protected:
  virtual ~IMediaEngine() = default;
};

class RtcEngine {
 public:
  virtual ~RtcEngine() = default;

  // 0; -101 when the app id is absent or not exactly 32 characters; -2
  // without an event handler. The engine keeps a copy of the context.
  virtual int initializeEx(const RtcEngineContextEx& context) = 0;
  // 0 with the interface in *out; -2 for an unknown id; -7 uninitialised.
  virtual int queryInterface(int id, void** out) = 0;
  // With `sync` true the engine is gone when this returns; the object is
  // deleted either way and must not be used afterwards.
  virtual void release(bool sync) = 0;

  // `info` is ignored; the engine's default options apply.
  virtual int joinChannel(const char* token, const char* channel_id, const char* info,
                          uint32_t uid) = 0;
  virtual int joinChannel(const char* token, const char* channel_id, uint32_t uid,
                          const ChannelMediaOptions& options) = 0;
  // The Ex joins keep `handler` as the new connection's event handler and
  // fill *connection_id on success.
  virtual int joinChannelEx(const char* token, const char* channel_id, uint32_t uid,
                            const ChannelMediaOptions& options, IRtcEngineEventHandler* handler,
                            conn_id_t* connection_id) = 0;
  virtual int joinChannelWithUserAccount(const char* token, const char* channel_id,
                                         const char* user_account) = 0;
  virtual int joinChannelWithUserAccount(const char* token, const char* channel_id,
                                         const char* user_account,
                                         const ChannelMediaOptions& options) = 0;
  virtual int joinChannelWithUserAccountEx(const char* token, const char* channel_id,
                                           const char* user_account,
                                           const ChannelMediaOptions& options,
                                           IRtcEngineEventHandler* handler,
                                           conn_id_t* connection_id) = 0;
  virtual int updateChannelMediaOptions(const ChannelMediaOptions& options,
                                        conn_id_t connection_id) = 0;
  virtual int leaveChannel() = 0;
  virtual int leaveChannel(const LeaveChannelOptions& options) = 0;
  virtual int leaveChannelEx(const char* channel_id, conn_id_t connection_id) = 0;
  // -8 when the engine has no service.
  virtual int registerLocalUserAccount(const char* app_id, const char* user_account) = 0;
  // 0 with *info filled when found.
  virtual int getUserInfoByUserAccount(const char* user_account, UserInfo* info,
                                       conn_id_t connection_id) = 0;
  virtual int getUserInfoByUid(uint32_t uid, UserInfo* info, conn_id_t connection_id) = 0;
  virtual int renewToken(const char* token) = 0;

  // The operations below answer -4 (not supported) unless an engine has
  // them; the real engine (rtc_engine_impl.h) has them all but the media
  // ones.
  virtual int initialize(const RtcEngineContext& context) {
    (void)context;
    return kNotSupported;
  }
  virtual int initialize(const RtcEngineContext2& context) {
    (void)context;
    return kNotSupported;
  }
  // Adds `handler` to the main connection's handlers (typed callbacks);
  // false before initialisation.
  virtual bool registerEventHandler(IRtcEngineEventHandler* handler) {
    (void)handler;
    return false;
  }
  // Removes one registration of `handler`. Once it returns the handler is
  // never called again; a callback running on another thread is waited for
  // (a call from inside a callback does not wait for itself).
  virtual bool unregisterEventHandler(IRtcEngineEventHandler* handler) {
    (void)handler;
    return false;
  }
  // 1 disconnected ... 5 failed; 5 before initialisation.
  virtual int getConnectionState(conn_id_t connection_id) {
    (void)connection_id;
    return 5;
  }
  virtual int setChannelProfile(int profile) {
    (void)profile;
    return kNotSupported;
  }
  // 1 broadcaster, 2 audience; -2 for any other role.
  virtual int setClientRole(int role) {
    (void)role;
    return kNotSupported;
  }
  // A JSON object of parameters.
  virtual int setParameters(const char* parameters) {
    (void)parameters;
    return kNotSupported;
  }
  // `key`: a JSON array of parameter names. The answer, a JSON object, is
  // written terminated into `out`; -2 when it does not fit in `size` bytes.
  virtual int getParameters(const char* key, char* out, size_t size) {
    (void)key;
    (void)out;
    (void)size;
    return kNotSupported;
  }
  // Video options as a JSON object (see video_options_json.h): the options
  // it names replace the engine's stored ones; 0 also when it names none.
  virtual int setVideoOptionsJson(const char* json) {
    (void)json;
    return kNotSupported;
  }
  // The camera track's options as a JSON object, written terminated into
  // `buffer`; -2 when it does not fit in `size` bytes, -1 without a camera
  // track or options.
  virtual int getVideoOptionsJson(char* buffer, size_t size) {
    (void)buffer;
    (void)size;
    return kNotSupported;
  }
  virtual int setLogFile(const char* file_path) {
    (void)file_path;
    return kNotSupported;
  }
  virtual int setLogFilter(unsigned filter) {
    (void)filter;
    return kNotSupported;
  }
  virtual int setLogFileSize(unsigned file_size_in_kbytes) {
    (void)file_size_in_kbytes;
    return kNotSupported;
  }
  virtual int setLogLevelEx(unsigned filter) {
    (void)filter;
    return kNotSupported;
  }
  virtual int writeLog(int level, const char* text) {
    (void)level;
    (void)text;
    return kNotSupported;
  }

  // The media interface's engine side: answered by the real engine.
  virtual int registerAudioFrameObserver(IAudioFrameObserver* observer) {
    (void)observer;
    return kNotSupported;
  }
  virtual int setExternalAudioSource(bool enabled, int sample_rate, int channels,
                                     int source_number) {
    (void)enabled;
    (void)sample_rate;
    (void)channels;
    (void)source_number;
    return kNotSupported;
  }
  virtual int setExternalVideoSource(bool enabled, bool use_texture, bool encoded) {
    (void)enabled;
    (void)use_texture;
    (void)encoded;
    return kNotSupported;
  }

  // Audio, video, mixing and live streaming: not supported yet.
  virtual int enableAudio() { return kNotSupported; }
  virtual int disableAudio() { return kNotSupported; }
  virtual int enableVideo() { return kNotSupported; }
  virtual int disableVideo() { return kNotSupported; }
  virtual int startPreview() { return kNotSupported; }
  virtual int stopPreview() { return kNotSupported; }
  virtual int enableLocalAudio(bool enabled) {
    (void)enabled;
    return kNotSupported;
  }
  virtual int muteLocalAudioStream(bool mute) {
    (void)mute;
    return kNotSupported;
  }
  virtual int muteAllRemoteAudioStreams(bool mute) {
    (void)mute;
    return kNotSupported;
  }
  virtual int setDefaultMuteAllRemoteAudioStreams(bool mute) {
    (void)mute;
    return kNotSupported;
  }
  virtual int muteRemoteAudioStream(uint32_t uid, bool mute, conn_id_t connection_id) {
    (void)uid;
    (void)mute;
    (void)connection_id;
    return kNotSupported;
  }
  // -2 for a null or empty path, or a path too long for the request.
  virtual int startAudioRecording(const char* file_path, int quality) {
    (void)file_path;
    (void)quality;
    return kNotSupported;
  }
  virtual int stopAudioRecording() { return kNotSupported; }
  virtual int muteLocalVideoStream(bool mute) {
    (void)mute;
    return kNotSupported;
  }
  // -1 when no camera track can be had.
  virtual int enableDualStreamMode(bool enabled) {
    (void)enabled;
    return kNotSupported;
  }
  // -2 without permission data, -1 when no screen track can be had.
  virtual int startScreenCapture(void* permission_data, const ScreenCaptureParameters& params) {
    (void)permission_data;
    (void)params;
    return kNotSupported;
  }
  virtual int startAudioMixing(const char* file_path, bool loopback, bool replace, int cycle) {
    (void)file_path;
    (void)loopback;
    (void)replace;
    (void)cycle;
    return kNotSupported;
  }
  virtual int stopAudioMixing() { return kNotSupported; }
  virtual int addPublishStreamUrl(const char* url, bool transcoding_enabled) {
    (void)url;
    (void)transcoding_enabled;
    return kNotSupported;
  }
  virtual int removePublishStreamUrl(const char* url) {
    (void)url;
    return kNotSupported;
  }
  virtual int setLiveTranscoding(const LiveTranscoding& transcoding) {
    (void)transcoding;
    return kNotSupported;
  }

  // The operations the Java control, media and filter natives forward to.
  // An engine that lacks one answers -4 (not supported; false, 0 or a
  // failure where the type has no -4).
  // clang-format off
  virtual int enableAudioVolumeIndication(int /*interval*/, int /*smooth*/) { return kNotSupported; }
  virtual int setAudioProfile(int /*profile*/) { return kNotSupported; }
  virtual int setAudioProfile(int /*profile*/, int /*scenario*/) { return kNotSupported; }
  virtual int adjustRecordingSignalVolume(int /*volume*/) { return kNotSupported; }
  virtual int adjustPlaybackSignalVolume(int /*volume*/) { return kNotSupported; }
  virtual int muteRecordingSignal(bool /*mute*/) { return kNotSupported; }
  virtual int setRecordingAudioFrameParameters(int /*sample_rate*/, int /*channel*/, int /*mode*/, int /*samples_per_call*/) { return kNotSupported; }
  virtual int setPlaybackAudioFrameParameters(int /*sample_rate*/, int /*channel*/, int /*mode*/, int /*samples_per_call*/) { return kNotSupported; }
  virtual int setMixedAudioFrameParameters(int /*sample_rate*/, int /*channel*/, int /*samples_per_call*/) { return kNotSupported; }
  virtual int setPlaybackAudioFrameBeforeMixingParameters(int /*sample_rate*/, int /*channel*/) { return kNotSupported; }
  virtual int enableInEarMonitoring(bool /*enabled*/, bool /*include_audio_filter*/) { return kNotSupported; }
  virtual int setInEarMonitoringVolume(int /*volume*/) { return kNotSupported; }
  virtual int setEnableSpeakerphone(bool /*speaker_on*/) { return kNotSupported; }
  virtual int setDefaultAudioRouteToSpeakerphone(bool /*default_to_speaker*/) { return kNotSupported; }
  virtual bool isSpeakerphoneEnabled() { return false; }
  virtual int setLocalVoiceChanger(int /*voice_changer*/) { return kNotSupported; }
  virtual int setLocalVoiceReverbPreset(int /*reverb_preset*/) { return kNotSupported; }
  virtual int enableLoopbackRecording(bool /*enabled*/) { return kNotSupported; }
  virtual int enableLoopbackRecording(conn_id_t /*connection_id*/, bool /*enabled*/) { return kNotSupported; }
  virtual int adjustLoopbackRecordingVolume(int /*volume*/) { return kNotSupported; }
  virtual int getLoopbackRecordingVolume() { return kNotSupported; }
  virtual int enableWebSdkInteroperability(bool /*enabled*/) { return 0; }
  // Not supported by any engine: -4 in every state.
  virtual int setLocalVoicePitch(double /*pitch*/) { return kNotSupported; }
  virtual int setLocalVoiceEqualization(int /*band_frequency*/, int /*band_gain*/) { return kNotSupported; }
  virtual int setLocalVoiceReverb(int /*reverb_key*/, int /*value*/) { return kNotSupported; }
  // An audio dump of the local user in that channel (the uid as text);
  // -2 for a null channel, location or uuid, -8 without a service or such
  // a connection.
  virtual int startAudioDump(const char* /*channel_id*/, uint32_t /*uid*/, const char* /*location*/, const char* /*uuid*/, const char* /*passwd*/, int /*duration_ms*/, bool /*auto_upload*/) { return kNotSupported; }
  virtual int stopAudioDump(const char* /*channel_id*/, uint32_t /*uid*/, const char* /*location*/) { return kNotSupported; }
  virtual int pauseAudio() { return kNotSupported; }
  virtual int resumeAudio() { return kNotSupported; }
  virtual int setAudioOptionParams(const char* /*params*/) { return kNotSupported; }
  virtual int setAudioSessionParams(const char* /*params*/) { return kNotSupported; }
  // The JSON text, terminated, into `out`; -2 when it does not fit in
  // `size` bytes (the caller asks again with more room).
  virtual int getAudioOptionParams(char* /*out*/, size_t /*size*/) { return kNotSupported; }
  virtual int getAudioSessionParams(char* /*out*/, size_t /*size*/) { return kNotSupported; }
  virtual int startEchoTest() { return kNotSupported; }
  virtual int stopEchoTest() { return kNotSupported; }
  virtual int startLastmileProbeTest(const LastmileProbeConfig& /*config*/) { return kNotSupported; }
  virtual int stopLastmileProbeTest() { return kNotSupported; }
  virtual int pauseAudioMixing() { return kNotSupported; }
  virtual int resumeAudioMixing() { return kNotSupported; }
  virtual int adjustAudioMixingVolume(int /*volume*/) { return kNotSupported; }
  virtual int adjustAudioMixingPublishVolume(int /*volume*/) { return kNotSupported; }
  virtual int getAudioMixingPublishVolume() { return kNotSupported; }
  virtual int adjustAudioMixingPlayoutVolume(int /*volume*/) { return kNotSupported; }
  virtual int getAudioMixingPlayoutVolume() { return kNotSupported; }
  virtual int getAudioMixingDuration() { return kNotSupported; }
  virtual int getAudioMixingCurrentPosition() { return kNotSupported; }
  virtual int setAudioMixingPosition(int /*pos*/) { return kNotSupported; }
  virtual int getEffectsVolume() { return kNotSupported; }
  virtual int setEffectsVolume(int /*volume*/) { return kNotSupported; }
  virtual int getVolumeOfEffect(int /*sound_id*/) { return kNotSupported; }
  virtual int setVolumeOfEffect(int /*sound_id*/, int /*volume*/) { return kNotSupported; }
  virtual int playEffect(int /*sound_id*/, const char* /*file_path*/, int /*loop_count*/, double /*pitch*/, double /*pan*/, int /*gain*/, bool /*publish*/) { return kNotSupported; }
  virtual int playAllEffects(int /*loop_count*/, double /*pitch*/, double /*pan*/, int /*gain*/, bool /*publish*/) { return kNotSupported; }
  virtual int preloadEffect(int /*sound_id*/, const char* /*file_path*/) { return kNotSupported; }
  virtual int stopEffect(int /*sound_id*/) { return kNotSupported; }
  virtual int stopAllEffects() { return kNotSupported; }
  virtual int unloadEffect(int /*sound_id*/) { return kNotSupported; }
  virtual int unloadAllEffects() { return kNotSupported; }
  virtual int pauseEffect(int /*sound_id*/) { return kNotSupported; }
  virtual int pauseAllEffects() { return kNotSupported; }
  virtual int resumeEffect(int /*sound_id*/) { return kNotSupported; }
  virtual int resumeAllEffects() { return kNotSupported; }
  virtual int enableLocalVideo(bool /*enabled*/) { return kNotSupported; }
  virtual int muteAllRemoteVideoStreams(bool /*mute*/) { return kNotSupported; }
  virtual int setDefaultMuteAllRemoteVideoStreams(bool /*mute*/) { return kNotSupported; }
  virtual int setRemoteDefaultVideoStreamType(int /*stream_type*/) { return kNotSupported; }
  virtual int setRemoteVideoStreamType(uint32_t /*uid*/, int /*stream_type*/) { return kNotSupported; }
  virtual int muteRemoteVideoStream(uint32_t /*uid*/, bool /*mute*/, conn_id_t /*connection_id*/) { return kNotSupported; }
  virtual int switchCamera() { return kNotSupported; }
  virtual int setupLocalVideo(const VideoCanvas& /*canvas*/) { return kNotSupported; }
  virtual int setupRemoteVideo(const VideoCanvas& /*canvas*/, conn_id_t /*connection_id*/) { return kNotSupported; }
  virtual int setLocalRenderMode(int /*render_mode*/) { return kNotSupported; }
  virtual int setRemoteRenderMode(uint32_t /*uid*/, int /*render_mode*/, conn_id_t /*connection_id*/) { return kNotSupported; }
  virtual int setLocalVideoMirrorMode(int /*mirror_mode*/) { return kNotSupported; }
  virtual int setVideoProfileEx(int /*width*/, int /*height*/, int /*frame_rate*/, int /*bitrate*/) { return kNotSupported; }
  virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& /*config*/, conn_id_t /*connection_id*/) { return kNotSupported; }
  virtual int setExternalVideoConfigEx(const VideoEncoderConfiguration& /*config*/, conn_id_t /*connection_id*/) { return kNotSupported; }
  virtual int addVideoWatermark(const TranscodingImage& /*image*/) { return kNotSupported; }
  virtual int clearVideoWatermarks() { return kNotSupported; }
  virtual int setRemoteUserPriority(uint32_t /*uid*/, int /*user_priority*/) { return kNotSupported; }
  virtual int stopScreenCapture() { return kNotSupported; }
  // -8 before a screen capture started, -2 for negative sizes or rate or a
  // bitrate below -1.
  virtual int updateScreenCaptureParameters(const ScreenCaptureParameters& /*params*/) { return kNotSupported; }
  // Non-zero: the next preview also hands the camera's frames to the dump
  // sink.
  virtual int setDumpVideoFrames(int /*enabled*/) { return kNotSupported; }
  virtual int setEncryptionSecret(const char* /*secret*/) { return kNotSupported; }
  virtual int setEncryptionMode(const char* /*encryption_mode*/) { return kNotSupported; }
  virtual int enableEncryption(bool /*enabled*/, const EncryptionConfig& /*config*/, conn_id_t /*connection_id*/) { return kNotSupported; }
  // On success *stream_id holds the new stream's id.
  virtual int createDataStream(int* /*stream_id*/, bool /*reliable*/, bool /*ordered*/, conn_id_t /*connection_id*/) { return kNotSupported; }
  virtual int sendStreamMessage(int /*stream_id*/, const char* /*data*/, size_t /*length*/, conn_id_t /*connection_id*/) { return kNotSupported; }
  virtual int setLogLevel(unsigned /*level*/) { return kNotSupported; }
  virtual int setProfile(const char* /*profile*/, bool /*merge*/) { return kNotSupported; }
  // The profile, a JSON object text, terminated into `out` (-2: too small).
  virtual int getProfile(char* /*out*/, size_t /*size*/) { return kNotSupported; }
  virtual int getCallId(std::string* /*call_id*/) { return kNotSupported; }
  virtual int rate(const char* /*call_id*/, int /*rating*/, const char* /*description*/) { return kNotSupported; }
  virtual int complain(const char* /*call_id*/, const char* /*description*/) { return kNotSupported; }
  virtual int sendCustomReportMessage(const char* /*id*/, const char* /*category*/, const char* /*event*/, const char* /*label*/, int /*value*/, conn_id_t /*connection_id*/) { return kNotSupported; }
  // Debug commands from the operator's network may start audio dumps only
  // while this is on; off until the application turns it on.
  virtual int enableRemoteDumps(bool /*enabled*/) { return kNotSupported; }
  // The statistics service a debugging tool on this device may watch the
  // SDK through (loopback only): off until the application turns it on with
  // a secret of at least 16 bytes that the tool must prove it knows. Audio
  // dumps through it also need enableRemoteDumps. Takes effect when the
  // statistics collection next starts.
  virtual int enableStatsService(bool /*enabled*/, const char* /*secret*/) { return kNotSupported; }
  virtual int addInjectStreamUrl(const char* /*url*/, const InjectStreamConfig& /*config*/) { return kNotSupported; }
  virtual int removeInjectStreamUrl(const char* /*url*/) { return kNotSupported; }
  virtual int registerMediaMetadataObserver(IMetadataObserver* /*observer*/, int /*type*/) { return kNotSupported; }
  // An empty or null provider names the builtin one.
  virtual int enableLocalVideoFilter(const char* /*name*/, const char* /*provider*/, bool /*enable*/) { return kNotSupported; }
  virtual int setLocalVideoFilterProperty(const char* /*name*/, const char* /*provider*/, const char* /*key*/, const void* /*value*/, size_t /*size*/) { return kNotSupported; }
  virtual int getLocalVideoFilterProperty(const char* /*name*/, const char* /*provider*/, const char* /*key*/, void* /*value*/, size_t /*size*/) { return kNotSupported; }
  virtual int enableRemoteVideoFilter(const char* /*name*/, const char* /*provider*/, bool /*enable*/) { return kNotSupported; }
  virtual int setRemoteVideoFilterProperty(const char* /*name*/, const char* /*provider*/, const char* /*key*/, const void* /*value*/, size_t /*size*/) { return kNotSupported; }
  virtual int getRemoteVideoFilterProperty(const char* /*name*/, const char* /*provider*/, const char* /*key*/, void* /*value*/, size_t /*size*/) { return kNotSupported; }
  // The player sources: a new source (null when none can be made) and a
  // source by id (null for an unknown id), each a counted reference.
  // The platform's network report, to the main connection's network
  // monitor; 0 when queued.
  virtual int notifyNetworkChange(const base::NetworkInfo& /*info*/) { return kNotSupported; }
  // -2 without arrays or with a count below 1.
  virtual int reportPravikCounters(const int* /*counter_id*/, const int* /*value*/, int /*count*/, const char* /*user_id*/) { return kNotSupported; }
  // The main connection's transport packet observer; null clears it. Once
  // the call returns, the one it replaced is not called again.
  virtual int registerPacketObserver(ITransportPacketObserver* /*observer*/) { return kNotSupported; }
  // False without a microphone track.
  virtual bool isLocalAudioTrackEnabled() { return false; }
  // Runs `task` on the engine's major worker later; 0 when queued.
  // By value: the engine moves the task onto its worker.
  virtual int postToMajorWorker(std::function<void()> /*task*/) {  // NOLINT(performance-unnecessary-value-param)
    return kNotSupported;
  }
  virtual qovix_refptr<IMediaPlayerSource> createMediaPlayerSource() { return nullptr; }
  virtual qovix_refptr<IMediaPlayerSource> getMediaPlayerSource(int /*source_id*/) { return nullptr; }
  virtual int destroyMediaPlayerSource(const qovix_refptr<IMediaPlayerSource>& /*source*/) { return kNotSupported; }
  // clang-format on

  static constexpr int kNotSupported = errorResult(kErrNotSupported);
};

// What makes a new, uninitialised engine, owned by the caller.
using RtcEngineMaker = RtcEngine* (*)();

// Sets the maker createQovixRtcEngine() uses (null clears it); answers the
// one it replaced. Any thread.
RtcEngineMaker setRtcEngineMaker(RtcEngineMaker maker);

// A new engine from the maker (the real engine unless another maker was
// set); null while the slot is cleared.
RtcEngine* createQovixRtcEngine();

}  // namespace rtc
}  // namespace qovix

extern "C" {
// The engine's C entry point, as a program that links the shared library
// calls it: rtc::createQovixRtcEngine().
QOVIX_EXPORT qovix::rtc::RtcEngine* createQovixRtcEngine();
}

#endif  // SEK_SDK_SRC_MAIN_ENGINE_RTC_ENGINE_INTERFACE_H_
