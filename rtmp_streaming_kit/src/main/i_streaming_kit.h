#ifndef RTMP_STREAMING_KIT_SRC_MAIN_I_STREAMING_KIT_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_I_STREAMING_KIT_H_

// The streaming kit as an application holds it: one object that captures or
// takes pushed audio and video, encodes them and pushes one live stream to
// an RTMP server.
//
//   IStreamingKit* kit = createQovixStreamingKit();
//   StreamingContext context;
//   context.eventHandler = &handler;
//   kit->initialize(context);                  // 0, or 1, 3, 4, 5
//   kit->setExternalVideoSource(true);
//   kit->setExternalAudioSource(true);
//   kit->startStreaming("rtmp://host/live/key");  // outcome on the handler
//   kit->pushExternalVideoFrame(frame);
//   kit->stopStreaming();
//   kit->release(false);                       // deletes the kit
//
// Thread: any for the operations; the handler is called on the callback
// worker.

#include <cstdint>

#include "rtmp_streaming_kit/src/main/i_video_devices.h"
#include "rtmp_streaming_kit/src/main/stream_configuration.h"
#include "rtmp_streaming_kit/src/main/stream_track_host.h"
#include "sek_sdk/src/facilities/tools/video_frame_conversions.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace streaming {

using AudioStreamConfiguration = rtmp::AudioStreamConfiguration;
using VideoStreamConfiguration = rtmp::VideoStreamConfiguration;

// Results of the kit's operations.
constexpr int kKitOk = 0;
constexpr int kKitFailed = -1;
constexpr int kKitInvalidArgument = -2;
constexpr int kKitAlreadyStarted = -3;
constexpr int kKitWrongState = -4;
constexpr int kKitWrongSource = -5;
constexpr int kKitConnectRefused = -6;
constexpr int kKitNotReady = -7;
// initialize's own, positive codes.
constexpr int kInitFailed = 1;
constexpr int kInitAlreadyDone = 3;
constexpr int kInitAudioRefused = 4;
constexpr int kInitVideoRefused = 5;

// Thread: the callback worker calls it.
class IStreamingEventHandler {
 public:
  virtual ~IStreamingEventHandler() = default;
  virtual void onStartStreamingSuccess() = 0;
  virtual void onStartStreamingFailure(int error, const char* message) = 0;
  virtual void onMediaStreamingError(int error, const char* message) = 0;
  // 0 disconnected, 1 connected, 2 reconnecting, 3 failed.
  virtual void onStreamingConnectionStateChanged(int state) = 0;
};

struct StreamingContext {
  IStreamingEventHandler* eventHandler = nullptr;
  const char* appId = nullptr;
  void* context = nullptr;
  bool enableAudioStreaming = true;
  bool enableVideoStreaming = true;
  AudioStreamConfiguration audioStreamConfiguration;
  VideoStreamConfiguration videoStreamConfiguration;
};

// Interleaved 16-bit PCM an application pushes as custom audio.
struct ExternalAudioFrame {
  int32_t type = 0;  // not read
  int32_t samplesPerChannel = 0;
  int32_t bytesPerSample = 2;
  int32_t channels = 0;
  int32_t samplesPerSec = 0;
  const void* buffer = nullptr;
  int64_t renderTimeMs = 0;
};

class IStreamingKit {
 public:
  virtual int initialize(const StreamingContext& context) = 0;
  // Deletes the kit; the argument is not used.
  virtual void release(bool sync) = 0;
  virtual int startStreaming(const char* url) = 0;
  virtual int stopStreaming() = 0;
  virtual int enableAudioRecording(bool enabled) = 0;
  virtual int enableVideoCapturing(bool enabled) = 0;
  virtual int muteAudioStream(bool muted) = 0;
  virtual int muteVideoStream(bool mute) = 0;
  virtual int setAudioStreamConfiguration(const AudioStreamConfiguration& config) = 0;
  virtual int setVideoStreamConfiguration(const VideoStreamConfiguration& config) = 0;
  virtual int switchResolution(int width, int height) = 0;
  virtual int snapshot(rtmp::ISnapshotCallback* callback) = 0;
  virtual int adjustRecordingSignalVolume(int volume) = 0;
  virtual int setExternalAudioSource(bool enable) = 0;
  virtual int setExternalVideoSource(bool enable) = 0;
  virtual int pushExternalVideoFrame(const util::StreamingKitVideoFrame& frame) = 0;
  virtual int pushExternalAudioFrame(const ExternalAudioFrame& frame) = 0;
  // Kept for their place in the interface; both answer 0.
  virtual int reserved1() = 0;
  virtual int reserved2() = 0;
  // The kit's preview renderer (made on first request), or null.
  virtual IVideoPreviewRenderer* getVideoPreviewRenderer() = 0;
  virtual int registerAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) = 0;
  virtual void unregisterAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) = 0;
  virtual int registerVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) = 0;
  virtual void unregisterVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) = 0;
  virtual int setLogFile(const char* file_path) = 0;
  virtual int setLogFilter(unsigned int filter) = 0;
  virtual int setLogFileSize(unsigned int file_size_in_kbytes) = 0;
  virtual int startScreenCapture(void* data, int width, int height) = 0;
  virtual void stopScreenCapture() = 0;
  virtual ~IStreamingKit() = default;
  virtual bool addVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) = 0;
  virtual bool removeVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) = 0;
  virtual int pushExternalVideoFrame(const webrtc::VideoFrame& frame) = 0;
  virtual int switchCamera() = 0;
  // The kit's camera capturer, or null.
  virtual ICameraCapturer* getCameraCapturer() = 0;
};

}  // namespace streaming
}  // namespace qovix

// Makes a kit; the caller ends it with release().
extern "C" qovix::streaming::IStreamingKit* createQovixStreamingKit();

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_I_STREAMING_KIT_H_
