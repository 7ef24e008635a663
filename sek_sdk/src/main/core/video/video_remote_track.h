#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_REMOTE_TRACK_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_REMOTE_TRACK_H_

// The receiving end of one remote user's video stream (one remote SSRC) on a
// connection. attach() builds and starts the receive chain
//
//   network source -> decoder -> filters -> tee -> one renderer node per renderer
//
// and detach() takes it down again; a track may be attached again later
// (renderers are linked back, the state goes 1 and then 2 once more). The
// track reports its state, first decoded and first rendered frame to its
// IVideoTrackObservers (the video stream manager).
//
//   auto track = ::rtc::scoped_refptr<RemoteVideoTrackImpl>(
//       new ::rtc::RefCountedObject<RemoteVideoTrackImpl>(config));
//   track->registerTrackObserver(manager);
//   track->attach({source, sink, builder, true, call_context}, reason);
//
// Thread: the public operations run as synchronous tasks on the major
// worker (inline there), except the observer registration, getSsrc and the
// encoded-image receivers (caller's thread). Frames run on the track's own
// "RemotePipeLineControlWorker<ssrc>" / "RemotePipeLineDataWorker<ssrc>".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/audio_video_synchronizer.h"
#include "sek_sdk/src/engine_adapter/base/video_options.h"
#include "sek_sdk/src/engine_adapter/video/ssrc_registry.h"
#include "sek_sdk/src/engine_adapter/video/video_node_filter.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_source.h"
#include "sek_sdk/src/engine_adapter/video/video_node_renderer.h"
#include "sek_sdk/src/engine_adapter/video/video_node_sources.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/video_device_events.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class MediaPacketObserverWrapper;

// REMOTE_VIDEO_STATE
constexpr int32_t kRemoteVideoStateStopped = 0;
constexpr int32_t kRemoteVideoStateStarting = 1;
constexpr int32_t kRemoteVideoStateDecoding = 2;

// What the decoder node needs to build its receive stream; the track passes
// every value on unchanged.
struct VideoReceivePipelineConfig {
  uid_t ownerUid = 0;
  uint32_t localSsrc = 0;
  uint32_t ssrc = 0;
  uint8_t genericFormat = 0;
  std::string syncGroup;
  // The local user's audio-video synchroniser: the frames' send and render
  // times of a pass-through decoder; null: none.
  std::shared_ptr<AudioVideoSynchronizer> synchronizer;
  std::weak_ptr<IVideoStreamBuilder> streamBuilder;
  int32_t connectionValue = 0;
  VideoOptions videoOptions;
  uint8_t decoderFlag1 = 0;
  uint8_t decoderFlag2 = 0;
  // Names the track's pair of pipeline workers, which every track made
  // with the same key shares; empty: the SSRC.
  std::string workerKey;
  // The connection's congestion-control type (IVideoNetworkConnection):
  // the receive stream's feedback extension matches what its sender adds.
  int32_t ccType = 3;
  // The sender's stream the track receives: 0 the major one (the one whose
  // packets the receiver reports to the sender's network controller).
  int32_t streamType = 0;
};

// The receive stream's figures the track reports.
struct VideoReceiveStreamStats {
  int32_t currentDelayMs = 0;
  int32_t width = 0;
  int32_t height = 0;
  // 0, 90, 180 or 270.
  int32_t rotation = 0;
  int64_t totalBitrateBps = 0;
  int32_t decodeFrameRate = 0;
  int32_t renderFrameRate = 0;
  // RTCP fraction lost, 0-255.
  uint8_t fractionLost = 0;
  uint32_t framesDecoded = 0;
  // Monotonic ms of the first decoded frame; 0 while there is none.
  int64_t firstDecodedTimeMs = 0;
  int32_t decodeMs = 0;
  int32_t jitterBufferMs = 0;
};

// The receive stream's hook for received media packets.
class IVideoReceiveStreamControl {
 public:
  virtual void registerPacketObserver(MediaPacketObserverWrapper* observer) = 0;
  virtual void unregisterPacketObserver(MediaPacketObserverWrapper* observer) = 0;

 protected:
  virtual ~IVideoReceiveStreamControl() = default;
};

// What a remote track needs of its decoder node.
// Thread: the major worker calls it.
class IVideoDecoderNode {
 public:
  virtual ~IVideoDecoderNode() = default;
  virtual void startNode() = 0;
  virtual void stopNode() = 0;
  // 0 or an error.
  virtual int createReceivePipeline(const VideoReceivePipelineConfig& config) = 0;
  virtual int destroyReceivePipeline() = 0;
  // Null until the receive pipeline exists; owned by the node.
  virtual IVideoReceiveStreamControl* receiveStream() = 0;
  // Where RTCP of the receive stream leaves (null: nowhere).
  virtual int setRtcpSender(VideoPacketTransport* sender) = 0;
  // Where decoded frames go (null: nowhere).
  virtual int setFrameOutput(webrtc::VideoFrameSink* output) = 0;
  // False when the node has no receive stream.
  virtual bool getReceiveStats(VideoReceiveStreamStats* stats) = 0;
  // True when a custom decoder reports frames of twice the real height.
  virtual bool usesCustomDecoder() = 0;
  // Encoded-image mode: the receivers of the received images. Counted.
  virtual int addEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) = 0;
  virtual int removeEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) = 0;
  // The call's link to the relays was lost and is back: the receive stream
  // drops what the old path left and goes on from the next key frame.
  virtual void restartFromKeyFrame() {}
};

// Makes the decoder node of a remote track for `payload_type`; an encoded
// image node when `encoded_images` is set. Null when none can be made.
using VideoDecoderNodeMaker = std::function<std::shared_ptr<IVideoDecoderNode>(
    const std::shared_ptr<commons::BaseWorker>& control_worker, uint8_t payload_type,
    bool encoded_images)>;
// The process's maker (the media engine installs it); empty: no decoder.
void setVideoDecoderNodeMaker(VideoDecoderNodeMaker maker);
std::shared_ptr<IVideoDecoderNode> makeVideoDecoderNode(
    const std::shared_ptr<commons::BaseWorker>& control_worker, uint8_t payload_type,
    bool encoded_images);

// Carries the renderer nodes' first-frame announcements onto the process
// event bus as frame reports, where the tracks find them. Installed once by
// whoever starts the video pipeline (and by tests); any thread.
void installFirstFrameEventBridge();

struct RemoteVideoTrackConfig {
  VideoTrackInfo info;
  uint32_t localSsrc = 0;
  uint32_t ssrc = 0;
  uint8_t payloadType = 0;
  uint8_t genericFormat = 0;
  std::string syncGroup;
  // The stream manager's audio-video synchroniser; passed on.
  std::shared_ptr<AudioVideoSynchronizer> synchronizer;
  int32_t connectionValue = 0;
  VideoOptions videoOptions;
  uint8_t decoderFlag1 = 0;
  uint8_t decoderFlag2 = 0;
  // Names the track's pair of pipeline workers, which every track made
  // with the same key shares; empty: the SSRC.
  std::string workerKey;
};

// The connection's nodes are held while the track is attached, so a
// connection torn down first leaves the track nothing dangling.
struct RemoteVideoTrackAttachInfo {
  std::shared_ptr<VideoNodeNetworkSource> source;
  std::shared_ptr<VideoNodeNetworkSink> sink;
  std::weak_ptr<IVideoStreamBuilder> streamBuilder;
  bool registerPacketObserver = false;
  uint64_t callContext = 0;
};

struct RemoteVideoTrackDetachInfo {
  std::shared_ptr<VideoNodeNetworkSource> source;
  std::shared_ptr<VideoNodeNetworkSink> sink;
  // Who detaches: 0 the stream manager, 1 the track's destruction, 2 a
  // network node's request. Not read by detach().
  int32_t origin = 0;
};

struct RemoteVideoTrackExtendedStats {
  RemoteVideoTrackStats stats;
  int64_t firstDecodedTime = 0;
  int64_t firstRenderTime = 0;
};

class RemoteVideoTrackImpl : public IRemoteVideoTrack, public IVideoNodeObserver {
 public:
  static constexpr const char* kTag = "[RVT]";

  explicit RemoteVideoTrackImpl(const RemoteVideoTrackConfig& config);
  RemoteVideoTrackImpl(const RemoteVideoTrackImpl&) = delete;
  RemoteVideoTrackImpl& operator=(const RemoteVideoTrackImpl&) = delete;

  bool addVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                      VIDEO_MODULE_POSITION position) override;
  bool removeVideoFilter(const qovix_refptr<IVideoFilter>& filter,
                         VIDEO_MODULE_POSITION position) override;
  bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                   VIDEO_MODULE_POSITION position) override;
  bool removeRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                      VIDEO_MODULE_POSITION position) override;
  bool getStatistics(RemoteVideoTrackStats& stats) override;
  int getState() override;
  bool getTrackInfo(VideoTrackInfo& info) override;
  // The plain track takes no encoded images: 0, nothing else.
  int registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override;
  int unregisterVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override;
  int registerMediaPacketReceiver(IMediaPacketObserver* receiver) override;
  int unregisterMediaPacketReceiver(IMediaPacketObserver* receiver) override;
  uint32_t getSsrc() override { return ssrc_; }

  bool attach(const RemoteVideoTrackAttachInfo& info, int32_t reason);
  bool detach(const RemoteVideoTrackDetachInfo& info, int32_t reason);
  bool getExtendedStatistics(RemoteVideoTrackExtendedStats& stats);
  // The call's link to the relays was lost and is back: the decoder's
  // stream goes on from the sender's next key frame (major worker).
  void restartFromKeyFrame();
  // Held weakly; registering again replaces the entry.
  bool registerTrackObserver(const std::shared_ptr<IVideoTrackObserver>& observer);
  bool unregisterTrackObserver(IVideoTrackObserver* observer);
  // Detaches from the nodes it is attached to (reason 0).
  void detachFromNetwork();
  // A network node asks the track to let go of it.
  void requestDetach() { detachFromNetwork(); }

  // The worker names of a stream, or of a worker key.
  static std::string controlWorkerName(uint32_t ssrc);
  static std::string dataWorkerName(uint32_t ssrc);
  static std::string controlWorkerName(const std::string& key);
  static std::string dataWorkerName(const std::string& key);

 protected:
  ~RemoteVideoTrackImpl() override;

  virtual std::shared_ptr<IVideoDecoderNode> createDecoderNode(
      const std::shared_ptr<commons::BaseWorker>& worker, uint8_t payload_type);
  // The decoder node while attached (caller's thread; shared so it stays
  // valid while used).
  std::shared_ptr<IVideoDecoderNode> currentDecoder();
  const std::shared_ptr<commons::BaseWorker>& controlWorker() const { return control_worker_; }

  // Adds or removes an encoded image receiver of the current decoder.
  int changeEncodedImageReceivers(IVideoEncodedImageReceiver* receiver,
                                  int (IVideoDecoderNode::*change)(IVideoEncodedImageReceiver*));

 private:
  class FrameReportHandler;

  static int runOnMajor(const std::function<int()>& task);
  std::vector<std::shared_ptr<IVideoTrackObserver>> liveObservers();
  void changeState(int32_t state, int32_t reason, int32_t time_ms);
  bool attachOnMajor(const RemoteVideoTrackAttachInfo& info, int32_t reason);
  bool detachOnMajor(const RemoteVideoTrackDetachInfo& info, int32_t reason);
  bool statisticsOnMajor(RemoteVideoTrackStats& stats, VideoReceiveStreamStats* stream);
  // The decoded picture's size as the application sees it (a custom
  // decoder's double height halved, a quarter turn swapped).
  // The current decoder's receive statistics and the picture size to report
  // from them; false without a decoder or statistics.
  bool decoderStats(VideoReceiveStreamStats* stream, int32_t* width, int32_t* height);
  static void displaySize(const VideoReceiveStreamStats& stream, bool custom_decoder,
                          int32_t* width, int32_t* height);
  // Tells of the first decoded frame once the stream's statistics show one
  // with its size; only once per attach.
  void reportFirstDecodedOnce(const VideoReceiveStreamStats& stream, int32_t width, int32_t height);
  void onFrameReport(const FrameReportEvent& report);
  void linkChain();
  void unlinkChain();
  void teardown();

  const RemoteVideoTrackConfig config_;
  const uint32_t ssrc_;

  VideoTrackObserverSet observers_;

  // Set on the major worker, read by the encoded-image operations.
  commons::Mutex decoder_mutex_;
  std::shared_ptr<IVideoDecoderNode> decoder_ GUARDED_BY(decoder_mutex_);

  // Below: major worker only, except the atomics.
  std::shared_ptr<commons::BaseWorker> control_worker_;
  std::shared_ptr<commons::BaseWorker> data_worker_;
  std::vector<std::shared_ptr<VideoNodeFilter>> filters_;
  std::unordered_map<IVideoSinkBase*, std::shared_ptr<VideoNodeRenderer>> renderers_;
  std::shared_ptr<VideoNodeTee> tee_;
  std::shared_ptr<VideoNodeNetworkSource> source_;
  std::shared_ptr<VideoNodeNetworkSink> sink_;
  RemoteVideoTrackStats last_stats_;
  // Whether the current stream's first decoded frame was reported.
  bool first_decoded_reported_ = false;
  SsrcRegistry stream_records_;
  IVideoReceiveStreamControl* receive_stream_ = nullptr;
  std::unique_ptr<MediaPacketObserverWrapper> packet_observer_;
  int32_t attach_reason_ = 0;
  std::atomic<int32_t> state_{kRemoteVideoStateStopped};
  std::shared_ptr<FrameReportHandler> report_handler_;
  uint64_t call_context_ = 0;
  int64_t first_render_time_ = 0;
};

// Encoded-frame-only subscriptions: the decoder node hands the received
// encoded images to the registered receivers instead of decoding them. The
// receivers live in the decoder node, so a detach forgets them.
class RemoteVideoTrackImageImpl : public RemoteVideoTrackImpl {
 public:
  explicit RemoteVideoTrackImageImpl(const RemoteVideoTrackConfig& config)
      : RemoteVideoTrackImpl(config) {}

  // -1 for null or while not attached ("decoder not exist"); else 0.
  int registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override;
  int unregisterVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override;

 protected:
  ~RemoteVideoTrackImageImpl() override = default;
  std::shared_ptr<IVideoDecoderNode> createDecoderNode(
      const std::shared_ptr<commons::BaseWorker>& worker, uint8_t payload_type) override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_REMOTE_TRACK_H_
