#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_SEND_DELAY_STATS_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_SEND_DELAY_STATS_H_

// How long each video RTP packet takes from being handed to the transport
// until it leaves the socket, per registered media SSRC. The call owns one
// for all its video send streams; at destruction the per-SSRC averages
// become samples of "WebRTC.Video.SendDelayInMs".
//
//   SendDelayStats delays(clock);
//   delays.RegisterSsrcs(config);                  // per send stream
//   delays.OnPacketToTransport(id, capture_ms, ssrc);
//   delays.OnPacketLeftSocket(id, send_ms);
//
// At most 2001 packets are waited for; a packet whose capture is 11 s old is
// dropped; at most 50 SSRCs (plus one configuration's) are registered.
//
// Thread: any; one mutex serialises the RTP senders (pacer and process
// threads), the call's network path and stream creation.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "media_engine2/webrtc/call/video_send_stream.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/video/interval_stats_counter.h"

namespace webrtc {

class Clock;

class SendDelayStats : public SendPacketObserver {
 public:
  static constexpr size_t kMaxPackets = 2000;
  static constexpr int64_t kMaxSentPacketDelayMs = 11000;
  static constexpr size_t kMaxSsrcs = 50;
  static constexpr int kMinIntervalSamples = 5;

  explicit SendDelayStats(Clock* clock);
  ~SendDelayStats() override;
  SendDelayStats(const SendDelayStats&) = delete;
  SendDelayStats& operator=(const SendDelayStats&) = delete;

  void RegisterSsrcs(const VideoSendStream::Config& config);
  void OnPacketToTransport(uint16_t packet_id, int64_t capture_time_ms, uint32_t ssrc) override;
  // True when the packet was waited for; -1 is no packet.
  bool OnPacketLeftSocket(int packet_id, int64_t send_time_ms);

  size_t pending_packets() const;
  size_t old_packets() const;
  size_t skipped_packets() const;
  // The SSRC's counter's aggregate so far (no sample: num_samples 0).
  AggregatedIntervalStats DelayStatsFor(uint32_t ssrc);

 private:
  // Sequence-number order with wrap-around, so the first entry is the
  // oldest packet.
  struct SequenceNumberOlderThan {
    bool operator()(uint16_t a, uint16_t b) const {
      const uint16_t diff = static_cast<uint16_t>(b - a);
      return (diff >= 1 && diff <= 32767) || (diff == 32768 && b > a);
    }
  };
  struct Packet {
    uint32_t ssrc = 0;
    int64_t capture_time_ms = 0;
    int64_t send_time_ms = 0;
  };

  AverageIntervalCounter* DelayCounterFor(uint32_t ssrc);  // under mutex_
  void RemoveOld(int64_t now_ms);                          // under mutex_
  void ReportHistograms();

  Clock* const clock_;
  mutable rtc::Mutex mutex_;
  std::map<uint16_t, Packet, SequenceNumberOlderThan> packets_;
  size_t old_packets_ = 0;
  size_t skipped_packets_ = 0;
  std::set<uint32_t> ssrcs_;
  std::map<uint32_t, std::unique_ptr<AverageIntervalCounter>> send_delay_counters_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_SEND_DELAY_STATS_H_
