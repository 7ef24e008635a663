#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_INTERFACES_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_INTERFACES_H_

// The SDK's video plug-in interfaces: the filters, renderers and frame
// producers an application (or the SDK itself) hands to a video track, which
// wraps each in a video node of its pipeline, and the senders and receivers
// of the application's own packets.
//
//   class Invert : public rtc::RefCountedObject<qovix::rtc::IVideoFilter> {
//     bool adaptRawFrame(const media::base::VideoFrame& in,
//                        media::base::VideoFrame& out) override {
//       /* edit in.yBuffer in place */ out = in; return true; }
//   };
//
// All interfaces are reference counted (AddRef/Release); the nodes hold what
// they are given with rtc::scoped_refptr.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace qovix {
namespace media {
namespace base {

// What travels with an application's media packet.
struct PacketOptions {
  uint32_t tag = 0;
  // 0 to 127; 127 when the packet carries no level.
  uint8_t audioLevelIndication = 127;
};

// The plain description of an I420 picture the application's filters and
// sinks read and write: planes are borrowed, never owned.
struct VideoFrame {
  // 0 as the filter node writes it; 1 plain I420 and 16 a native (texture)
  // frame as the renderer node writes it.
  int32_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t yStride = 0;
  int32_t uStride = 0;
  int32_t vStride = 0;
  uint8_t* yBuffer = nullptr;
  uint8_t* uBuffer = nullptr;
  uint8_t* vBuffer = nullptr;
  // Clockwise degrees: 0, 90, 180 or 270.
  int32_t rotation = 0;
  int64_t renderTimeMs = 0;
  // Copied unchanged by the nodes; 0 as they write it.
  int32_t reserved = 0;
};

}  // namespace base
}  // namespace media

namespace rtc {

// A video filter of a track. It works on plain descriptions when
// usesRawFrames() answers true (asked once, when the track inserts it), on
// the media engine's frames otherwise.
// Thread: the track's data worker calls it, except onSinkWantsChanged (the
// thread that adds a downstream sink).
class IVideoFilter : public ::rtc::RefCountInterface {
 public:
  // `out` starts all zero. Returning the description of `in` unchanged
  // means the filter edited the planes in place; other planes are copied.
  // False drops the frame.
  virtual bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) = 0;
  virtual void setEnabled(bool enabled) { (void)enabled; }
  virtual bool isEnabled() { return true; }
  // False keeps the track's filter node from starting.
  virtual bool startFilter() { return true; }
  virtual void stopFilter() {}
  virtual bool usesRawFrames() { return true; }
  // The frame form; false drops the frame.
  virtual bool adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) {
    (void)in;
    (void)out;
    return false;
  }
  // The combined wishes of the sinks downstream of the filter.
  virtual void onSinkWantsChanged(const ::rtc::VideoSinkWants& wants) { (void)wants; }
  // 0 or an error code.
  virtual int setProperty(const char* key, const void* buf, int buf_size) {
    (void)key;
    (void)buf;
    (void)buf_size;
    return -1;
  }
  virtual int getProperty(const char* key, void* buf, int buf_size) {
    (void)key;
    (void)buf;
    (void)buf_size;
    return -1;
  }

 protected:
  ~IVideoFilter() override = default;
};

// A renderer or frame observer of a track. wantsPlainFrames() is asked for
// every frame and picks onFrame (plain description, valid during the call)
// or onEngineFrame.
// Thread: the track's data worker calls it.
class IVideoSinkBase : public ::rtc::RefCountInterface {
 public:
  virtual int onFrame(const media::base::VideoFrame& frame) = 0;
  virtual bool wantsPlainFrames() { return true; }
  // False: the sink stays silent while its node runs.
  virtual bool startSink() { return true; }
  virtual void stopSink() {}
  virtual int onEngineFrame(const webrtc::VideoFrame& frame) {
    (void)frame;
    return -4;
  }
  virtual int setProperty(const char* key, const void* buf, int buf_size) {
    (void)key;
    (void)buf;
    (void)buf_size;
    return -1;
  }
  virtual int getProperty(const char* key, void* buf, int buf_size) {
    (void)key;
    (void)buf;
    (void)buf_size;
    return -1;
  }
  // Asked once when a track adds the sink: false lets the track hand over
  // whose stream the sink shows through setStreamInfo.
  virtual bool skipsStreamInfo() { return false; }
  // The stream's owner uid (0 for a local track) and its connection's call
  // context, handed over on the track's major worker.
  virtual void setStreamInfo(uint32_t owner_uid, uint64_t call_context) {
    (void)owner_uid;
    (void)call_context;
  }

 protected:
  ~IVideoSinkBase() override = default;
};

// The mixer of the mixed video track; start and stop are counted (the mixer
// runs while at least one user has started it).
class IVideoMixerSource : public ::rtc::RefCountInterface {
 public:
  virtual void addVideoReceiver(webrtc::VideoFrameSink* sink) = 0;
  virtual void removeVideoReceiver(webrtc::VideoFrameSink* sink) = 0;
  virtual void startMixer() = 0;
  virtual void stopMixer() = 0;

 protected:
  ~IVideoMixerSource() override = default;
};

// What the application asks of screen capture.
struct ScreenCaptureParameters {
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t frameRate = 5;
  int32_t bitrate = 0;
};

// The screen capturer of the screen track. It keeps only a weak reference to
// its output; start and stop run synchronously on the capturer's worker.
class IScreenCapturer : public ::rtc::RefCountInterface {
 public:
  virtual void setFrameOutput(const std::shared_ptr<webrtc::VideoFrameSink>& sink) = 0;
  virtual int startCapture() = 0;
  virtual int stopCapture() = 0;
  // Prepares capture before the screen track is made: the platform's
  // permission result and the capture parameters.
  virtual int setupCapture(void* permission_data, const ScreenCaptureParameters& parameters) {
    (void)permission_data;
    (void)parameters;
    return 0;
  }

 protected:
  ~IScreenCapturer() override = default;
};

// The frame transceiver of the transcoded track.
class IVideoFrameTransceiver : public ::rtc::RefCountInterface {
 public:
  virtual void addVideoReceiver(webrtc::VideoFrameSink* sink) = 0;
  virtual void removeVideoReceiver(webrtc::VideoFrameSink* sink) = 0;

 protected:
  ~IVideoFrameTransceiver() override = default;
};

// ---- Packets an application sends and receives ----

class IMediaPacketSink {
 public:
  virtual int onMediaPacket(const uint8_t* packet, size_t length,
                            const media::base::PacketOptions& options) = 0;

 protected:
  virtual ~IMediaPacketSink() = default;
};

// Implemented by MediaPacketSenderImpl (media_sender_nodes.h), which the media
// node factory makes.
class IMediaPacketSender : public ::rtc::RefCountInterface {
 public:
  // 0 sent; 2 for an audio level above 127 (nothing sent).
  virtual int sendMediaPacket(const uint8_t* packet, size_t length,
                              const media::base::PacketOptions& options) = 0;
  virtual void addSink(IMediaPacketSink* sink) = 0;
  virtual void clearSinks() = 0;

 protected:
  ~IMediaPacketSender() override = default;
};

// The application's receiver of media-control packets from remote users
// (the application implements it).
class IMediaControlPacketReceiver {
 public:
  virtual bool onMediaControlPacketReceived(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~IMediaControlPacketReceiver() = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_INTERFACES_H_
