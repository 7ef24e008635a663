#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_H_

// The common base of the local video tracks. It owns the node chain a
// captured frame runs through:
//
//   source -> position-1 filters -> capture tee -> adapter -> rotator ->
//   mirror -> position-4 filters -> encoder tee -> encoder (major stream)
//                                               \-> minor adapter -> minor tee
//
// Renderers hang off the capture tee (any position but 4) or the encoder tee
// (position 4). A variant creates its source and encoder node, sets them and
// calls prepareNodeChain() from its own major-worker task.
//
//   track->registerTrackObserver(manager);
//   track->setEnabled(true);   // wires and starts the chain; state 1
//
// Thread: every public operation runs as a synchronous task on the major
// worker (inline there); isEnabled, isAttached and the configured size are
// read on the caller's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/video_options.h"
#include "sek_sdk/src/engine_adapter/video/ssrc_registry.h"
#include "sek_sdk/src/engine_adapter/video/video_node_filter.h"
#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"
#include "sek_sdk/src/engine_adapter/video/video_node_renderer.h"
#include "sek_sdk/src/engine_adapter/video/video_node_sources.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/video_device_events.h"
#include "sek_sdk/src/main/core/video/video_frame_filters.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

class VideoNodeNetworkSink;
class IVideoStreamBuilder;

// LOCAL_VIDEO_STREAM_STATE
constexpr int32_t kLocalVideoStateDisabled = 0;
constexpr int32_t kLocalVideoStateEnabled = 1;
constexpr int32_t kLocalVideoStateEncoding = 2;
constexpr int32_t kLocalVideoStateFailed = 3;

// The video stream manager's view of a track; called on the major worker.
class IVideoTrackObserver {
 public:
  virtual ~IVideoTrackObserver() = default;
  virtual void onLocalVideoStateChanged(int32_t track_id, int32_t state, int32_t error,
                                        int32_t time_ms) = 0;
  virtual void onFirstVideoFrameRendered(uid_t uid, int32_t width, int32_t height,
                                         int32_t time_ms) = 0;
  // Remote tracks: REMOTE_VIDEO_STATE changes, the first decoded frame and
  // the receive delay (decode time plus jitter buffer).
  virtual void onRemoteVideoStateChanged(uid_t uid, int32_t state, int32_t reason,
                                         int32_t time_ms) {
    (void)uid;
    (void)state;
    (void)reason;
    (void)time_ms;
  }
  virtual void onFirstVideoFrameDecoded(uid_t uid, int32_t width, int32_t height, int32_t time_ms) {
    (void)uid;
    (void)width;
    (void)height;
    (void)time_ms;
  }
  virtual void onRemoteVideoDelay(uid_t uid, int32_t delay_ms) {
    (void)uid;
    (void)delay_ms;
  }
  // Local tracks: the major stream's average send delay (ms), at every
  // statistics read that finds a sent stream.
  virtual void onLocalVideoDelay(int32_t track_id, int32_t delay_ms) {
    (void)track_id;
    (void)delay_ms;
  }
  // The local capture changed size or rotation (camera tracks).
  virtual void onSourceVideoSizeChanged(uid_t uid, int32_t width, int32_t height, int32_t rotation,
                                        int32_t time_ms) {
    (void)uid;
    (void)width;
    (void)height;
    (void)rotation;
    (void)time_ms;
  }
};

// The observers of one track, held weakly: those already gone are dropped
// as they are met.
// Thread: any.
class VideoTrackObserverSet {
 public:
  bool add(const std::shared_ptr<IVideoTrackObserver>& observer);
  bool remove(IVideoTrackObserver* observer);
  // The observers still alive, to be called outside the set's lock.
  std::vector<std::shared_ptr<IVideoTrackObserver>> live();

 private:
  commons::Mutex mutex_;
  std::unordered_map<IVideoTrackObserver*, std::weak_ptr<IVideoTrackObserver>> observers_
      GUARDED_BY(mutex_);
};

// Runs a track's task synchronously on the major worker: the task's answer,
// -7 without a major worker, -1 when it did not run.
int runVideoTrackTaskOnMajor(const std::function<int()>& task);

// What a local track is attached to a connection with.
struct LocalVideoAttachRecord {
  uint32_t localUid = 0;
  int32_t connectionId = 0;
  std::shared_ptr<VideoNodeNetworkSink> sink;
  std::weak_ptr<IVideoStreamBuilder> engineCall;
  uint64_t callContext = 0;
  int32_t connectionProfile = 0;
  int32_t rsfecMinLevel = 0;
  uint8_t callParameterFlag = 0;
  bool connectionFlag = false;
};

// Why a track leaves a network sink.
constexpr int32_t kVideoDetachUnpublished = 0;
constexpr int32_t kVideoDetachTrackDestroyed = 1;
constexpr int32_t kVideoDetachNetworkGone = 2;

// One stream's send statistics as the encoder node reports them: the
// stream-wide values, then one entry per media stream (RTX and FEC streams
// are not entries).
struct LocalVideoSendStats {
  int32_t framesEncoded = 0;  // turns non-zero once encoded frames flow
  int32_t inputFrameRate = 0;
  int32_t encodeFrameRate = 0;
  int32_t targetBitrateBps = 0;
  int32_t mediaBitrateBps = 0;
  int32_t codecType = 0;  // the engine's codec number
  // Whether firstFrameMs holds the time of the first encoded frame.
  bool hasFirstFrameTime = false;
  int32_t firstFrameMs = 0;
  struct Entry {
    int32_t avgSendDelayMs = 0;
    int32_t totalBitrateBps = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rotation = 0;
  };
  std::vector<Entry> entries;
};

// What a track needs of its encoder node.
class ILocalVideoEncoderNode {
 public:
  virtual ~ILocalVideoEncoderNode() = default;
  // 0 or an error (a codec change is refused while the pipeline runs).
  virtual int setEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  virtual int enableSimulcast(bool enabled, const SimulcastStreamConfig& config) = 0;
  // 1 for screen sharing.
  virtual int contentType() const = 0;
  // The options of each configured stream, major first.
  virtual std::vector<VideoOptions> streamOptions() = 0;
  virtual int streamCount() = 0;
  // Options at a priority layer; 0 or an error.
  virtual int setVideoOptions(const VideoOptions& options, int32_t priority) {
    (void)options;
    (void)priority;
    return -4;
  }
  // The send statistics of stream 1 (major) or 2 (minor); false when that
  // stream does not run.
  virtual bool sendStats(int stream, LocalVideoSendStats* out) {
    (void)stream;
    (void)out;
    return false;
  }
  // The next frame of every running stream is a key frame; nothing for a
  // node that does not encode.
  virtual void sendKeyFrame() {}
};

// The video source a variant gives the track.
class ILocalVideoSource {
 public:
  virtual ~ILocalVideoSource() = default;
  virtual int startSource() = 0;
  virtual int stopSource() = 0;
  // Where frames leave the source (kept alive by the source); null when it
  // has none.
  virtual webrtc::VideoFrameSource* outputNode() = 0;
  // What the output node carries (VideoNodeBase::contentKind): 1 when its
  // first frame since the start was an I422 frame, which is encoded at
  // twice its height. Any thread.
  virtual int outputContentKind() { return 0; }
};

class LocalVideoTrackImpl : public ILocalVideoTrack {
 public:
  // The process-wide track counter; never reset, so ids stay unique.
  static int32_t nextTrackIdForTesting();

  int32_t trackId() const { return id_; }

  void setEnabled(bool enabled) override;
  bool isEnabled() const { return enabled_.load(); }
  bool addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                      VIDEO_MODULE_POSITION position) override;
  bool removeVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                         VIDEO_MODULE_POSITION position) override;
  bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                   VIDEO_MODULE_POSITION position) override;
  bool removeRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                      VIDEO_MODULE_POSITION position) override;
  bool isAttached() const override { return attached_.load(); }
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  void setDefaultEncoderConfiguration() override { applyDefaultEncoderConfiguration(); }
  int applyDefaultEncoderConfiguration();
  int enableSimulcastStream(bool enabled, const SimulcastStreamConfig& config) override;
  int getState();
  int getStreamCount();
  // On the major worker through the encoder node; -8 without one.
  int setVideoOptions(const VideoOptions& options, int32_t priority) override;
  int getVideoOptions(std::vector<VideoOptions>* options) override;
  // Major worker. Fills the encoder's figures, the first attached network
  // sink's byte counters and the render rate of the track's renderers;
  // fields with nothing to read keep the values passed in. The first read
  // that sees encoded frames records state 2.
  bool getStatistics(LocalVideoTrackStats& stats) override;

  // Major worker. Attaching needs a source (or position-1 filters) and a
  // network sink; it marks the track published on that sink and leaves the
  // state alone. The connection builds the encoder's send pipeline.
  bool attach(const LocalVideoAttachRecord& info);
  // Leaves `network` (one of the sinks attached to); records state 0.
  bool detach(VideoNodeNetworkSink* network, int32_t reason);
  // Major worker: an attached sink changed state; one going away is left
  // with reason 2.
  void onNetworkNodeEvent(VideoNodeNetworkSink* network);
  // The records {owner uid, track id, SSRC} of the streams the track sends;
  // the encoder's send pipeline fills them and every attached sink reads
  // them. Lives as long as the track.
  SsrcRegistry* streamRecords() { return &stream_records_; }
  // The clock of the render-rate window (default: the monotonic clock).
  void setClockForTesting(commons::TickSource clock);

  bool registerTrackObserver(const std::shared_ptr<IVideoTrackObserver>& observer);
  bool unregisterTrackObserver(IVideoTrackObserver* observer);

  int getConfiguredWidth() const { return configured_width_.load(); }
  // Halved while the source's frames carry a picture at twice its height.
  int getConfiguredHeight() const;
  // The configuration in force (major worker).
  VideoEncoderConfiguration configuration();
  // The encoder node and the tee that feeds it (major worker; null before
  // the node chain is prepared): the connection the track is published on
  // builds the node's send pipeline over them.
  std::shared_ptr<ILocalVideoEncoderNode> encoderNode() const { return encoder_node_; }
  // The encoder node's next frames are key frames (major worker).
  void sendKeyFrame() {
    if (encoder_node_) encoder_node_->sendKeyFrame();
  }
  std::shared_ptr<VideoNodeTee> encoderTee() const { return encoder_tee_; }
  // The control-packet sender node made beside the encoder node (null
  // before it).
  std::shared_ptr<CCSender> controlSenderNode() const { return cc_sender_; }

 protected:
  LocalVideoTrackImpl(std::shared_ptr<commons::BaseWorker> control_worker,
                      std::shared_ptr<commons::BaseWorker> data_worker);
  ~LocalVideoTrackImpl() override;

  // Builds the filter nodes and tees; variants call it after making their
  // source and nodes. 0 or an error.
  virtual int prepareNodeChain();
  void configureFrameFormat(IVideoTrackFilter* filter, const VideoOptions& options);

  void setSource(ILocalVideoSource* source) { source_.store(source); }
  // Also makes the control-packet sender node beside it, on the control
  // worker; it runs while the track is attached.
  void setEncoderNode(std::shared_ptr<ILocalVideoEncoderNode> node) {
    encoder_node_ = std::move(node);
    cc_sender_ = std::make_shared<CCSender>(control_worker_);
  }
  // Takes `config` as the configuration in force without handing it to the
  // encoder node (major worker; a variant that configured its node itself).
  void storeConfiguration(const VideoEncoderConfiguration& config);
  // Records `state` and tells the observers; time 0 means now.
  void recordState(int32_t state, int32_t error, int32_t time_ms);
  // The observers still alive (dead entries are dropped).
  std::vector<std::shared_ptr<IVideoTrackObserver>> liveObservers();
  // Runs `task` on the major worker and waits; -7 without one.
  static int runOnMajor(const std::function<int()>& task);

  const std::shared_ptr<commons::BaseWorker>& controlWorker() const { return control_worker_; }
  const std::shared_ptr<commons::BaseWorker>& dataWorker() const { return data_worker_; }

 private:
  // The filter chain at a position that takes filters, or null.
  std::vector<std::shared_ptr<VideoNodeFilter>>* filterChain(VIDEO_MODULE_POSITION position);
  class FrameReportHandler;
  class NetworkObserver;
  struct RendererEntry {
    std::shared_ptr<VideoNodeRenderer> node;
    // The tee that feeds it, whatever position a removal names.
    std::shared_ptr<VideoNodeTee> tee;
  };

  void onFrameReport(const FrameReportEvent& report);
  int setEnabledOnMajor(bool enable);
  int setConfigurationOnMajor(const VideoEncoderConfiguration& config);
  void applyOptionsToAdapters();
  void updateMirror();
  std::shared_ptr<VideoNodeFilter> makeFilterNode(const ::rtc::scoped_refptr<IVideoFilter>& f);
  void teardown();
  int detachOnMajor(VideoNodeNetworkSink* network, int32_t reason);
  // Whether the source side carries double-height pictures (any thread).
  bool doubleHeightSource() const;

  const int32_t id_;
  VideoTrackObserverSet observers_;

  // Below: major worker only, except the atomics.
  std::shared_ptr<commons::BaseWorker> control_worker_;
  std::shared_ptr<commons::BaseWorker> data_worker_;
  // Read on the caller's thread by the configured height.
  std::atomic<ILocalVideoSource*> source_{nullptr};
  std::vector<std::shared_ptr<VideoNodeFilter>> source_chain_;
  std::unordered_map<IVideoSinkBase*, RendererEntry> renderers_;
  std::vector<std::shared_ptr<VideoNodeFilter>> minor_adapter_nodes_;
  std::shared_ptr<ILocalVideoEncoderNode> encoder_node_;
  std::shared_ptr<CCSender> cc_sender_;
  std::atomic<bool> enabled_{false};
  std::vector<std::shared_ptr<VideoNodeFilter>> encoder_chain_;
  ::rtc::scoped_refptr<VideoFrameAdapter> adapter_;
  ::rtc::scoped_refptr<VideoFrameRotator> rotator_;
  ::rtc::scoped_refptr<VideoFrameMirror> mirror_;
  std::vector<::rtc::scoped_refptr<VideoFrameAdapter>> minor_adapters_;
  std::shared_ptr<VideoNodeTee> capture_tee_;
  std::shared_ptr<VideoNodeTee> encoder_tee_;
  std::vector<std::shared_ptr<VideoNodeTee>> minor_tees_;
  VideoEncoderConfiguration config_;
  std::atomic<int> configured_width_{640};
  std::atomic<int> configured_height_{360};
  std::atomic<bool> attached_{false};
  // The sinks the track is attached to, ordered by address.
  std::map<VideoNodeNetworkSink*, std::shared_ptr<VideoNodeNetworkSink>> networks_;
  LocalVideoTrackStats last_stats_;
  // Monotonic ms of the last statistics read; 0 before the first.
  uint64_t last_stats_ms_ = 0;
  commons::TickSource clock_ = commons::tickSourceOr(nullptr);
  bool simulcast_enabled_ = false;
  std::atomic<int32_t> state_{kLocalVideoStateDisabled};
  std::shared_ptr<FrameReportHandler> report_handler_;
  // Registered with every attached sink.
  std::shared_ptr<NetworkObserver> network_observer_;
  SsrcRegistry stream_records_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_H_
