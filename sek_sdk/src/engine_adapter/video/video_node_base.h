#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_BASE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_BASE_H_

// The video pipeline of the engine adapter: the node base and state table (this
// header, video_node_layers.h), sources, filters, tees and renderers
// (video_node_sources.h, video_node_filter.h, video_node_renderer.h), the SSRC
// registries (ssrc_registry.h), the network sink and source
// (video_node_network_sink.h, video_node_network_source.h), the encoder and
// decoder nodes (video_node_encoder.h, video_node_decoder.h), the encoded image
// sender and packet nodes (video_node_image_sender.h,
// video_node_packet_nodes.h), the plug-in faces the nodes call
// (video_node_interfaces.h), the node factory with its empty form
// (video_node_factory.h, video_node_empty.h) and the media engine's video
// streams behind a call (video_call_streams.h, video_engine_streams.h).
//
// The base of every video node of a track's pipeline.
//
// VideoNodeBase: a named node with a start/stop state machine on its control
// worker, node observers and life-cycle log lines. VideoNodeFrame: a node
// that is both a frame sink (upstream sources feed it) and a frame source
// (it broadcasts to downstream sinks); it processes each accepted frame on
// its data worker with at most two frames in flight, a third is dropped at
// once, and it passes its sinks' wishes upstream.
//
//   auto tee = std::make_shared<VideoNodeTee>(control, data);
//   tee->connectSource(filter.get());     // filter -> tee
//   tee->attachSink(renderer.get(), {});  // tee -> renderer
//   tee->start();
//
// Nodes are always owned by shared pointers: Start, Stop and OnFrame take a
// strong reference before posting work. Concrete destructors call
// beginDestruction() first.
//
// Thread: Start, Stop, the source and sink operations on the tracks' control
// threads; OnFrame on any thread; hooks on the control worker; processFrame
// on the data worker (or the caller's thread without one).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/media/base/videobroadcaster.h"
#include "sek_sdk/src/utils/observer/observer_list.h"
#include "sek_sdk/src/utils/state_machine/state_machine.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

class VideoNodeBase;

// Parts of the tracks that follow a node.
// Thread: the thread that caused the event calls it, outside the node's
// observer list lock (an observer may leave the list from inside its call).
class IVideoNodeObserver {
 public:
  virtual void onFirstSinkAdded(VideoNodeBase* node) { (void)node; }
  virtual void onLastSinkRemoved(VideoNodeBase* node) { (void)node; }
  // The node is being destroyed: only its address may be used.
  virtual void onNodeDestroyed(VideoNodeBase* node) { (void)node; }
  // The node's first frame was an I422 frame.
  virtual void onI422Input(VideoNodeBase* node) { (void)node; }
  // The node's own state changed (a network sink going away); the node
  // answers what it is now.
  virtual void onNodeEvent(VideoNodeBase* node) { (void)node; }

 protected:
  virtual ~IVideoNodeObserver() = default;
};

class VideoNodeBase : public std::enable_shared_from_this<VideoNodeBase> {
 public:
  VideoNodeBase(std::string name, std::shared_ptr<commons::BaseWorker> control_worker);
  virtual ~VideoNodeBase();
  VideoNodeBase(const VideoNodeBase&) = delete;
  VideoNodeBase& operator=(const VideoNodeBase&) = delete;

  // What the node carries: 0 frames, 1 I422 input (custom source), 2
  // network packets.
  virtual int contentKind() const { return 0; }

  // Queue start (stop) on the state machine: doStart (doStop) runs on the
  // control worker. A start or stop the state will not allow is dropped; a
  // start and a stop still queued cancel each other.
  void start();
  void stop();
  commons::MachineState currentState() const { return machine_->currentState(); }
  bool isTransitional() const { return machine_->isChanging(); }

  int addObserver(IVideoNodeObserver* observer) { return observers_.add(observer); }
  int removeObserver(IVideoNodeObserver* observer) { return observers_.remove(observer); }

  const std::string& name() const { return name_; }
  uint64_t framesInFlight() const { return frames_in_flight_.load(); }
  uint64_t framesDropped() const { return frames_dropped_.load(); }

 protected:
  // Hooks; the result picks the state (true started/stopped, false failed).
  virtual bool doStart() { return false; }
  virtual bool doStop() { return false; }

  // First step of every concrete destructor: marks the node as going and
  // tells the observers.
  void beginDestruction();
  void notifyObservers(const std::function<void(IVideoNodeObserver*)>& f) const {
    observers_.notifyAll(f);
  }
  bool destroying() const { return destroying_.load(); }
  const std::shared_ptr<commons::BaseWorker>& controlWorker() const { return control_worker_; }

  std::atomic<uint64_t> frames_in_flight_{0};
  std::atomic<uint64_t> frames_dropped_{0};

 private:
  std::string name_;
  std::shared_ptr<commons::BaseWorker> control_worker_;
  std::shared_ptr<commons::StateMachine> machine_;
  commons::ObserverList<IVideoNodeObserver> observers_;
  std::atomic<bool> destroying_{false};
};

class VideoNodeFrame : public VideoNodeBase,
                       public webrtc::VideoFrameSource,
                       public webrtc::VideoFrameSink {
 public:
  // A null data worker processes frames on the caller's thread.
  VideoNodeFrame(std::string name, std::shared_ptr<commons::BaseWorker> control_worker,
                 std::shared_ptr<commons::BaseWorker> data_worker);
  ~VideoNodeFrame() override;

  // Source side (attachSink / detachSink). Null sinks are ignored. The wants
  // of all sinks travel to the upstream sources.
  void AddOrUpdateSink(webrtc::VideoFrameSink* sink, const ::rtc::VideoSinkWants& wants) override;
  // Returns once no delivery to `sink` runs on another thread.
  void RemoveSink(webrtc::VideoFrameSink* sink) override;

  // Frame input.
  void OnFrame(const webrtc::VideoFrame& frame) override;

  // Connects this node's sink part to `source` with default wants (asked
  // again when already connected).
  void connectSource(webrtc::VideoFrameSource* source);
  void disconnectSource(webrtc::VideoFrameSource* source);
  ::rtc::VideoSinkWants wants() const { return broadcaster_.wants(); }
  int sinkCount() const;

  webrtc::VideoFrameSink* sinkPart() { return this; }

  // Forget the process-wide "log once" flags (tests).
  static void resetLogOnceForTesting();

 protected:
  // One frame, the node's own copy, on the data worker. This base swallows
  // it; nodes that pass frames on call deliverFrame.
  virtual void processFrame(webrtc::VideoFrame& frame) { (void)frame; }
  // To the downstream sinks, when started.
  void deliverFrame(const webrtc::VideoFrame& frame);

 private:
  void runFrame(webrtc::VideoFrame& frame);

  std::shared_ptr<commons::BaseWorker> data_worker_;
  qovix::SinkBroadcaster broadcaster_;
  // The distinct downstream sinks; the observers hear of the first and the
  // last.
  mutable commons::Mutex sinks_mutex_;
  std::unordered_set<webrtc::VideoFrameSink*> sinks_ GUARDED_BY(sinks_mutex_);
  commons::Mutex source_mutex_;
  std::unordered_set<webrtc::VideoFrameSource*> sources_ GUARDED_BY(source_mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_BASE_H_
