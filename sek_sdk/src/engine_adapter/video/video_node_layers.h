#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_LAYERS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_LAYERS_H_

// The layers over VideoNodeBase of the nodes that exchange RTP and RTCP with
// the media engine:
//
// - VideoPacketTransport: the packet transport the media engine's streams
//   hold (SendRtp of bytes, SendRtcp, sendRtpPacket of a packet object);
// - VideoNodePacketBase: a node that is a packet transport and searches the
//   SSRC registries attached to it (the network sink);
// - VideoNodeSenderBase: the sender-side nodes (encoder, image sender,
//   media-control senders), wired with setSources and setTransport;
// - VideoNodeReceiverBase: the receiver-side nodes (decoder), whose RTCP
//   entry passes only while the node is started.
//
// Lock order: registry set, then a registry's own lock. No registry
// operation calls back into a node.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "sek_sdk/src/engine_adapter/video/ssrc_registry.h"
#include "sek_sdk/src/engine_adapter/video/video_node_base.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Thread: the media engine's sending threads.
class VideoPacketTransport : public webrtc::Transport {
 public:
  // One serialised RTP packet.
  virtual bool SendRtp(const uint8_t* data, size_t length,
                       const webrtc::PacketOptions& options) = 0;
  bool SendRtcp(const uint8_t* data, size_t length) override = 0;
  // By default the packet's byte image (header, payload, padding) through
  // SendRtp.
  virtual bool sendRtpPacket(const webrtc::RtpPacketToSend& packet,
                             const webrtc::PacketOptions& options);
  // The media engine's entry: sendRtpPacket.
  bool SendRtp(const webrtc::RtpPacketToSend& packet,
               const webrtc::PacketOptions& options) override {
    return sendRtpPacket(packet, options);
  }
};

class VideoNodePacketBase : public VideoNodeBase, public VideoPacketTransport {
 public:
  VideoNodePacketBase(std::string name, std::shared_ptr<commons::BaseWorker> control_worker);
  ~VideoNodePacketBase() override;

  // Null is ignored; attaching twice keeps one entry. The registry is owned
  // elsewhere and must outlive its attachment.
  void attachRegistry(SsrcRegistry* registry);
  void detachRegistry(SsrcRegistry* registry);
  // The entry of the first registry (lowest address) that knows `ssrc`.
  bool findSsrc(uint32_t ssrc, SsrcRegistryEntry* out) const;

  virtual void resetByteCounters() {}

 private:
  // The answers of the last lookups, kept while no registry changes (a
  // node sends a few SSRCs, each looked up for every packet): a lookup
  // found here takes one lock, not one per registry beside the node's own.
  struct KnownSsrc {
    uint32_t ssrc = 0;
    bool known = false;
    SsrcRegistryEntry entry;
  };
  static constexpr size_t kKnownSsrcs = 4;
  void forgetKnownLocked() const REQUIRES(registries_mutex_);

  mutable commons::Mutex registries_mutex_;
  std::set<SsrcRegistry*> registries_ GUARDED_BY(registries_mutex_);
  mutable KnownSsrc known_[kKnownSsrcs] GUARDED_BY(registries_mutex_);
  mutable size_t known_count_ GUARDED_BY(registries_mutex_) = 0;
  mutable size_t known_next_ GUARDED_BY(registries_mutex_) = 0;
  // SsrcRegistry::changes() when known_ was started.
  mutable uint64_t known_changes_ GUARDED_BY(registries_mutex_) = 0;
};

// The sender-side operations; the base answers -4 (not supported) to the wiring and 0 to
// the rest.
class IVideoSenderNode {
 public:
  virtual ~IVideoSenderNode() = default;
  virtual int setSources(const std::vector<std::shared_ptr<VideoNodeFrame>>& sources) {
    (void)sources;
    return errorResult(kErrNotSupported);
  }
  virtual int setTransport(VideoPacketTransport* transport) {
    (void)transport;
    return errorResult(kErrNotSupported);
  }
  virtual int createSendPipeline() { return 0; }
  virtual int destroySendPipeline() { return 0; }
  virtual int setMinorStream(bool enabled) {
    (void)enabled;
    return 0;
  }
  virtual int getContentType() { return 0; }
  virtual int setContentType(int content_type) {
    (void)content_type;
    return 0;
  }
  virtual int getStreamCount() { return 0; }
};

class VideoNodeSenderBase : public IVideoSenderNode, public VideoNodeBase {
 public:
  VideoNodeSenderBase(std::string name, std::shared_ptr<commons::BaseWorker> control_worker)
      : VideoNodeBase(std::move(name), std::move(control_worker)) {}
};

// Forwarders the tracks use when they wire a pipeline.
inline int setNodeTransport(IVideoSenderNode* node, VideoPacketTransport* transport) {
  return node == nullptr ? errorResult(kErrInvalidArgument) : node->setTransport(transport);
}
inline int setNodeSources(IVideoSenderNode* node,
                          const std::vector<std::shared_ptr<VideoNodeFrame>>& sources) {
  return node == nullptr ? errorResult(kErrInvalidArgument) : node->setSources(sources);
}

// Receiver side: sends no RTP; RTCP reaches forwardRtcp only while started.
class VideoNodeReceiverBase : public VideoNodePacketBase {
 public:
  VideoNodeReceiverBase(std::string name, std::shared_ptr<commons::BaseWorker> control_worker)
      : VideoNodePacketBase(std::move(name), std::move(control_worker)) {}

  virtual int setRenderer(webrtc::VideoFrameSink* sink) {
    (void)sink;
    return errorResult(kErrNotSupported);
  }
  virtual int createReceivePipeline() { return 0; }
  virtual int destroyReceivePipeline() { return 0; }
  virtual int setRtcpOutput(VideoPacketTransport* transport) {
    (void)transport;
    return 0;
  }

  using VideoPacketTransport::SendRtp;
  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions& options) override;
  bool sendRtpPacket(const webrtc::RtpPacketToSend& packet,
                     const webrtc::PacketOptions& options) override;
  // False while a hook runs or the node is not started.
  bool SendRtcp(const uint8_t* data, size_t length) override;

 protected:
  virtual bool forwardRtcp(const uint8_t* data, size_t length) {
    (void)data;
    (void)length;
    return false;
  }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_LAYERS_H_
