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
// Requests are admitted and drained in fixed arrays made with the
// controller (queue rings, key indexes, the request counters as a sorted
// ring): nothing is allocated per request.
//
// Thread: the major worker owns both (the client's timers and signals); no
// locks. Times are the monotonic milliseconds of the tick source.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

class IKemCall;
class IVideoResendCache;
class RexferController;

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

// A set of at most `capacity` 32-bit keys, each with a 32-bit value, in
// tables made at construction. A key of `sequence << 16 | stream` first
// tries its direct slot, chosen by sequence (so the usual run of
// consecutive sequences lands in consecutive slots); a key whose slot is
// taken goes to an open-addressing table (linear probing, erasure by
// backward shift) with room for every key.
class RexferKeyIndex {
 public:
  static constexpr uint32_t kNotFound = 0xFFFFFFFFu;

  explicit RexferKeyIndex(size_t capacity);

  // The value of `key`, or kNotFound.
  uint32_t find(uint32_t key) const {
    const Slot& slot = directSlot(key);
    if (slot.value != kNotFound && slot.key == key) return slot.value;
    return spill_size_ == 0 ? kNotFound : spill_[spillFind(key)].value;
  }
  // Adds `key` with `value` unless it is present; whether it was added.
  bool insert(uint32_t key, uint32_t value) { return insertOrFind(key, value) == kNotFound; }
  // Adds `key` with `value` (not kNotFound) unless it is present: kNotFound
  // when added, else the value `key` has (one probe for both).
  uint32_t insertOrFind(uint32_t key, uint32_t value) {
    Slot& slot = directSlot(key);
    if (slot.value != kNotFound && slot.key == key) return slot.value;
    // A key spills only while its direct slot is taken, but that slot may
    // have emptied since: with keys spilled, look there first.
    if (slot.value != kNotFound || spill_size_ != 0) return insertSlow(key, value);
    slot.key = key;
    slot.value = value;
    ++size_;
    return kNotFound;
  }
  // Whether `key` was present.
  bool erase(uint32_t key) {
    Slot& slot = directSlot(key);
    if (slot.value != kNotFound && slot.key == key) {
      slot = Slot();
      --size_;
      return true;
    }
    return spill_size_ != 0 && spillErase(key);
  }
  size_t size() const { return size_; }
  void clear();

 private:
  struct Slot {
    uint32_t key = 0;
    // kNotFound marks an empty slot.
    uint32_t value = kNotFound;
  };
  Slot& directSlot(uint32_t key) {
    return direct_[((key >> 16) + (key & 0xFFFFu) * 0x9E5u) & direct_mask_];
  }
  const Slot& directSlot(uint32_t key) const {
    return direct_[((key >> 16) + (key & 0xFFFFu) * 0x9E5u) & direct_mask_];
  }
  size_t spillHome(uint32_t key) const { return (key * 2654435769u) >> spill_shift_; }
  // The spill slot of `key`, or of the empty slot that ends its run.
  size_t spillFind(uint32_t key) const;
  uint32_t insertSlow(uint32_t key, uint32_t value);
  bool spillErase(uint32_t key);

  std::vector<Slot> direct_;
  size_t direct_mask_ = 0;
  // Keys in both tables.
  size_t size_ = 0;
  std::vector<Slot> spill_;
  size_t spill_mask_ = 0;
  uint32_t spill_shift_ = 0;
  size_t spill_size_ = 0;
};

class RexferPacer {
 public:
  static constexpr size_t kQueueLimit = 1024;
  static constexpr int64_t kRefillWindowMs = 30;
  static constexpr int32_t kInitialRateKbps = 324;

  // `record` of an entry the controller queued: the position of its
  // resend record, which tells whether the key is still queued.
  static constexpr uint32_t kNoRecord = 0xFFFFFFFFu;
  struct Entry {
    uint32_t value = 0;
    uint32_t key = 0;
    int64_t time = 0;
    // The entry's size in bytes.
    uint32_t flags = 0;
    uint32_t record = kNoRecord;
  };
  enum EnqueueResult { kQueued, kAlreadyQueued, kDisabled, kFull, kUnknownType };
  // Sends one entry that left a queue.
  using SendCallback = std::function<void(const Entry& entry, bool paced)>;

  RexferPacer(SendCallback send, commons::TickSource tick);
  // Sends through `owner`'s send path (the controller's own pacer: one
  // direct call per packet).
  RexferPacer(RexferController* owner, commons::TickSource tick);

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
  // A FIFO ring of kQueueLimit entries and the keys it holds. The keys of
  // entries the controller queued are not indexed while their resend
  // record is current (the controller's index finds them there); they join
  // `keys` when the record goes before the entry has been sent.
  struct Queue {
    Queue();
    bool empty() const { return size == 0; }
    const Entry& front() const { return entries[head]; }
    // In place (the pacer is made on the heap): one load less per access.
    Entry entries[kQueueLimit];
    size_t head = 0;
    size_t size = 0;
    RexferKeyIndex keys;
  };
  // Queue of type 0, 2 or 3, else null.
  Queue* queueOf(int type);
  // enqueue's work once the queue is known; `later` for types 2 and 3.
  // Inline, so that the controller's admission (always type 2) pays no
  // call and no type switch.
  EnqueueResult enqueueInto(Queue& queue, bool later, uint32_t value, uint32_t key, int64_t time,
                            uint32_t flags) {
    if (queue.size >= kQueueLimit) {
      return queue.keys.find(key) != RexferKeyIndex::kNotFound ? kAlreadyQueued : kFull;
    }
    if (!queue.keys.insert(key, 0)) return kAlreadyQueued;
    if (later && time > newest_queued_time_) newest_queued_time_ = time;
    queue.entries[(queue.head + queue.size) & (kQueueLimit - 1)] = Entry{value, key, time, flags};
    ++queue.size;
    return kQueued;
  }
  // enqueue(2, ...) with a time, for the controller, of a key its current
  // records do not hold; the entry refers to `record`.
  EnqueueResult enqueueRecorded(uint32_t value, uint32_t key, int64_t time, uint32_t flags,
                                uint32_t record) {
    if (!enabled_) return kDisabled;
    Queue& queue = queues_[1];
    if (queue.keys.size() != 0 && queue.keys.find(key) != RexferKeyIndex::kNotFound) {
      return kAlreadyQueued;
    }
    if (queue.size >= kQueueLimit) return kFull;
    if (time > newest_queued_time_) newest_queued_time_ = time;
    queue.entries[(queue.head + queue.size) & (kQueueLimit - 1)] =
        Entry{value, key, time, flags, record};
    ++queue.size;
    return kQueued;
  }
  // The record of a queued `key` goes before its entry was sent: the key
  // is indexed in the second queue from now on.
  void keepQueuedKey(uint32_t key) { queues_[1].keys.insert(key, 0); }
  friend class RexferController;
  // Pops the front of `queue` and sends it through the callback.
  void sendFront(Queue& queue, bool later_queue, int64_t now);
  // sendFront for the controller's pacer; `kLater` for types 2 and 3.
  template <bool kLater>
  void sendOwnedFront(Queue& queue, int64_t now);
  // A paced send of `bytes` at `now`.
  void spendCredit(uint32_t bytes, int64_t now);

  RexferController* const owner_ = nullptr;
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
  RexferController(IKemRexferSender* sender, IKemCall* context, commons::TickSource tick,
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
  size_t resentCount() const { return resent_ ? resent_->index.size() : 0; }
  bool isResent(uint32_t key) const {
    return resent_ && resent_->index.find(key) != RexferKeyIndex::kNotFound;
  }
  // Requests seen for `sequence` of stream type 0 or 1.
  uint32_t requestCount(int type, uint16_t sequence) const;
  size_t requestCountSize(int type) const;
  // The oldest sequence in the request counters (serial order).
  uint16_t oldestCounted(int type) const;

 private:
  // Drops the keys that are too old by time, sequence or count.
  void pruneResent(int64_t now);
  // pruneResent once every record is older than the lifetime.
  void forgetAllResent();
  // Whether the key of `sequence` of `type` fell out of the sequence window.
  bool behindWindow(int type, uint16_t sequence) const;
  friend class RexferPacer;
  // A queued entry of `bytes` under `key` left the pacer.
  void onPacerSend(uint32_t key, uint32_t bytes, bool paced);
  // admitResend for a request not newer than every counted one.
  bool admitBehind(uint32_t kind, uint32_t key, uint32_t size);
  // admitResend once the request is counted.
  bool admitCounted(uint32_t kind, uint32_t key, uint32_t size);
  // admitResend past the cheap refusals (counters, budget).
  bool queueResend(uint32_t kind, uint32_t key, uint32_t size);
  IVideoResendCache* probeStats() const;
  void probePayload(int64_t now);
  void logRates(int64_t now);

  IKemRexferSender* sender_;
  IKemCall* context_;
  commons::TickSource tick_;
  bool active_;
  std::unique_ptr<RexferPacer> pacer_;
  double video_rate_average_ = kInitialVideoRate;
  // budgetBytes(video_rate_average_), kept with it: the budget check is
  // one integer compare per request.
  uint64_t budget_bytes_ = static_cast<uint64_t>(kInitialVideoRate * 4 * 0.125);
  int32_t max_video_payload_ = kInitialMaxVideoPayload;
  int64_t last_probe_check_time_ = 0;
  int64_t last_rate_log_time_ = 0;
  uint64_t last_rexfer_bytes_ = 0;
  uint64_t last_audio_resend_bytes_ = 0;
  int32_t video_down_expected_ = 0;
  int64_t video_start_time_ = 0;
  uint32_t queued_bytes_ = 0;

  // Keys queued for a resend: a ring of (key, time) records oldest first,
  // and an index from each current key to its record. A key taken again
  // before it was swept leaves a dead record behind, skipped when it comes
  // out. The ring holds twice the key limit, so that dead records never push
  // out a current one before the limit does; should it fill all the same,
  // its oldest record goes.
  //
  // A record is 8 bytes (the ring is read and written once per request):
  // its time keeps the low 30 bits of the milliseconds. Current records
  // are never older than the lifetime before the newest one (each queueing
  // prunes first), so while the newest is younger than the lifetime, every
  // current record is less than two lifetimes old and the 30-bit
  // difference is exact; once the newest is older, all have expired.
  struct Resent {
    static constexpr size_t kRing = kResentLimit * 2;
    // `stamp` flags: the record is current; its pacer entry has not been
    // sent yet.
    static constexpr uint32_t kLive = 1;
    static constexpr uint32_t kQueued = 2;
    static constexpr uint32_t kFlags = kLive | kQueued;
    struct Record {
      uint32_t key = 0;
      // The time's low 30 bits, above the flags.
      uint32_t stamp = 0;
    };
    static uint32_t stampOf(int64_t time) { return static_cast<uint32_t>(time) << 2; }
    // Whether a record stamped `stamp` was queued less than the lifetime
    // before the time stamped `now_stamp`, for a current record while the
    // newest one is younger than the lifetime.
    static bool fresh(uint32_t stamp, uint32_t now_stamp) {
      return static_cast<int32_t>(now_stamp - (stamp & ~kFlags)) < (kResentLifetimeMs << 2);
    }
    Resent();
    void clear();
    // In place (made on the heap with the pacer): one load less per access.
    Record records[kRing];
    size_t head = 0;
    size_t size = 0;
    // The time of the newest record.
    int64_t newest_time = 0;
    RexferKeyIndex index;
  };
  // Drops the oldest pair of the ring (and its key when current).
  void popResent();
  // `record` stops being current; its key stays queued in the pacer if it
  // was.
  void retireRecord(Resent::Record& record);
  // retireRecord for a record leaving the ring (it is never read as
  // current again).
  void forgetKey(Resent::Record& record);
  // Whether a current record holds `key` as queued (external enqueues).
  bool queuedByRecord(uint32_t key) const;
  // A sent entry of the controller's, of `key` and record `at`: whether
  // its record still held it (else the pacer indexed its key).
  bool settleSent(uint32_t at, uint32_t key);
  // Made with the pacer: a passive controller keeps none.
  std::unique_ptr<Resent> resent_;
  // Per stream type 0 and 1: the counters of the newest requested
  // sequences, unwrapped, in increasing order in a ring (`at(0)` the
  // oldest), and the newest requested sequence. A counter keeps the low 32
  // bits of its unwrapped sequence: the counted ones span less than 2^25
  // (a new newest is at most 2^15 past the last one, an older request at
  // most 2^15 behind it, and 512 newer counters push a counter out), so
  // their order is that of the 32-bit differences.
  struct RequestCounts {
    struct Entry {
      uint32_t at = 0;
      uint32_t count = 0;
    };
    // Whether counter sequence `at` lies before unwrapped `sequence`.
    static bool before(uint32_t at, int64_t sequence) {
      return static_cast<int32_t>(at - static_cast<uint32_t>(sequence)) < 0;
    }
    static bool same(uint32_t at, int64_t sequence) {
      return at == static_cast<uint32_t>(sequence);
    }
    // A full ring takes a counter into the place of its oldest, which then
    // goes: the limit is room enough.
    static constexpr size_t kRoom = kRequestCountLimit;
    static_assert((kRoom & (kRoom - 1)) == 0, "the counter ring wraps by mask");
    // The scalars first: an entry's address is then the counters' own
    // plus a constant.
    size_t begin = 0;
    size_t size = 0;
    int64_t newest = 0;
    Entry entries[kRoom];
    Entry& at(size_t i) { return entries[(begin + i) & (kRoom - 1)]; }
    const Entry& at(size_t i) const { return entries[(begin + i) & (kRoom - 1)]; }
    // The index of the first counter at or after `sequence`.
    size_t lowerBound(int64_t sequence) const;
    // One more request for `sequence` if there are counters and it is
    // newer than every one (else nothing changes): whether it was.
    bool countNewest(uint16_t sequence);
    // One more request for `sequence` where countNewest declined.
    void countBehind(uint16_t sequence);
    // A request older than the newest: whether a counter was added.
    bool countOlder(int64_t sequence_at);
  };
  RequestCounts request_counts_[2];
};

// The admission's usual path is inline in the caller: counting the newest
// request and a refusal over the budget cost no call.

inline bool RexferController::RequestCounts::countNewest(uint16_t sequence) {
  // Read once: the entry stores below could alias them.
  const size_t counted = size;
  const int64_t newest_at = newest;
  // The first counter is countBehind's.
  const int16_t ahead =
      static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(newest_at)));
  if (counted == 0 || ahead <= 0) return false;
  // At the end (the last counter is always the newest sequence), over the
  // oldest of a full ring.
  const int64_t sequence_at = newest_at + ahead;
  const Entry entry{static_cast<uint32_t>(sequence_at), 1};
  const size_t first = begin;
  // Through a pointer: indexing the member array of a counter set chosen
  // by type costs the compiler a multiplication per store.
  Entry* const ring = entries;
  newest = sequence_at;
  if (counted < kRequestCountLimit) {
    ring[(first + counted) & (kRoom - 1)] = entry;
    size = counted + 1;
  } else {
    ring[first] = entry;
    begin = (first + 1) & (kRoom - 1);
  }
  return true;
}

inline bool RexferController::admitResend(uint32_t kind, uint32_t key, uint32_t size) {
  const uint32_t type = key & 0xFF;
  // The usual request is for the newest sequence yet; the others are
  // counted out of line.
  if (kind == 0 && type <= 1) {
    // Chosen, not indexed: the counter sets are not a power of two apart.
    RequestCounts& counts = type == 0 ? request_counts_[0] : request_counts_[1];
    if (!counts.countNewest(static_cast<uint16_t>(key >> 16))) {
      return admitBehind(kind, key, size);
    }
  }
  return admitCounted(kind, key, size);
}

inline bool RexferController::admitCounted(uint32_t kind, uint32_t key, uint32_t size) {
  if (!pacer_ || !pacer_->enabled()) return false;
  // Over the budget nothing is queued, whatever the key: such a request
  // (common under heavy loss) costs no clock reading and no look-up; the
  // next admitted one prunes.
  if (uint64_t{size} + queued_bytes_ >= budget_bytes_) return false;
  return queueResend(kind, key, size);
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_REXFER_CONTROLLER_H_
