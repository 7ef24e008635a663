#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_VIDEO_STREAM_STATS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_VIDEO_STREAM_STATS_H_

// The media engine's video streams and calls, and the video pipeline's
// nodes, in the process's statistics collector: the registry the nodes
// announce themselves and their streams to, and how the collector reads
// them.
//
//   setVideoNodeStatsRegistry(std::make_shared<CollectorVideoStreams>());
//   readers.videoSendStream = readVideoSendStreamStats;
//   readers.videoReceiveStream = readVideoReceiveStreamStats;
//   readers.videoReceiveSsrc = videoReceiveStreamSsrc;
//   readers.call = readCallStats;
//   readers.rendererNode = readRendererNodeStats;
//
// Thread: any for the registry; the collector's major worker for the readers.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/call/video_receive_stream.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class StatsCollector;
struct VideoSendStats;
struct RenderStats;

// The collector's handles of the pipeline's nodes: each names the node it
// reads. A handle lives from its node's registration to its removal from
// the collector, which the node makes before it goes.
class RendererNodeStats {
 public:
  explicit RendererNodeStats(VideoNodeRenderer* node) : node(node) {}
  VideoNodeRenderer* const node;
};
class NetworkSinkStats {
 public:
  explicit NetworkSinkStats(VideoNodeNetworkSink* node) : node(node) {}
  VideoNodeNetworkSink* const node;
};
class DataPipeStats {
 public:
  explicit DataPipeStats(VideoDataPipe* pipe) : pipe(pipe) {}
  VideoDataPipe* const pipe;
};

// Adds each real stream a node announces to the process's collector of that
// moment (a receive stream with the uid of the user it carries) and removes
// it from that same collector when the node takes it back, before the
// stream goes. Faces of another kind are not registered. Renderer nodes,
// network sinks and data pipes join the same way, each through a handle of
// its own. Network sources stay out: the bundle has no section of theirs.
class CollectorVideoStreams : public IVideoNodeStatsRegistry {
 public:
  CollectorVideoStreams() = default;
  ~CollectorVideoStreams() override;

  void registerRenderer(VideoNodeRenderer* node) override;
  void unregisterRenderer(VideoNodeRenderer* node) override;
  void registerNetworkSource(VideoNodeNetworkSource* node) override { (void)node; }
  void unregisterNetworkSource(VideoNodeNetworkSource* node) override { (void)node; }
  void registerNetworkSink(VideoNodeNetworkSink* node) override;
  void unregisterNetworkSink(VideoNodeNetworkSink* node) override;
  void registerDataPipe(VideoDataPipe* pipe) override;
  void unregisterDataPipe(VideoDataPipe* pipe) override;
  void registerSendStream(IEngineVideoSendStream* stream) override;
  void unregisterSendStream(IEngineVideoSendStream* stream) override;
  void registerReceiveStream(uint32_t uid, IEngineVideoReceiveStream* stream) override;
  void unregisterReceiveStream(IEngineVideoReceiveStream* stream) override;

 private:
  template <class Stream>
  struct Joined {
    Stream* stream = nullptr;
    std::shared_ptr<StatsCollector> collector;
  };
  // One kind of node's handles. The collector is called under the set's
  // mutex, so a handle is never added after its node left; the collector's
  // reads of nodes never come back here.
  template <class Node, class Handle>
  class NodeHandles {
   public:
    using Operation = void (StatsCollector::*)(Handle*);
    ~NodeHandles();
    void join(Node* node, Operation add, Operation remove);
    void leave(Node* node);

   private:
    struct Entry {
      std::unique_ptr<Handle> handle;
      std::shared_ptr<StatsCollector> collector;
      Operation remove = nullptr;
    };
    commons::Mutex mutex_;
    std::map<Node*, Entry> entries_ GUARDED_BY(mutex_);
  };

  commons::Mutex mutex_;
  std::map<IEngineVideoSendStream*, Joined<webrtc::VideoSendStream>> sends_ GUARDED_BY(mutex_);
  std::map<IEngineVideoReceiveStream*, Joined<webrtc::VideoReceiveStream>> receives_
      GUARDED_BY(mutex_);
  NodeHandles<VideoNodeRenderer, RendererNodeStats> renderers_;
  NodeHandles<VideoNodeNetworkSink, NetworkSinkStats> sinks_;
  NodeHandles<VideoDataPipe, DataPipeStats> pipes_;
};

// Read the media engine's own streams; a stream of another kind reads the
// starting record (SSRC 0).
VideoSendStreamRecord readVideoSendStreamStats(webrtc::VideoSendStream* stream);
VideoReceiveStreamRecord readVideoReceiveStreamStats(webrtc::VideoReceiveStream* stream);
uint32_t videoReceiveStreamSsrc(webrtc::VideoReceiveStream* stream);
MediaCallStatsRecord readCallStats(webrtc::Call* call);
// Read the nodes through their handles; each read may close the node's
// statistics window, as the node's own read does.
RendererNodeRecord readRendererNodeStats(RendererNodeStats* handle);
NetworkSinkRecord readNetworkSinkStats(NetworkSinkStats* handle);
DataPipeRecord readDataPipeStats(DataPipeStats* handle);

// The records of the engine's statistics; optional figures not set read 0,
// fractional ones are truncated toward zero (saturating, NaN as 0).
VideoSendStreamRecord videoSendStreamRecordOf(const webrtc::VideoSendStream::Stats& stats);
VideoReceiveStreamRecord videoReceiveStreamRecordOf(const webrtc::VideoReceiveStream::Stats& stats);
MediaCallStatsRecord callStatsRecordOf(const webrtc::Call::Stats& stats);
// A renderer node's window under its stream id: capture to render, image
// transfer (the second stage) and the decoder (the third); its processing
// nodes; then render and the seventh, fifth and sixth stages.
RendererNodeRecord rendererNodeRecordOf(const RenderStats& stats, uint32_t stream_id);
// A network sink's window under its last major SSRC: packetization, frame
// hand-over and pacing delay.
NetworkSinkRecord networkSinkRecordOf(const VideoSendStats& stats);
// A data pipe's frames dropped: the 64-bit total and its low half.
DataPipeRecord dataPipeRecordOf(const std::string& name, uint64_t frames_dropped);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_VIDEO_STREAM_STATS_H_
