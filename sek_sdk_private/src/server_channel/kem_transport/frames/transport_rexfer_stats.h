#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_FRAMES_TRANSPORT_REXFER_STATS_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_FRAMES_TRANSPORT_REXFER_STATS_H_

// Traffic counters of the media-relay client's streams on the transport and
// what is made of them:
//   - RexferBuffer: the statistics receiver of the video streams (one for
//     all) or of the audio stream: bytes and frames written, retransferred
//     bytes, bytes and arrivals received;
//   - TransportRexferStats: every 2 s logs the retransfer rates of video and
//     audio, and turns the counters of the server's pong into the quality of
//     audio and video up and down.
//
//   TransportRexferStats stats(worker, channelIndex);
//   videoStream->SetVisitor(&stats.videoBuffer());
//   stats.updateChannelQos(pong.audioTags, pong.videoTags, &report.quality);
//
// Thread: the client's worker. The buffers are plain 64-bit counters that
// the streams update on that worker; no locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "qovix_universal_transport/zorvat/core/stream/stream_visitor.h"
#include "qovix_universal_transport/zorvat/core/stream_statistics_receiver.h"
#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/link_quality/link_quality.h"

namespace qovix {
namespace commons {
class BaseWorker;
class IoTimer;
}  // namespace commons

namespace rtc {

// The visitor of the media streams of one kind: every STREAM frame they
// send (first transmission or resend), lose and receive (accepted or not:
// duplicates and stale frames are not).
class RexferBuffer : public zorvat::StreamStatisticsReceiver, public zorvat::StreamVisitor {
 public:
  // (bytes, flag) of each frame written or each data arrival.
  using Observer = std::function<void(uint64_t bytes, bool flag)>;

  RexferBuffer() = default;
  RexferBuffer(const RexferBuffer&) = default;
  RexferBuffer& operator=(const RexferBuffer&) = default;

  void OnFrameWritten(uint64_t bytes, bool first, bool retransferred) override;
  void OnStreamEvent(uint64_t value) override;
  void OnDataReceived(uint64_t bytes, bool flag) override;

  // StreamVisitor: a sent frame is written (first: its first transmission),
  // a lost one is a stream event, a received one an arrival (flag: taken).
  void OnFrameSent(uint32_t frame_size, bool first_transmission, bool retransmission) override {
    OnFrameWritten(frame_size, first_transmission, retransmission);
  }
  void OnFrameLost(uint32_t frame_size) override { OnStreamEvent(frame_size); }
  void OnFrameReceived(uint32_t frame_size, bool accepted) override {
    OnDataReceived(frame_size, accepted);
  }
  void OnBufferedBytesChanged(int32_t) override {}

  // Zeroes the counters; the observers stay.
  void resetCounters();
  void setWrittenObserver(Observer observer) { written_observer_ = std::move(observer); }
  void setReceivedObserver(Observer observer) { received_observer_ = std::move(observer); }

  uint64_t bytesSent() const { return bytes_sent_; }
  uint64_t framesSent() const { return frames_sent_; }
  uint64_t streamEvents() const { return stream_events_; }
  uint64_t retransferredBytes() const { return retransferred_bytes_; }
  uint64_t firstFlagBytes() const { return first_flag_bytes_; }
  uint64_t bytesReceived() const { return bytes_received_; }
  uint64_t flaggedBytesReceived() const { return flagged_bytes_received_; }
  uint64_t arrivals() const { return arrivals_; }

 private:
  uint64_t bytes_sent_ = 0;
  uint64_t frames_sent_ = 0;
  uint64_t stream_events_ = 0;
  uint64_t retransferred_bytes_ = 0;
  uint64_t first_flag_bytes_ = 0;
  uint64_t bytes_received_ = 0;
  uint64_t flagged_bytes_received_ = 0;
  uint64_t arrivals_ = 0;
  Observer written_observer_;
  Observer received_observer_;
};

// Quality of audio up, audio down, video up and video down, in that order.
struct TransportQualityBlocks {
  QosSample entries[4];
};

class TransportRexferStats {
 public:
  static constexpr uint64_t kReportIntervalMs = 2000;
  // Pong tag keys of the counters (audio map, video map).
  static constexpr uint8_t kAudioUpSent = 28;
  static constexpr uint8_t kAudioUpReceived = 30;
  static constexpr uint8_t kAudioDownSent = 32;
  static constexpr uint8_t kVideoUpSent = 29;
  static constexpr uint8_t kVideoUpReceived = 31;
  static constexpr uint8_t kVideoDownSent = 33;

  // With a `worker` report() runs every 2000 ms on it; without one the
  // owner calls report(). `tick` defaults to the monotonic clock.
  TransportRexferStats(commons::BaseWorker* worker, int channel_index,
                       commons::TickSource tick = nullptr);
  ~TransportRexferStats();
  TransportRexferStats(const TransportRexferStats&) = delete;
  TransportRexferStats& operator=(const TransportRexferStats&) = delete;

  // Logs the retransfer rates since the previous report; the first call
  // only records the time.
  void report();
  // Judges the four directions from the pong's tag maps (a missing key reads
  // as 0) and the live buffers' arrivals. Nothing happens without `out`.
  void updateChannelQos(const std::map<uint8_t, uint32_t>& audio_tags,
                        const std::map<uint8_t, uint32_t>& video_tags, TransportQualityBlocks* out);
  // Zeroes the counters of all four buffers (the client starting over).
  void resetCounters();

  RexferBuffer& videoBuffer() { return video_; }
  RexferBuffer& audioBuffer() { return audio_; }
  // The rates of the last report (kbit/s), for tests and the debug view.
  int64_t lastVideoKbps() const { return last_video_kbps_; }
  int64_t lastAudioKbps() const { return last_audio_kbps_; }

 private:
  int channel_index_;
  commons::TickSource tick_;
  int64_t last_report_ms_ = 0;
  RexferBuffer video_;
  RexferBuffer audio_;
  RexferBuffer video_snapshot_;
  RexferBuffer audio_snapshot_;
  ChannelQos audio_up_;
  ChannelQos audio_down_;
  ChannelQos video_up_;
  ChannelQos video_down_;
  int64_t last_video_kbps_ = 0;
  int64_t last_audio_kbps_ = 0;
  std::unique_ptr<commons::IoTimer> timer_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_FRAMES_TRANSPORT_REXFER_STATS_H_
