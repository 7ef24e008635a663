#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_NODE_INTERFACES_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_NODE_INTERFACES_H_

// The SDK's media node interfaces beside the video plug-ins of
// video/video_node_interfaces.h: local tracks, capturers, renderers, the
// recording device and media player sources, the senders an application
// pushes its own media through with the sinks they feed, the media packet
// observers of remote tracks and the extension providers that make filters
// and sinks by name. Every node is reference counted and held as
// qovix_refptr; a node handed out by a maker carries the caller's reference.
//
//   qovix_refptr<IMediaPacketSender> sender = factory->createMediaPacketSender();
//   sender->addSink(&track_sink);
//   sender->sendMediaPacket(bytes, size, media::base::PacketOptions{});

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/base/audio_filter.h"
#include "sek_sdk/src/engine_adapter/base/video_options.h"
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"
#include "sek_sdk/src/facilities/tools/video_frame_conversions.h"

namespace qovix {

// An application's view as the native API takes it (on Android a Java View).
using view_t = void*;

template <class T>
using qovix_refptr = ::rtc::scoped_refptr<T>;

namespace rtc {

using conn_id_t = uint32_t;
using user_id_t = const char*;
using uid_t = uint32_t;

// The application API's own enum names.
// NOLINTBEGIN(readability-identifier-naming)
// The position a video filter or sink takes in a track's chain.
enum VIDEO_MODULE_POSITION {
  POSITION_POST_CAPTURER = 1,
  POSITION_PRE_RENDERER = 2,
  POSITION_PRE_ENCODER = 4,
  POSITION_POST_FILTERS = 8,
};

enum MEDIA_PLAYER_SOURCE_TYPE {
  MEDIA_PLAYER_SOURCE_DEFAULT = 0,
  MEDIA_PLAYER_SOURCE_FULL_FEATURED = 1,
  MEDIA_PLAYER_SOURCE_SIMPLE = 2,
};
// NOLINTEND(readability-identifier-naming)

struct VideoTrackInfo {
  uid_t ownerUid = 0;
  int trackId = 0;
  conn_id_t connectionId = 0;
  int streamType = 0;
  int codecType = 0;
  bool encodedFrameOnly = false;
};

struct EncodedAudioFrameInfo {
  int speech = 1;
  int codec = 0;
  int sampleRateHz = 0;
  int samplesPerChannel = 0;
  bool sendEvenIfEmpty = true;
  int numberOfChannels = 0;
};

struct EncodedVideoFrameInfo {
  int codecType = 0;
  int width = 0;
  int height = 0;
  int framesPerSecond = 0;
  int frameType = 0;
  int rotation = 0;
  int trackId = 0;
  int64_t captureTimeMs = 0;
  uid_t uid = 0;
  int streamType = 0;
};

struct VideoDimensions {
  int32_t width = 640;
  int32_t height = 360;
};

// The application's encoder wishes for the camera track; bitrate in bit/s.
struct VideoEncoderConfiguration {
  int32_t codecType = 2;
  VideoDimensions dimensions;
  int32_t frameRate = 15;
  int32_t bitrate = 0;
  int32_t minBitrate = -1;
  int32_t orientationMode = 0;
  int32_t degradationPreference = 0;
  int32_t mirrorMode = 0;  // carried along unchanged
};

// Where a local or remote video is shown.
struct VideoCanvas {
  void* view = nullptr;
  int32_t renderMode = 1;
  uid_t uid = 0;
  bool isScreenView = false;
  void* priv = nullptr;
  int32_t privSize = 0;
  // 2: a media player, whose 32-bit id `priv` points to.
  int32_t sourceType = 0;
};

// How a custom encoded-image track sends.
struct SenderOptions {
  int32_t ccMode = 0;
  int32_t codec = 2;
  int32_t targetBitrate = 6500;
};

// ---- Sinks the senders feed (implemented by tracks and stream managers) ----

class IAudioPcmDataSink {
 public:
  virtual bool onAudioPcmData(const void* data, uint32_t capture_timestamp,
                              size_t samples_per_channel, size_t bytes_per_sample,
                              size_t number_of_channels, uint32_t sample_rate_hz) = 0;

 protected:
  virtual ~IAudioPcmDataSink() = default;
};

class IAudioEncodedFrameSink {
 public:
  virtual bool onEncodedAudioFrame(const uint8_t* payload, size_t size,
                                   const EncodedAudioFrameInfo& info) = 0;

 protected:
  virtual ~IAudioEncodedFrameSink() = default;
};

class IVideoFrameSenderSink {
 public:
  virtual int onVideoFrame(const webrtc::VideoFrame& frame) = 0;

 protected:
  virtual ~IVideoFrameSenderSink() = default;
};

class IVideoEncodedImageSink {
 public:
  virtual bool onEncodedVideoImage(const uint8_t* image, size_t length,
                                   const EncodedVideoFrameInfo& info) = 0;

 protected:
  virtual ~IVideoEncodedImageSink() = default;
};

// The application's receiver of media packets of a remote track (the
// application implements it); called on the track's pipeline worker.
class IMediaPacketObserver {
 public:
  virtual bool onMediaPacketReceived(const uint8_t* packet, size_t length,
                                     const media::base::PacketOptions& options) = 0;

 protected:
  virtual ~IMediaPacketObserver() = default;
};

// Per-frame metadata the application attaches to its video or receives
// with a remote user's video. `buffer` is valid during the call only.
struct VideoMetadata {
  uint32_t uid = 0;
  uint32_t size = 0;
  uint8_t* buffer = nullptr;
  int64_t timeStampMs = 0;
};

// The application's metadata observer.
class IMetadataObserver {
 public:
  // The most bytes of metadata a frame carries (at most 1024).
  virtual int getMaxMetadataSize() = 0;
  // Fill metadata.buffer (getMaxMetadataSize() bytes) and set its size;
  // true to send it with the next frame.
  virtual bool onReadyToSendMetadata(VideoMetadata& metadata) {
    (void)metadata;
    return false;
  }
  virtual void onMetadataReceived(const VideoMetadata& metadata) { (void)metadata; }

 protected:
  virtual ~IMetadataObserver() = default;
};

// ---- Senders ----

class IAudioPcmDataSender : public ::rtc::RefCountInterface {
 public:
  virtual int sendAudioPcmData(const void* audio_data, uint32_t capture_timestamp,
                               size_t samples_per_channel, size_t bytes_per_sample,
                               size_t number_of_channels, uint32_t sample_rate) = 0;
  virtual void addSink(IAudioPcmDataSink* sink) = 0;
  virtual void clearSinks() = 0;

 protected:
  ~IAudioPcmDataSender() override = default;
};

class IAudioEncodedFrameSender : public ::rtc::RefCountInterface {
 public:
  virtual bool sendEncodedAudioFrame(const uint8_t* payload, size_t size,
                                     const EncodedAudioFrameInfo& info) = 0;
  virtual void addSink(IAudioEncodedFrameSink* sink) = 0;
  virtual void clearSinks() = 0;

 protected:
  ~IAudioEncodedFrameSender() override = default;
};

// Implemented by VideoFrameSenderImpl (media_sender_nodes.h), which the media
// node factory makes.
class IVideoFrameSender : public ::rtc::RefCountInterface {
 public:
  virtual int sendVideoFrame(const util::ExternalVideoFrame& frame) = 0;
  virtual int sendVideoFrame(const webrtc::VideoFrame& frame) = 0;
  virtual void addSink(IVideoFrameSenderSink* sink) = 0;
  virtual void clearSinks() = 0;

 protected:
  ~IVideoFrameSender() override = default;
};

class IVideoEncodedImageSender : public ::rtc::RefCountInterface {
 public:
  virtual bool sendEncodedVideoImage(const uint8_t* image, size_t length,
                                     const EncodedVideoFrameInfo& info) = 0;
  virtual void addSink(IVideoEncodedImageSink* sink) = 0;
  virtual void clearSinks() = 0;

 protected:
  ~IVideoEncodedImageSender() override = default;
};

// ---- Capturers, renderers, sources ----

// A capture or encoding format.
struct VideoFormat {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
};

// A rectangle of a camera's face report, in image coordinates.
struct FaceRectangle {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The application implements it: a camera capturer's reports, on the
// capturer's device worker.
class ICameraCaptureObserver {
 public:
  virtual void onCameraFocusAreaChanged(int image_width, int image_height, int x, int y) {
    (void)image_width;
    (void)image_height;
    (void)x;
    (void)y;
  }
  // `faces`: the smaller of the two lists' lengths.
  virtual void onFacePositionChanged(int image_width, int image_height,
                                     const std::vector<FaceRectangle>& rectangles,
                                     const std::vector<int32_t>& distances, int faces) {
    (void)image_width;
    (void)image_height;
    (void)rectangles;
    (void)distances;
    (void)faces;
  }
  // The camera in use once capture started: 0 front, 1 back.
  virtual void onCameraStarted(int source) = 0;

 protected:
  virtual ~ICameraCaptureObserver() = default;
};

// The camera the media node factory hands out.
// Thread: any; setters store or post their work (device calls run only while
// the camera captures), getters read what the last start learnt of the
// camera.
class ICameraCapturer : public ::rtc::RefCountInterface {
 public:
  // 0 front, 1 back; applied at the next start.
  virtual int setCameraSource(int source) = 0;
  virtual int getCameraSource() const = 0;
  virtual int switchCamera() = 0;
  virtual bool isZoomSupported() const = 0;
  virtual int setZoom(float zoom) = 0;
  virtual float getMaxZoom() const = 0;
  virtual bool isFocusSupported() const = 0;
  // Normalised coordinates of the point to focus on.
  virtual int setFocus(float x, float y) = 0;
  virtual bool isAutoFaceFocusSupported() const = 0;
  virtual int setAutoFaceFocus(bool enable) = 0;
  virtual int setFaceDetection(bool enable) = 0;
  virtual void setCaptureFormat(const VideoFormat& format) = 0;
  virtual VideoFormat getCaptureFormat() = 0;
  // 0; -2 for a null observer.
  virtual int registerCameraObserver(ICameraCaptureObserver* observer) = 0;
  virtual int unregisterCameraObserver(ICameraCaptureObserver* observer) = 0;
  // The capture option the service sets before it makes a camera track, for
  // the next capture module: true captures as the platform delivers frames,
  // false always as YUV.
  virtual void setCaptureOption(bool platform_frames) = 0;

 protected:
  ~ICameraCapturer() override = default;
};

// A renderer of a track's frames onto a native view.
class IVideoRenderer : public IVideoSinkBase {
 public:
  virtual int setRenderMode(int render_mode) = 0;
  virtual int setMirror(bool mirror) = 0;
  // The application's view (on Android a Java View): the renderer shows on
  // the native view registered for it; null detaches it.
  virtual int setView(view_t view) = 0;
  // A native view (the registered handle of a Java view); null detaches the
  // renderer from its view.
  virtual int setViewEx(void* view) = 0;
  virtual int unsetView() = 0;

 protected:
  ~IVideoRenderer() override = default;
};

// Hands each frame with its track's description to an application observer.
class IVideoFrameObserver {
 public:
  virtual bool onFrame(const media::base::VideoFrame& frame, const VideoTrackInfo& info) = 0;

 protected:
  virtual ~IVideoFrameObserver() = default;
};

class IVideoFrameAdapter : public ::rtc::RefCountInterface {
 public:
  virtual int adaptVideoFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) = 0;

 protected:
  ~IVideoFrameAdapter() override = default;
};

// A recording source the application implements and hands to
// createRecordingDeviceAudioTrack (the device manager makes none).
class IRecordingDeviceSource : public ::rtc::RefCountInterface {
 public:
  virtual int initRecording() = 0;
  virtual int startRecording() = 0;
  virtual int stopRecording() = 0;
  // The sender a recording-device track is fed from (null when none).
  virtual qovix_refptr<IAudioPcmDataSender> getAudioPcmDataSender() { return nullptr; }

 protected:
  ~IRecordingDeviceSource() override = default;
};

}  // namespace rtc

namespace media {
namespace base {

// The application API's own enum names.
// NOLINTBEGIN(readability-identifier-naming)
enum MEDIA_PLAYER_STATE : int32_t {
  PLAYER_IDLE = 0,
  PLAYER_OPENING = 1,
  PLAYER_OPENED = 2,
  PLAYER_PLAYING = 3,
  PLAYER_PAUSED = 4,
  // Reported when one pass ended and another loop starts; never stored.
  PLAYER_COMPLETED = 5,
  PLAYER_STOPPED = 6,
  PLAYER_PAUSING = 50,
  PLAYER_STOPPING = 51,
  PLAYER_SEEKING = 52,
  PLAYER_QUERYING = 53,
  // Markers of the transition lookup; never stored.
  PLAYER_NONE = 54,
  PLAYER_REFUSED = 55,
  PLAYER_FAILED = 100,
};

enum MEDIA_PLAYER_ERROR : int32_t {
  PLAYER_ERROR_NONE = 0,
  PLAYER_ERROR_INVALID_ARGUMENTS = -1,
  PLAYER_ERROR_INTERNAL = -2,
};

enum MEDIA_PLAYER_PLAYBACK_SPEED : int32_t {
  PLAYBACK_SPEED_ORIGINAL = 100,
  PLAYBACK_SPEED_50_PERCENT = 50,
  PLAYBACK_SPEED_75_PERCENT = 75,
  PLAYBACK_SPEED_125_PERCENT = 125,
  PLAYBACK_SPEED_150_PERCENT = 150,
  PLAYBACK_SPEED_200_PERCENT = 200,
};

constexpr int kMediaStreamTypeAudio = 2;

// One stream of the opened media. Text fields end at the first zero byte of
// a structure zeroed before it was filled; fillers need not terminate them.
struct MediaStreamInfo {
  int32_t streamIndex;
  int32_t mediaStreamType;
  char codecName[50];
  char language[50];
  int32_t videoFrameRate;
  int32_t videoBitRate;
  int32_t videoWidth;
  int32_t videoHeight;
  int32_t videoReserved;
  int32_t audioSampleRate;
  int32_t audioChannels;
  int32_t audioBitsPerSample;
  int64_t duration;
};
// NOLINTEND(readability-identifier-naming)

}  // namespace base
}  // namespace media

namespace rtc {

class IAudioFrameObserver;

// Observer of a media player source; called on the callback worker.
class IMediaPlayerSourceObserver {
 public:
  virtual ~IMediaPlayerSourceObserver() = default;
  virtual void onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                          media::base::MEDIA_PLAYER_ERROR error) = 0;
  virtual void onPositionChanged(int64_t position) = 0;
  virtual void onPlayerEvent(int event) { (void)event; }
  virtual void onMetaData(const void* data, int length) {
    (void)data;
    (void)length;
  }
  virtual void onCompleted() = 0;
};

// Opens a media file or URL and turns it into 10 ms PCM blocks for the
// player's tracks. Operations not overridden answer -4 (not supported).
class IMediaPlayerSource : public ::rtc::RefCountInterface {
 public:
  virtual int getSourceId() const = 0;
  virtual int setView(void* view) = 0;
  virtual int open(const char* url, int64_t start_pos) { return unsupported(url, start_pos); }
  virtual int play() { return -4; }
  virtual int pause() { return -4; }
  virtual int stop() { return -4; }
  virtual int resume() { return -4; }
  virtual int seek(int64_t new_pos_ms) { return unsupported(nullptr, new_pos_ms); }
  virtual int getDuration(int64_t& duration) { return unsupported(nullptr, duration); }
  virtual int getPlayPosition(int64_t& pos) { return unsupported(nullptr, pos); }
  virtual int getStreamCount(int64_t& count) { return unsupported(nullptr, count); }
  virtual int getStreamInfo(int64_t index, media::base::MediaStreamInfo* info) {
    return unsupported(info, index);
  }
  virtual int setLoopCount(int64_t loop_count) { return unsupported(nullptr, loop_count); }
  virtual int changePlaybackSpeed(media::base::MEDIA_PLAYER_PLAYBACK_SPEED speed) {
    return unsupported(nullptr, speed);
  }
  virtual int selectAudioTrack(int64_t index) { return unsupported(nullptr, index); }
  virtual int setPlayerOption(const char* key, int64_t value) { return unsupported(key, value); }
  virtual int takeScreenshot(const char* file_name) { return unsupported(file_name, 0); }
  virtual int selectInternalSubtitle(int64_t index) { return unsupported(nullptr, index); }
  virtual int setExternalSubtitle(const char* url) { return unsupported(url, 0); }
  virtual media::base::MEDIA_PLAYER_STATE getState() { return media::base::PLAYER_IDLE; }
  virtual int registerPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
    return unsupported(observer, 0);
  }
  virtual int unregisterPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
    return unsupported(observer, 0);
  }
  virtual int registerAudioFrameObserver(IAudioFrameObserver* observer) {
    return unsupported(observer, 0);
  }
  virtual int unregisterAudioFrameObserver(IAudioFrameObserver* observer) {
    return unsupported(observer, 0);
  }
  // The senders the player's audio and video tracks are fed from (null when
  // none).
  virtual qovix_refptr<IAudioPcmDataSender> getAudioPcmDataSender() { return nullptr; }
  virtual qovix_refptr<IVideoFrameSender> getVideoFrameSender() { return nullptr; }

 protected:
  ~IMediaPlayerSource() override = default;

 private:
  static int unsupported(const void* /*pointer*/, int64_t /*value*/) { return -4; }
};

// ---- Tracks ----

// The application API's own enum names.
// NOLINTBEGIN(readability-identifier-naming)
enum LOCAL_AUDIO_STREAM_STATE {
  LOCAL_AUDIO_STREAM_STATE_STOPPED = 0,
  LOCAL_AUDIO_STREAM_STATE_RECORDING = 1,  // enabled, not yet sending
  LOCAL_AUDIO_STREAM_STATE_ENCODING = 2,   // sending
  LOCAL_AUDIO_STREAM_STATE_FAILED = 3,
};
enum LOCAL_AUDIO_STREAM_ERROR {
  LOCAL_AUDIO_STREAM_ERROR_OK = 0,
  LOCAL_AUDIO_STREAM_ERROR_FAILURE = 1,
  LOCAL_AUDIO_STREAM_ERROR_NO_DEVICE = 2,
};
enum REMOTE_AUDIO_STATE {
  REMOTE_AUDIO_STATE_STOPPED = 0,
  REMOTE_AUDIO_STATE_STARTING = 1,
  REMOTE_AUDIO_STATE_DECODING = 2,
};
// NOLINTEND(readability-identifier-naming)

// The format an application audio sink wants its frames in.
struct AudioSinkWants {
  int samplesPerSec = 0;
  size_t channels = 0;
};

// An application sink of a track's audio; called on the capture thread.
class IAudioSinkBase : public ::rtc::RefCountInterface {
 public:
  virtual bool onAudioFrame(const AudioPcmFrame& frame) = 0;

 protected:
  ~IAudioSinkBase() override = default;
};

struct LocalAudioTrackStatistics {
  uint32_t source_id = 0;
  uint32_t buffered_pcm_data_list_size = 0;
  uint32_t missed_audio_frames = 0;
  uint32_t sent_audio_frames = 0;
  uint32_t pushed_audio_frames = 0;
  uint32_t dropped_audio_frames = 0;
  // The preset of the active reverb or voice reshaper, else 0.
  int32_t effect = 0;
  bool enabled = false;
};

class ILocalAudioTrack : public ::rtc::RefCountInterface {
 public:
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  // Refused (false) for a null filter and once the track is enabled.
  virtual bool addAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) = 0;
  virtual qovix_refptr<IAudioFilter> getAudioFilter(const char* name) const = 0;
  // In-ear monitoring: the track plays what it captures back locally, with
  // or without its audio filters; -4 where the track cannot.
  virtual int enableEarMonitor(bool enabled, bool include_audio_filter) {
    (void)enabled;
    (void)include_audio_filter;
    return -4;
  }
  virtual int adjustPlayoutVolume(int volume) {
    (void)volume;
    return -4;
  }
  // The operations below answer "not supported" (-4, false, or a state of
  // 0) on tracks that do not have them.
  virtual bool removeAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) {
    (void)filter;
    (void)position;
    return false;
  }
  virtual int getPlayoutVolume(int* volume) {
    (void)volume;
    return -4;
  }
  virtual bool addAudioSink(const qovix_refptr<IAudioSinkBase>& sink, const AudioSinkWants& wants) {
    (void)sink;
    (void)wants;
    return false;
  }
  virtual bool removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) {
    (void)sink;
    return false;
  }
  virtual LOCAL_AUDIO_STREAM_STATE getState() { return LOCAL_AUDIO_STREAM_STATE_STOPPED; }
  virtual LocalAudioTrackStatistics getStatistics() { return LocalAudioTrackStatistics(); }
  virtual int adjustPublishVolume(int volume) {
    (void)volume;
    return -4;
  }
  virtual int getPublishVolume(int* volume) {
    (void)volume;
    return -4;
  }
  virtual int enableLocalPlayback(bool enabled) {
    (void)enabled;
    return -4;
  }

 protected:
  ~ILocalAudioTrack() override = default;
};

// Filled by a remote audio track and completed by its stream manager.
struct RemoteAudioTrackStats {
  uint32_t uid = 0;
  int32_t grade = 0;
  int32_t peerDelay = 0;
  int32_t trackDelay = 0;  // jitter-buffer size in ms
  int32_t ratioPercentage = 0;
  int32_t numChannels = 0;
  int32_t receivedSampleRate = 0;
  int32_t receivedBitrate = 0;
  int32_t impairedTime = 0;
  int32_t impairedTimePercentage = 0;
  int64_t receivedBytes = 0;
  // Jitter-buffer figures copied unchanged from the receive stream.
  int32_t networkCounter1 = 0;
  uint32_t counterA = 0;
  uint32_t counterB = 0;
  uint32_t counterC = 0;
  uint16_t networkMinimum = 0xFFFF;
  uint16_t networkMaximum = 0;
};

class IRemoteAudioTrack : public ::rtc::RefCountInterface {
 public:
  // Volume and filters are not available on remote tracks.
  virtual int adjustPlayoutVolume(int volume) = 0;
  virtual int getPlayoutVolume(int* volume) = 0;
  virtual bool addAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) = 0;
  virtual bool removeAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) = 0;
  virtual qovix_refptr<IAudioFilter> getAudioFilter(const char* name) const = 0;
  virtual bool addAudioSink(const qovix_refptr<IAudioSinkBase>& sink,
                            const AudioSinkWants& wants) = 0;
  virtual bool removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) = 0;
  // False while the track has no receive stream (nothing written).
  virtual bool getStatistics(RemoteAudioTrackStats& stats) = 0;
  virtual REMOTE_AUDIO_STATE getState() = 0;
  virtual int registerMediaPacketReceiver(IMediaPacketObserver* receiver) = 0;
  virtual int unregisterMediaPacketReceiver(IMediaPacketObserver* receiver) = 0;

 protected:
  ~IRemoteAudioTrack() override = default;
};

// The application's observer of a connection's audio, called synchronously
// on the audio threads.
class IAudioFrameObserver {
 public:
  struct AudioFrame {
    int32_t type = 0;
    int32_t samplesPerChannel = 0;
    int32_t bytesPerSample = 0;
    int32_t channels = 0;
    int32_t samplesPerSec = 0;
    void* buffer = nullptr;  // interleaved 16-bit samples, valid during the call
    int64_t renderTimeMs = 0;
    int32_t avsync_type = -1;
  };

  virtual bool onRecordAudioFrame(AudioFrame& frame) = 0;
  virtual bool onPlaybackAudioFrame(AudioFrame& frame) = 0;
  virtual bool onMixedAudioFrame(AudioFrame& frame) = 0;
  virtual bool onPlaybackAudioFrameBeforeMixing(uid_t uid, AudioFrame& frame) = 0;

 protected:
  virtual ~IAudioFrameObserver() = default;
};

// A local video track's statistics: eighteen 32-bit words in memory order
// (three 64-bit counters, then twelve 32-bit values). The value letters
// name values of the encoder's send statistics for its major stream; the
// last word is the track's codec number.
struct LocalVideoTrackStats {
  uint64_t numberOfStreams = 0;
  uint64_t networkCounter1 = 0;
  uint64_t networkCounter2 = 0;
  int32_t majorValueA = 0;
  int32_t majorEntryValueG = 0;
  int32_t minorEntryValueG = 0;
  int32_t majorValueB = 0;
  int32_t majorValueC = 0;
  int32_t renderFrameRate = 0;
  int32_t majorValueD = 0;
  int32_t majorValueE = 0;
  int32_t entryValueHSum = 0;
  int32_t encodedWidth = 0;
  int32_t encodedHeight = 0;
  int32_t majorValueF = 0;
};

// The minor stream of a track in dual-stream mode; -1 values ask the
// encoder for its defaults.
struct SimulcastStreamConfig {
  VideoDimensions dimensions{160, 120};
  int32_t bitrate = 65000;
};

// The commands a screen track takes (each runs on the major worker).
constexpr int32_t kScreenCommandPassThrough = 1;
constexpr int32_t kScreenCommandParameters = 2;
constexpr int32_t kScreenCommandContentHint = 3;

struct ScreenCaptureCommand {
  int32_t kind = 0;
  void* payload = nullptr;             // kind 1
  ScreenCaptureParameters parameters;  // kind 2, bitrate in kbit/s
  int32_t contentHint = 0;             // kind 3
};

// A screen track's command target: true when the track applied the
// command.
using ScreenCommandEntry = std::function<bool(const ScreenCaptureCommand&)>;

class ILocalVideoTrack : public ::rtc::RefCountInterface {
 public:
  virtual void setEnabled(bool enabled) = 0;
  virtual bool addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                              VIDEO_MODULE_POSITION position) = 0;
  // Takes a filter added at `position` off the track (which must be
  // disabled meanwhile); false where the track keeps no filters.
  virtual bool removeVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                                 VIDEO_MODULE_POSITION position) {
    (void)filter;
    (void)position;
    return false;
  }
  virtual bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                           VIDEO_MODULE_POSITION position) = 0;
  virtual bool removeRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                              VIDEO_MODULE_POSITION position) = 0;
  // Attached to a connection's pipeline (published).
  virtual bool isAttached() const = 0;
  // The track validates and clips the values; 0 or an error.
  virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  // A new track's encoder settings, given by the service right after it is
  // made.
  virtual void setDefaultEncoderConfiguration() {
    setVideoEncoderConfiguration(VideoEncoderConfiguration());
  }
  // Prepares the encoded-image pipeline of a track fed with encoded images.
  virtual void setupEncodedImagePipeline() {}
  // The encoder's options at `priority`; 0 or an error (-4 where the track
  // has no encoder).
  virtual int setVideoOptions(const VideoOptions& options, int32_t priority) {
    (void)options;
    (void)priority;
    return -4;
  }
  // The options of each configured stream, major first.
  virtual int getVideoOptions(std::vector<VideoOptions>* options) {
    (void)options;
    return -4;
  }
  // The track's statistics; false (nothing written) while it has none to
  // give.
  virtual bool getStatistics(LocalVideoTrackStats& stats) {
    (void)stats;
    return false;
  }
  // Dual-stream mode: the minor stream on or off. 0 or an error (-4 where
  // the track has no such stream).
  virtual int enableSimulcastStream(bool enabled, const SimulcastStreamConfig& config) {
    (void)enabled;
    (void)config;
    return -4;
  }
  // The entry a screen track takes capture commands through: false when
  // the track has none; `entry` is left empty when the track has nothing
  // to apply commands to. The entry keeps the track alive while held.
  virtual bool screenCommandEntry(ScreenCommandEntry* entry) {
    (void)entry;
    return false;
  }

 protected:
  ~ILocalVideoTrack() override = default;
};

// Twelve 32-bit values, indexed below. The two reserved values belong to
// whoever owns the record; a track never writes them.
struct RemoteVideoTrackStats {
  // NOLINTBEGIN(readability-identifier-naming)
  enum Index {
    kUid = 0,
    kDelay,  // ms
    kWidth,
    kHeight,
    kReceivedBitrate,  // kbit/s
    kDecoderOutputFrameRate,
    kRendererOutputFrameRate,
    kPacketLossRate,  // percent
    kRxStreamType,
    kReserved1,
    kReserved2,
    kFramesDecoded,
    kCount
  };
  // NOLINTEND(readability-identifier-naming)
  int32_t values[kCount] = {};
};

class IVideoEncodedImageReceiver {
 public:
  virtual bool onEncodedVideoImageReceived(const uint8_t* image, size_t length,
                                           const EncodedVideoFrameInfo& info) = 0;

 protected:
  virtual ~IVideoEncodedImageReceiver() = default;
};

class IRemoteVideoTrack : public ::rtc::RefCountInterface {
 public:
  virtual bool addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                              VIDEO_MODULE_POSITION position) = 0;
  virtual bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                           VIDEO_MODULE_POSITION position) = 0;
  // False while the track is not set up (nothing written).
  virtual bool getStatistics(RemoteVideoTrackStats& stats) = 0;
  virtual int registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) = 0;
  virtual int unregisterVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) = 0;
  virtual bool removeVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                                 VIDEO_MODULE_POSITION position) {
    (void)filter;
    (void)position;
    return false;
  }
  virtual bool removeRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                              VIDEO_MODULE_POSITION position) {
    (void)sink;
    (void)position;
    return false;
  }
  // REMOTE_VIDEO_STATE: 0 stopped, 1 starting, 2 decoding.
  virtual int getState() { return 0; }
  virtual bool getTrackInfo(VideoTrackInfo& info) {
    (void)info;
    return false;
  }
  virtual int registerMediaPacketReceiver(IMediaPacketObserver* receiver) {
    (void)receiver;
    return -4;
  }
  virtual int unregisterMediaPacketReceiver(IMediaPacketObserver* receiver) {
    (void)receiver;
    return -4;
  }
  // The remote SSRC of the stream.
  virtual uint32_t getSsrc() { return 0; }

 protected:
  ~IRemoteVideoTrack() override = default;
};

// ---- Extensions ----

// Makes filters and sinks by name for one vendor.
class IExtensionProvider : public ::rtc::RefCountInterface {
 public:
  virtual qovix_refptr<IAudioFilter> createAudioFilter(const char* name) = 0;
  virtual qovix_refptr<IVideoFilter> createVideoFilter(const char* name) = 0;
  virtual qovix_refptr<IVideoSinkBase> createVideoSink(const char* name) = 0;

 protected:
  ~IExtensionProvider() override = default;
};

constexpr char kBuiltinExtensionVendor[] = "io.qovix.builtin";

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_NODE_INTERFACES_H_
