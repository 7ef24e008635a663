#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_VIDEO_STREAM_STATS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_VIDEO_STREAM_STATS_H_

// The media engine's video streams and calls in the process's statistics
// collector: the registry the encoder and decoder nodes announce their
// streams to, and how the collector reads the streams and the call.
//
//   setVideoNodeStatsRegistry(std::make_shared<CollectorVideoStreams>());
//   readers.videoSendStream = readVideoSendStreamStats;
//   readers.videoReceiveStream = readVideoReceiveStreamStats;
//   readers.videoReceiveSsrc = videoReceiveStreamSsrc;
//   readers.call = readCallStats;
//
// The registry: any thread. The readers: the collector's major worker.

#include <map>
#include <memory>

#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/call/video_receive_stream.h"
#include "media_engine2/webrtc/call/video_send_stream.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_records.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class StatsCollector;

// Adds each real stream a node announces to the process's collector of that
// moment (a receive stream with the uid of the user it carries) and removes
// it from that same collector when the node takes it back, before the
// stream goes. Faces of another kind are not registered. The other nodes'
// registrations change nothing: their records have no readings yet.
class CollectorVideoStreams : public IVideoNodeStatsRegistry {
 public:
  CollectorVideoStreams() = default;
  ~CollectorVideoStreams() override;

  void registerRenderer(VideoNodeRenderer* node) override { (void)node; }
  void unregisterRenderer(VideoNodeRenderer* node) override { (void)node; }
  void registerNetworkSource(VideoNodeNetworkSource* node) override { (void)node; }
  void unregisterNetworkSource(VideoNodeNetworkSource* node) override { (void)node; }
  void registerNetworkSink(VideoNodeNetworkSink* node) override { (void)node; }
  void unregisterNetworkSink(VideoNodeNetworkSink* node) override { (void)node; }
  void registerDataPipe(VideoDataPipe* pipe) override { (void)pipe; }
  void unregisterDataPipe(VideoDataPipe* pipe) override { (void)pipe; }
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
  commons::Mutex mutex_;
  std::map<IEngineVideoSendStream*, Joined<webrtc::VideoSendStream>> sends_ GUARDED_BY(mutex_);
  std::map<IEngineVideoReceiveStream*, Joined<webrtc::VideoReceiveStream>> receives_
      GUARDED_BY(mutex_);
};

// Read the media engine's own streams; a stream of another kind reads the
// starting record (SSRC 0).
VideoSendStreamRecord readVideoSendStreamStats(webrtc::VideoSendStream* stream);
VideoReceiveStreamRecord readVideoReceiveStreamStats(webrtc::VideoReceiveStream* stream);
uint32_t videoReceiveStreamSsrc(webrtc::VideoReceiveStream* stream);
MediaCallStatsRecord readCallStats(webrtc::Call* call);

// The records of the engine's statistics; optional figures not set read 0,
// fractional ones are truncated toward zero (saturating, NaN as 0).
VideoSendStreamRecord videoSendStreamRecordOf(const webrtc::VideoSendStream::Stats& stats);
VideoReceiveStreamRecord videoReceiveStreamRecordOf(const webrtc::VideoReceiveStream::Stats& stats);
MediaCallStatsRecord callStatsRecordOf(const webrtc::Call::Stats& stats);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_VIDEO_STREAM_STATS_H_
