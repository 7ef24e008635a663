#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_NETWORK_SINK_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_NETWORK_SINK_H_

// Where a connection's video leaves the media engine. Each outgoing RTP
// packet becomes one video_packet_t for the connection (at once, or
// collected into whole frames when the connection sends per frame); outgoing
// compound RTCP is split: feedback for one of the connection's own streams
// (found in the attached SSRC registries) goes to that stream's user as a
// typed report record (per-SSRC REMBs, one-block receiver reports, PLI,
// NACK and transport feedback, the compact remote feedback message), the
// rest goes out as raw RTCP. Keeps per-stream byte and packet counters and three send
// timing statistics.
//
// Thread: the media engine's sending threads and the sender nodes'
// callers; the connection is called outside the sink's locks.

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/facilities/tools/timing_stats.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

struct VideoSendStats {
  uint32_t lastMajorSsrc = 0;
  util::AtomicStats packetDelay;
  util::AtomicStats frameHandOver;
  util::AtomicStats framePacingDelay;
};

class VideoNodeNetworkSink : public VideoNodePacketBase {
 public:
  // Report types of the records the sink makes.
  static constexpr uint32_t kReportPli = 1;
  static constexpr uint32_t kReportRemoteFeedback = 4;
  // Also resend requests (NACK): the sender takes both as ordinary RTCP.
  static constexpr uint32_t kReportTransportFeedback = 100;
  static constexpr uint32_t kReportRemb = 101;
  static constexpr uint32_t kReportReceiverReport = 102;
  // Whole-frame mode: at most this many SSRCs wait for the rest of a frame,
  // each at most this long.
  static constexpr size_t kMaxPendingSsrcs = 64;
  static constexpr uint64_t kPendingLimitMs = 1000;
  // networkState(): the sink serves its connection, or is going away.
  static constexpr int kStateServing = 0;
  static constexpr int kStateGoingAway = 2;

  // `connection` must outlive the sink; `clock` (ms) drives the statistics
  // window and the pending frames (default: the monotonic clock).
  explicit VideoNodeNetworkSink(IVideoNetworkConnection* connection,
                                commons::TickSource clock = nullptr);
  ~VideoNodeNetworkSink() override;

  int contentKind() const override { return 2; }
  // The connection's congestion-control type; 3 (no feedback) without one.
  int ccType() const { return connection_ != nullptr ? connection_->ccType() : 3; }
  void resetByteCounters() override;

  using VideoPacketTransport::SendRtp;
  // Always true.
  bool sendRtpPacket(const webrtc::RtpPacketToSend& packet,
                     const webrtc::PacketOptions& options) override;
  // Raw bytes carry no annotations: nothing is sent. Always true.
  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions& options) override;
  // Always true.
  bool SendRtcp(const uint8_t* data, size_t length) override;

  // The media-control sender's records; -1 when the connection is not
  // connected.
  int sendPeerMediaControlPacket(video_report_packet_t&& record);
  int sendBroadcastMediaControlPacket(MediaControlRecord&& record);

  // The window so far; resets it when at least 1001 ms passed.
  VideoSendStats takeSendStats();

  // The connection is going: the sink answers kStateGoingAway from now on
  // and tells its observers (onNodeEvent), so that the tracks still
  // attached let go of it. Once only; any thread.
  void goAway();
  int networkState() const { return going_away_.load() ? kStateGoingAway : kStateServing; }

  uint64_t majorBytes() const { return major_bytes_.load(); }
  uint64_t minorBytes() const { return minor_bytes_.load(); }
  uint32_t majorPackets() const { return major_packets_.load(); }
  uint32_t minorPackets() const { return minor_packets_.load(); }
  size_t pendingSsrcCount() const;

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }

 private:
  struct PendingFrame {
    uint32_t frameNumber = 0;
    uint64_t createdMs = 0;
    std::vector<video_packet_t> packets;
  };

  // Appends to the SSRC's pending frame; the completed frame, if any.
  bool collect(uint32_t ssrc, const video_packet_t& record, std::vector<video_packet_t>* complete);
  void splitRtcp(const uint8_t* data, size_t length, std::string* raw,
                 std::vector<video_report_packet_t>* reports);
  bool uidOf(uint32_t ssrc, uint32_t* uid) const;

  IVideoNetworkConnection* const connection_;
  commons::TickSource clock_;
  const int cc_type_;
  std::atomic<bool> going_away_{false};
  // Changed under stats_mutex_ only, read without it.
  std::atomic<uint64_t> major_bytes_{0};
  std::atomic<uint64_t> minor_bytes_{0};
  std::atomic<uint32_t> major_packets_{0};
  std::atomic<uint32_t> minor_packets_{0};
  commons::Mutex stats_mutex_;
  VideoSendStats stats_ GUARDED_BY(stats_mutex_);
  uint64_t last_stats_reset_ms_ GUARDED_BY(stats_mutex_) = 0;
  // When the major stream's current frame was packetized.
  int64_t frame_start_ms_ GUARDED_BY(stats_mutex_) = 0;
  mutable commons::Mutex frame_mutex_;
  std::unordered_map<uint32_t, PendingFrame> pending_ GUARDED_BY(frame_mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_NETWORK_SINK_H_
