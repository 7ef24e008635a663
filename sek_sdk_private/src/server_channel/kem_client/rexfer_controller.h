#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_REXFER_CONTROLLER_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_REXFER_CONTROLLER_H_

// The video retransmission controller of the UDP media-relay client: which
// packets a peer asked for are sent again, at what pace, and which largest
// video payload the path carries ("che.video.maxVideoPayload").
//
//   RexferController controller(&client, &context, tick, /*active=*/true);
//   if (controller.admitResend(0, key, size)) queue(message);  // key: seq << 16 | stream
//   controller.updateMaxVideoPayload();   // every 20 ms: drains the pacer
//   controller.updateRate(bits_per_second, key_frame_sent);  // every second
//
// RexferPacer is a token bucket over three FIFO queues (types 0, 2 and 3):
// credit is refilled from the elapsed time, at most 30 ms worth, and may go
// down to -100 ms of rate; while it is not positive one packet goes out
// after 30 ms without a send. Its queues hold at most 1024 entries each and
// the controller keeps the queued bytes under half the averaged video rate.
//
// Requests are filtered against the keys already queued (`resent`). A key
// leaves that set 3 s after it was queued, when its sequence falls more than
// 1024 behind the newest requested sequence of its stream (16-bit serial
// order), or as the oldest of more than 4096 keys: without this a wrap of
// the sequence numbers would refuse every later resend.
//
// Thread: the major worker owns both (the client's timers and signals); no
// locks. Times are the monotonic milliseconds of the tick source.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_engine/signal.h"

namespace qovix {
namespace rtc {

class CallContext;
class IVideoResendCache;

// What the controller needs of its client: sending a queued resend and the
// send counters.
class IKemRexferSender {
 public:
  virtual ~IKemRexferSender() = default;
  // Sends the oldest queued resend, whose key is `key`; `paced` tells a send
  // under the pacer's credit. False when nothing went out.
  virtual bool sendQueuedRexfer(uint32_t key, bool paced) = 0;
  virtual uint64_t getRexferBytesSent() const = 0;
  virtual uint64_t getAudioResendBytes() const = 0;
  // Monotonic time of the first video packet sent, 0 before one.
  virtual uint64_t getFirstVideoSendTime() const = 0;
  virtual int32_t rexferLinkIndex() const = 0;
};

class RexferPacer {
 public:
  static constexpr size_t kQueueLimit = 1024;
  static constexpr int64_t kRefillWindowMs = 30;
  static constexpr int32_t kInitialRateKbps = 324;

  struct Entry {
    uint32_t value = 0;
    uint32_t key = 0;
    int64_t time = 0;
    // The entry's size in bytes.
    uint32_t flags = 0;
  };
  enum EnqueueResult { kQueued, kAlreadyQueued, kDisabled, kFull, kUnknownType };
  // Sends one entry that left a queue.
  using SendCallback = std::function<void(const Entry& entry, bool paced)>;

  RexferPacer(SendCallback send, commons::TickSource tick);

  // `type` 0, 2 or 3; a negative time stands for now.
  EnqueueResult enqueue(int type, uint32_t value, uint32_t key, int64_t time, uint32_t flags);
  // Now minus the oldest time queued; 0 with empty queues.
  int64_t oldestAge() const;
  // Sends what the credit allows (each fast-timer tick).
  void drain();

  // Rates are bits per ms (kbit/s).
  void setRateKbps(int32_t kbps) { rate_kbps_ = kbps; }
  int32_t rateKbps() const { return rate_kbps_; }
  float scale() const { return scale_; }
  void setPacing(bool pacing) { pacing_ = pacing; }
  bool pacing() const { return pacing_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }
  void setPaused(bool paused) { paused_ = paused; }
  int32_t credit() const { return credit_; }
  size_t queued(int type) const;
  int64_t newestQueuedTime() const { return newest_queued_time_; }
  int64_t newestSentTime() const { return newest_sent_time_; }

 private:
  struct Queue {
    std::deque<Entry> entries;
    std::set<uint32_t> keys;
  };
  // Queue of type 0, 2 or 3, else null.
  Queue* queueOf(int type);
  // Pops the front of `queue` and sends it.
  void sendFront(Queue& queue, bool later_queue, int64_t now);

  SendCallback send_;
  commons::TickSource tick_;
  float scale_ = 1.0f;
  bool enabled_ = true;
  bool paused_ = false;
  bool pacing_ = true;
  int32_t rate_kbps_ = kInitialRateKbps;
  int32_t credit_ = kInitialRateKbps * 5 / 8;
  int64_t last_refill_ = 0;
  int64_t last_send_time_ = 0;
  int64_t newest_queued_time_ = 0;
  int64_t newest_sent_time_ = 0;
  Queue queues_[3];
};

class RexferController : public SignalSubscriber {
 public:
  static constexpr double kInitialVideoRate = 500000.0;
  static constexpr int32_t kInitialMaxVideoPayload = 1500;
  static constexpr size_t kRequestCountLimit = 512;
  static constexpr size_t kResentLimit = 4096;
  static constexpr int64_t kResentLifetimeMs = 3000;
  static constexpr uint16_t kResentSequenceWindow = 1024;

  // `sender` and `context` outlive the controller; `context` may be null in
  // tests that drive the probe without a call.
  RexferController(IKemRexferSender* sender, CallContext* context, commons::TickSource tick,
                   bool active);
  ~RexferController() override;
  RexferController(const RexferController&) = delete;
  RexferController& operator=(const RexferController&) = delete;

  // One requested packet of `size` bytes under `key` (sequence << 16 |
  // stream type). True when it was queued: the caller then keeps the packet
  // until the pacer asks for it.
  bool admitResend(uint32_t kind, uint32_t key, uint32_t size);
  // The 20 ms step: drains the pacer, probes the payload each second, logs
  // the resend rates every 2 s.
  void updateMaxVideoPayload();
  // Once a second: the video send rate of the last second (bit/s).
  void updateRate(double video_bits_per_second, bool key_frame_sent);
  // The local video starts or stops sending at `bitrate_kbps`.
  void onVideoSendSwitch(bool on, int32_t bitrate_kbps);
  // Expected video-down packets of the latest link statistics window.
  void onLinkStats(int32_t video_down_expected) { video_down_expected_ = video_down_expected; }
  // Forgets the queue and the keys (the sender dropped its queued packets).
  void clearQueue();

  bool active() const { return active_; }
  RexferPacer* pacer() { return pacer_.get(); }
  double videoRateAverage() const { return video_rate_average_; }
  int32_t maxVideoPayload() const { return max_video_payload_; }
  uint32_t queuedBytes() const { return queued_bytes_; }
  size_t resentCount() const { return resent_.size(); }
  bool isResent(uint32_t key) const { return resent_.count(key) != 0; }
  // Requests seen for `sequence` of stream type 0 or 1.
  uint32_t requestCount(int type, uint16_t sequence) const;
  size_t requestCountSize(int type) const;
  // The oldest sequence in the request counters (serial order).
  uint16_t oldestCounted(int type) const;

 private:
  void countRequest(int type, uint16_t sequence);
  // Drops the keys that are too old by time, sequence or count.
  void pruneResent(int64_t now);
  // Whether the key of `sequence` of `type` fell out of the sequence window.
  bool behindWindow(int type, uint16_t sequence) const;
  void onPacerSend(const RexferPacer::Entry& entry, bool paced);
  IVideoResendCache* probeStats() const;
  void probePayload(int64_t now);
  void logRates(int64_t now);

  IKemRexferSender* sender_;
  CallContext* context_;
  commons::TickSource tick_;
  bool active_;
  std::unique_ptr<RexferPacer> pacer_;
  double video_rate_average_ = kInitialVideoRate;
  int32_t max_video_payload_ = kInitialMaxVideoPayload;
  int64_t last_probe_check_time_ = 0;
  int64_t last_rate_log_time_ = 0;
  uint64_t last_rexfer_bytes_ = 0;
  uint64_t last_audio_resend_bytes_ = 0;
  int32_t video_down_expected_ = 0;
  int64_t video_start_time_ = 0;
  uint32_t queued_bytes_ = 0;

  // Keys queued for a resend, with the time they were queued; `resent_order_`
  // holds the same (key, time) pairs oldest first (stale pairs are skipped).
  std::unordered_map<uint32_t, int64_t> resent_;
  std::deque<std::pair<uint32_t, int64_t>> resent_order_;
  // Per stream type 0 and 1: the newest requested sequence, unwrapped.
  struct RequestCounts {
    std::map<int64_t, uint32_t> counts;
    int64_t newest = 0;
  };
  RequestCounts request_counts_[2];
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_REXFER_CONTROLLER_H_
