#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_PACKET_NODES_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_PACKET_NODES_H_

// The small nodes of the tracks that carry packets instead of frames, and
// two companions of the local tracks:
//
// - VideoNodeMediaControlPacketSender: the application's media-control
//   packets (to one user or to the channel) to the connection's network sink;
// - VideoNodeMediaPacketSender: the application's raw media packets, each
//   sent as one RTP packet (payload type 107, no extensions);
// - ControlPacketSource: received media-control payloads to the
//   application's receivers on the node's worker, at most 29 waiting;
// - VideoNodeCustomSource: the head of a track fed with raw frames by the
//   application;
// - CCSender: a node without data path beside a local track's encoder.
//
// Thread: the application's calling thread for the sender nodes;
// setTransport comes from the track's thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"
#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_source.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// ---- media-control packets out ----

// What a control-packet node offers its sender (the application's own
// receiver of remote control packets is IMediaControlPacketReceiver).
class IMediaControlPacketNodeReceiver {
 public:
  virtual void onPeerMediaControlPacket(const std::string& user_id, const uint8_t* packet,
                                        size_t length) = 0;
  virtual void onBroadcastMediaControlPacket(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~IMediaControlPacketNodeReceiver() = default;
};

// The application-side sender the node registers with.
class IMediaControlPacketSender {
 public:
  virtual ~IMediaControlPacketSender() = default;
  virtual void addReceiver(IMediaControlPacketNodeReceiver* receiver) = 0;
  virtual void removeReceiver(IMediaControlPacketNodeReceiver* receiver) = 0;
  // The application's packets, to one user (by user id) or to the channel;
  // a sender that sends nothing itself answers -4.
  virtual int sendPeerMediaControlPacket(const char* user_id, const uint8_t* packet,
                                         size_t length) {
    (void)user_id;
    (void)packet;
    (void)length;
    return -4;
  }
  virtual int sendBroadcastMediaControlPacket(const uint8_t* packet, size_t length) {
    (void)packet;
    (void)length;
    return -4;
  }
};

class VideoNodeMediaControlPacketSender : public VideoNodeSenderBase,
                                          public IMediaControlPacketNodeReceiver {
 public:
  VideoNodeMediaControlPacketSender(std::shared_ptr<commons::BaseWorker> worker,
                                    std::shared_ptr<IMediaControlPacketSender> sender);
  ~VideoNodeMediaControlPacketSender() override;

  // The connection's network sink, or null.
  int setOutput(VideoNodeNetworkSink* output);
  int setTransport(VideoPacketTransport* transport) override;

  void onPeerMediaControlPacket(const std::string& user_id, const uint8_t* packet,
                                size_t length) override;
  void onBroadcastMediaControlPacket(const uint8_t* packet, size_t length) override;

 private:
  std::shared_ptr<IMediaControlPacketSender> sender_;
  commons::Mutex output_mutex_;
  VideoNodeNetworkSink* output_ GUARDED_BY(output_mutex_) = nullptr;
};

// ---- raw media packets out ----

// A sink of the application's media packet sender from construction; at
// destruction the sender drops all its sinks.
class VideoNodeMediaPacketSender : public VideoNodeSenderBase, public IMediaPacketSink {
 public:
  static constexpr size_t kPacketCapacity = 1350;
  static constexpr size_t kMaxPayload = kPacketCapacity - 12;
  using WallClock = int64_t (*)();

  // `wall_clock`: milliseconds since the Unix epoch; null: the system's.
  VideoNodeMediaPacketSender(std::shared_ptr<commons::BaseWorker> worker,
                             ::rtc::scoped_refptr<IMediaPacketSender> sender,
                             WallClock wall_clock = nullptr);
  ~VideoNodeMediaPacketSender() override;

  int setTransport(VideoPacketTransport* transport) override;
  // The options are not sent. 0, also when no transport is set (dropped);
  // a payload above kMaxPayload bytes is refused with a warning.
  int onMediaPacket(const uint8_t* packet, size_t length,
                    const media::base::PacketOptions& options) override;

  uint32_t ssrc() const { return ssrc_; }

 private:
  ::rtc::scoped_refptr<IMediaPacketSender> sender_;
  const WallClock wall_clock_;
  const uint32_t ssrc_;
  // One number per packet even when the application sends from several
  // threads at once.
  std::atomic<uint16_t> sequence_{0};
  commons::Mutex output_mutex_;
  VideoPacketTransport* output_ GUARDED_BY(output_mutex_) = nullptr;
};

// ---- media-control packets in ----

// Hands the packets to the application's receivers. Owned by a shared
// pointer: queued deliveries hold it weakly, so none runs after the node is
// gone, and a receiver removed is called no more once the removal returns.
class ControlPacketSource : public VideoNodeBase, public IVideoPacketObserver {
 public:
  static constexpr uint64_t kMaxPending = 29;

  explicit ControlPacketSource(std::shared_ptr<commons::BaseWorker> worker);
  ~ControlPacketSource() override;

  // The registrations after the change (a null receiver changes nothing).
  int addReceiver(IMediaControlPacketReceiver* receiver);
  int removeReceiver(IMediaControlPacketReceiver* receiver);
  int receiverCount() { return receivers_.distinctCount(); }

  // From the network source.
  void onPacket(const uint8_t* data, size_t length) override;

 private:
  commons::ObserverSet<IMediaControlPacketReceiver> receivers_;
};

// ---- raw frames in ----

// The track's frame sender the custom source registers its sink part with.
class IVideoFrameSenderSinks {
 public:
  virtual ~IVideoFrameSenderSinks() = default;
  virtual void addSink(webrtc::VideoFrameSink* sink) = 0;
  virtual void removeSink(webrtc::VideoFrameSink* sink) = 0;
};

class VideoNodeCustomSource : public VideoNodeFrame {
 public:
  VideoNodeCustomSource(std::shared_ptr<commons::BaseWorker> control_worker,
                        std::shared_ptr<commons::BaseWorker> data_worker,
                        std::shared_ptr<IVideoFrameSenderSinks> sender);
  ~VideoNodeCustomSource() override;

  // 1 while the first frame since the start was an I422 frame.
  int contentKind() const override { return i422_input_.load() ? 1 : 0; }

 protected:
  bool doStart() override;
  bool doStop() override;
  void processFrame(webrtc::VideoFrame& frame) override;

 private:
  std::shared_ptr<IVideoFrameSenderSinks> sender_;
  std::atomic<bool> stopped_{true};
  std::atomic<bool> first_frame_seen_{false};
  std::atomic<bool> i422_input_{false};
};

// ---- CCSender ----

class CCSender : public VideoNodeBase {
 public:
  explicit CCSender(std::shared_ptr<commons::BaseWorker> control_worker)
      : VideoNodeBase("CCSender", std::move(control_worker)) {}
  ~CCSender() override { beginDestruction(); }

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_PACKET_NODES_H_
