#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_ENGINE_STREAMS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_ENGINE_STREAMS_H_

// The media engine's video streams as the encoder and decoder nodes drive
// them. The connection's stream builder (the media-engine call) creates and
// destroys them; the nodes only start them, feed them configurations and
// read their statistics.

#include <cstdint>

#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_config.h"
#include "media_engine2/webrtc/call/video_receive_stream.h"
#include "media_engine2/webrtc/call/video_send_stream.h"

namespace webrtc {
class RtpPacketSinkInterface;
}  // namespace webrtc

namespace qovix {
namespace rtc {

// The switches a node hands to a stream beside its configuration record.
struct VideoStreamFlags {
  // Copied from the pipeline parameters; their meaning lies with the stream.
  bool first = true;
  bool second = true;
  // Congestion-control type 3: the stream hands video to the connection
  // frame by frame.
  bool framePerFrame = false;
};

// Thread: the track's control thread calls it, except setConnectionSwitch
// (the major worker).
class IEngineVideoSendStream {
 public:
  virtual ~IEngineVideoSendStream() = default;
  virtual void start() = 0;
  // The stream's encoder becomes a sink of `source`; degradation preference
  // in the engine's numbering (1 keep frame rate, 2 keep resolution, 3
  // balanced).
  virtual void setSource(webrtc::VideoFrameSource* source, int degradation_preference) = 0;
  virtual void reconfigureEncoder(const webrtc::VideoEncoderConfig& config) = 0;
  virtual webrtc::VideoSendStream::Stats getStats() = 0;
  // The connection-switch flag of the connection the stream sends on.
  virtual void setConnectionSwitch(bool flag) = 0;
  // The next frame encoded is a key frame, asked of the encoder itself:
  // the pace kept on the receivers' requests does not apply (any thread).
  virtual void sendKeyFrame() {}
};

class IEngineVideoReceiveStream {
 public:
  virtual ~IEngineVideoReceiveStream() = default;
  virtual void start() = 0;
  virtual webrtc::VideoReceiveStream::Stats getStats() = 0;
  // `sink` hears every RTP packet the stream takes, on the network thread,
  // until removed; once the removal returns it is called no more. False:
  // this stream cannot be tapped.
  virtual bool addPacketTap(webrtc::RtpPacketSinkInterface* sink) {
    (void)sink;
    return false;
  }
  virtual void removePacketTap(webrtc::RtpPacketSinkInterface* sink) { (void)sink; }
  // The call's link to the relays was lost and is back: what the old path
  // left is dropped and the picture goes on from the sender's next key
  // frame. Nothing for a stream that keeps no such state.
  virtual void restartFromKeyFrame() {}
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_ENGINE_STREAMS_H_
