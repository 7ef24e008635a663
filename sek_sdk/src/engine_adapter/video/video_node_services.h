#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_SERVICES_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_SERVICES_H_

// What the video nodes need of their neighbours: the connection that carries
// their packets, the media-engine call that takes received packets, the
// process statistics collector and the first-frame events. Each is a narrow
// view the neighbour implements; the process-wide ones are installed once by
// their owner (none installed: the nodes skip them).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "sek_sdk/src/engine_adapter/base/call_packet_entry.h"
#include "sek_sdk/src/engine_adapter/base/connection_packet_records.h"
#include "sek_sdk/src/engine_adapter/video/video_engine_streams.h"

namespace qovix {
namespace rtc {

class VideoDataPipe;
class VideoNodeNetworkSink;
class VideoNodeNetworkSource;
class VideoNodeRenderer;

// The connection's video send operations and queries.
// Thread: any.
class IVideoNetworkConnection {
 public:
  // Congestion-control type: 0 none, 1 absolute send time with REMB, 2
  // transport-wide sequence numbers, 3 no feedback extension.
  virtual int ccType() const = 0;
  // True: video goes packet by packet; false: whole frames.
  virtual bool sendsVideoPacketByPacket() const = 0;
  virtual bool isConnected() const = 0;
  // Each answers 0, or -113 when not connected.
  virtual int sendVideoPacket(video_packet_t&& packet) = 0;
  virtual int sendVideoFrame(std::vector<video_packet_t>&& packets) = 0;
  virtual int sendRtcpPacket(RtcpPacketRecord&& packet) = 0;
  virtual int sendVideoReportPacket(video_report_packet_t&& packet) = 0;
  virtual int broadcastMediaControlPacket(MediaControlRecord&& packet) = 0;

 protected:
  virtual ~IVideoNetworkConnection() = default;
};

// The connection's stream builder (the media-engine call): answers its packet
// receiver and makes the video streams of the encoder and decoder nodes
// (null: the builder cannot make one). A stream lives until it is handed
// back to the destroy operation. Control threads of the tracks.
class IVideoStreamBuilder {
 public:
  virtual ~IVideoStreamBuilder() = default;
  virtual ICallPacketReceiver* receiver() = 0;
  virtual IEngineVideoSendStream* createVideoSendStream(
      const webrtc::VideoSendStream::Config& config,
      const webrtc::VideoEncoderConfig& encoder_config, const VideoStreamFlags& flags) {
    (void)config;
    (void)encoder_config;
    (void)flags;
    return nullptr;
  }
  virtual void destroyVideoSendStream(IEngineVideoSendStream* stream) { (void)stream; }
  virtual IEngineVideoReceiveStream* createVideoReceiveStream(
      const webrtc::VideoReceiveStream::Config& config, const VideoStreamFlags& flags) {
    (void)config;
    (void)flags;
    return nullptr;
  }
  virtual void destroyVideoReceiveStream(IEngineVideoReceiveStream* stream) { (void)stream; }
  // The send-side bitrate limits of the call's transport controller (bps;
  // -1: none).
  virtual void setSdpBitrateParameters(int32_t min_bps, int32_t start_bps, int32_t max_bps) {
    (void)min_bps;
    (void)start_bps;
    (void)max_bps;
  }
};

// The process statistics collector's registrations of video nodes. Any
// thread.
class IVideoNodeStatsRegistry {
 public:
  virtual ~IVideoNodeStatsRegistry() = default;
  virtual void registerRenderer(VideoNodeRenderer* node) = 0;
  virtual void unregisterRenderer(VideoNodeRenderer* node) = 0;
  virtual void registerNetworkSource(VideoNodeNetworkSource* node) = 0;
  virtual void unregisterNetworkSource(VideoNodeNetworkSource* node) = 0;
  virtual void registerNetworkSink(VideoNodeNetworkSink* node) = 0;
  virtual void unregisterNetworkSink(VideoNodeNetworkSink* node) = 0;
  virtual void registerDataPipe(VideoDataPipe* pipe) = 0;
  virtual void unregisterDataPipe(VideoDataPipe* pipe) = 0;
  virtual void registerSendStream(IEngineVideoSendStream* stream) { (void)stream; }
  virtual void unregisterSendStream(IEngineVideoSendStream* stream) { (void)stream; }
  virtual void registerReceiveStream(uint32_t uid, IEngineVideoReceiveStream* stream) {
    (void)uid;
    (void)stream;
  }
  virtual void unregisterReceiveStream(IEngineVideoReceiveStream* stream) { (void)stream; }
};
void setVideoNodeStatsRegistry(std::shared_ptr<IVideoNodeStatsRegistry> registry);
std::shared_ptr<IVideoNodeStatsRegistry> videoNodeStatsRegistry();

// What a node announces about its first frame.
struct FirstFrameRecord {
  int kind = 0;
  const void* origin = nullptr;
  int64_t timeMs = 0;
  int width = 0;
  int height = 0;
  int rotation = 0;
};
// The process's first-frame event table: one-shot handlers keyed by event
// (2: a renderer's first frame).
class IFirstFrameEvents {
 public:
  virtual ~IFirstFrameEvents() = default;
  virtual void announce(int key, const FirstFrameRecord& record) = 0;
};
void setFirstFrameEvents(std::shared_ptr<IFirstFrameEvents> events);
std::shared_ptr<IFirstFrameEvents> firstFrameEvents();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_SERVICES_H_
