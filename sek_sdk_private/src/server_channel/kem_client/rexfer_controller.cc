#include "sek_sdk_private/src/server_channel/kem_client/rexfer_controller.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/media_send_objects.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/video_rexfer_sender.h"

namespace qovix {
namespace rtc {
namespace {

constexpr double kResendShare = 0.65;
constexpr double kBusyResendShare = 2.0;
constexpr int64_t kBusyAfterMs = 12000;
constexpr int32_t kBusyExpectedPackets = 45;
constexpr int64_t kProbeIntervalMs = 1000;
constexpr int64_t kRateLogIntervalMs = 2000;
constexpr int32_t kProbeFloor = 950;
constexpr int64_t kEarlyProbeMs = 30000;
constexpr int64_t kLateProbeMs = 180000;

// `sequence` placed on the line of unwrapped numbers next to `newest`.
int64_t unwrapNear(int64_t newest, uint16_t sequence) {
  return newest +
         static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(newest)));
}

uint16_t sequenceOf(uint32_t key) { return static_cast<uint16_t>(key >> 16); }
int streamOf(uint32_t key) { return static_cast<int>(key & 0xFF); }

// The probe's decisions: adopt `size` after 30 s or 180 s of video.
bool earlyProbe(int64_t elapsed, uint32_t lost_large, float loss, float coverage) {
  if (elapsed <= kEarlyProbeMs || lost_large <= 50) return false;
  return (loss <= 0.03f && coverage > 0.99f) ||
         (loss > 0.03f && loss <= 0.12f && coverage > 0.98f) ||
         (loss > 0.12f && loss < 0.25f && coverage > 0.97f);
}

bool lateProbe(int64_t elapsed, uint32_t lost_large, float loss, float coverage, bool early) {
  if (elapsed <= kLateProbeMs || lost_large <= 15) return false;
  return (loss <= 0.03f && coverage > 0.99f) ||
         (loss > 0.03f && loss <= 0.12f && coverage > 0.97f) ||
         (loss > 0.12f && loss < 0.25f && (early || coverage > 0.96f));
}

// The queued bytes a request may not reach: half the averaged rate of
// `bits_per_second` in bytes, rounded up, so that for whole byte counts
// `bytes >= budgetBytes(rate)` is `bytes >= rate * 4 * 0.125`.
uint64_t budgetBytes(double bits_per_second) {
  const double bytes = bits_per_second * 4 * 0.125;
  if (std::isnan(bytes)) return std::numeric_limits<uint64_t>::max();  // no compare holds
  if (bytes <= 0) return 0;
  if (bytes >= 1e19) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(std::ceil(bytes));
}

constexpr size_t kQueueMask = RexferPacer::kQueueLimit - 1;
static_assert((RexferPacer::kQueueLimit & kQueueMask) == 0, "the queue ring wraps by mask");
constexpr size_t kResentMask = RexferController::kResentLimit * 2 - 1;
static_assert(((kResentMask + 1) & kResentMask) == 0, "the resent ring wraps by mask");

}  // namespace

namespace {
// The smallest power of two not below `count` (at least 2), and its log.
size_t powerOfTwo(size_t count, uint32_t* bits) {
  size_t size = 2;
  *bits = 1;
  while (size < count) {
    size <<= 1;
    ++*bits;
  }
  return size;
}
}  // namespace

RexferKeyIndex::RexferKeyIndex(size_t capacity) {
  uint32_t bits = 0;
  direct_.assign(powerOfTwo(capacity, &bits), Slot());
  direct_mask_ = direct_.size() - 1;
  // At most half full with every key spilled.
  spill_.assign(powerOfTwo(capacity * 2, &bits), Slot());
  spill_mask_ = spill_.size() - 1;
  spill_shift_ = 32 - bits;
}

size_t RexferKeyIndex::spillFind(uint32_t key) const {
  size_t at = spillHome(key);
  while (spill_[at].value != kNotFound && spill_[at].key != key) at = (at + 1) & spill_mask_;
  return at;
}

uint32_t RexferKeyIndex::insertSlow(uint32_t key, uint32_t value) {
  const size_t at = spillFind(key);
  if (spill_[at].value != kNotFound) return spill_[at].value;
  Slot& slot = directSlot(key);
  if (slot.value == kNotFound) {
    slot.key = key;
    slot.value = value;
    ++size_;
    return kNotFound;
  }
  spill_[at].key = key;
  spill_[at].value = value;
  ++size_;
  ++spill_size_;
  return kNotFound;
}

bool RexferKeyIndex::spillErase(uint32_t key) {
  size_t hole = spillFind(key);
  if (spill_[hole].value == kNotFound) return false;
  // Later slots of the run move back into the hole unless their home lies
  // after it: every key stays reachable from its home without a tombstone.
  for (size_t next = (hole + 1) & spill_mask_; spill_[next].value != kNotFound;
       next = (next + 1) & spill_mask_) {
    const size_t from_home = (next - spillHome(spill_[next].key)) & spill_mask_;
    if (from_home >= ((next - hole) & spill_mask_)) {
      spill_[hole] = spill_[next];
      hole = next;
    }
  }
  spill_[hole] = Slot();
  --size_;
  --spill_size_;
  return true;
}

void RexferKeyIndex::clear() {
  std::fill(direct_.begin(), direct_.end(), Slot());
  std::fill(spill_.begin(), spill_.end(), Slot());
  size_ = 0;
  spill_size_ = 0;
}

RexferPacer::Queue::Queue() : keys(kQueueLimit) {}

RexferPacer::RexferPacer(SendCallback send, commons::TickSource tick)
    : send_(std::move(send)), tick_(commons::tickSourceOr(std::move(tick))) {
  last_refill_ = static_cast<int64_t>(tick_());
}

RexferPacer::RexferPacer(RexferController* owner, commons::TickSource tick)
    : owner_(owner), tick_(commons::tickSourceOr(std::move(tick))) {
  last_refill_ = static_cast<int64_t>(tick_());
}

RexferPacer::Queue* RexferPacer::queueOf(int type) {
  switch (type) {
    case 0:
      return &queues_[0];
    case 2:
      return &queues_[1];
    case 3:
      return &queues_[2];
    default:
      return nullptr;
  }
}

size_t RexferPacer::queued(int type) const {
  const int at = type == 0 ? 0 : type == 2 ? 1 : type == 3 ? 2 : -1;
  return at < 0 ? 0 : queues_[at].size;
}

RexferPacer::EnqueueResult RexferPacer::enqueue(int type, uint32_t value, uint32_t key,
                                                int64_t time, uint32_t flags) {
  if (!enabled_) return kDisabled;
  if (time < 0) time = static_cast<int64_t>(tick_());
  Queue* queue = queueOf(type);
  if (queue == nullptr) return kUnknownType;
  // The controller's queued keys are in its records, not in `keys`.
  if (owner_ != nullptr && type == 2 && owner_->queuedByRecord(key)) return kAlreadyQueued;
  return enqueueInto(*queue, type != 0, value, key, time, flags);
}

int64_t RexferPacer::oldestAge() const {
  bool any = false;
  int64_t oldest = 0;
  for (const Queue& queue : queues_) {
    if (queue.empty()) continue;
    if (!any || queue.front().time < oldest) oldest = queue.front().time;
    any = true;
  }
  return any ? static_cast<int64_t>(tick_()) - oldest : 0;
}

inline void RexferPacer::spendCredit(uint32_t bytes, int64_t now) {
  last_send_time_ = now;
  const int64_t floor = -static_cast<int64_t>(rate_kbps_) * 100 / 8;
  const int64_t left = static_cast<int64_t>(credit_) - bytes;
  credit_ = static_cast<int32_t>(std::max(left, floor));
}

void RexferPacer::sendFront(Queue& queue, bool later_queue, int64_t now) {
  const Entry entry = queue.front();
  // An emptied queue starts again at the ring's start: the next burst
  // reuses the cache lines of this one.
  queue.head = queue.size == 1 ? 0 : (queue.head + 1) & kQueueMask;
  --queue.size;
  queue.keys.erase(entry.key);
  if (later_queue && entry.time > newest_sent_time_) newest_sent_time_ = entry.time;
  const bool paced = pacing_;
  if (paced) spendCredit(entry.flags, now);
  if (send_) send_(entry, paced);
}

template <bool kLater>
inline void RexferPacer::sendOwnedFront(Queue& queue, int64_t now) {
  // The fields the send needs, read before the entry leaves the ring (no
  // copy of the whole entry).
  const size_t head = queue.head;
  const size_t size = queue.size;
  const Entry& front = queue.entries[head];
  const uint32_t key = front.key;
  const uint32_t bytes = front.flags;
  const uint32_t record = front.record;
  const int64_t time = front.time;
  queue.head = size == 1 ? 0 : (head + 1) & kQueueMask;
  queue.size = size - 1;
  if (record == kNoRecord || !owner_->settleSent(record, key)) queue.keys.erase(key);
  if (kLater && time > newest_sent_time_) newest_sent_time_ = time;
  const bool paced = pacing_;
  if (paced) spendCredit(bytes, now);
  owner_->onPacerSend(key, bytes, paced);
}

void RexferPacer::drain() {
  if (!enabled_ || paused_) return;
  const int64_t now = static_cast<int64_t>(tick_());
  const int64_t elapsed = now - last_refill_;
  if (elapsed >= 0) {
    last_refill_ = now;
    const int64_t refill = std::min(elapsed, kRefillWindowMs) * rate_kbps_ / 8;
    // Positive credit left from the last refill is dropped: no bursts.
    credit_ = static_cast<int32_t>(refill + (credit_ < 0 ? credit_ : 0));
  }
  Queue& first = queues_[0];
  Queue& second = queues_[1];
  Queue& third = queues_[2];
  if (owner_ == nullptr) {
    // A pacer of its own callback.
    for (;;) {
      const bool positive = credit_ > 0;
      if (!positive && now - last_send_time_ <= kRefillWindowMs) return;
      // Without credit only the first two queues send.
      Queue* queue = !first.empty()               ? &first
                     : !second.empty()            ? &second
                     : positive && !third.empty() ? &third
                                                  : nullptr;
      if (queue == nullptr) return;
      sendFront(*queue, queue != &first, now);
      // Without pacing the send time stays: the rest goes out as well.
      if (!positive && pacing_) return;
    }
  }
  // The same loop for the controller's pacer, each queue's send inlined.
  for (;;) {
    const bool positive = credit_ > 0;
    if (!positive && now - last_send_time_ <= kRefillWindowMs) return;
    if (!first.empty()) {
      sendOwnedFront<false>(first, now);
    } else if (!second.empty()) {
      sendOwnedFront<true>(second, now);
    } else if (positive && !third.empty()) {
      sendOwnedFront<true>(third, now);
    } else {
      return;
    }
    if (!positive && pacing_) return;
  }
}

RexferController::RexferController(IKemRexferSender* sender, IKemCall* context,
                                   commons::TickSource tick, bool active)
    : sender_(sender),
      context_(context),
      tick_(commons::tickSourceOr(std::move(tick))),
      active_(active) {
  video_start_time_ = static_cast<int64_t>(tick_());
  if (active_) {
    pacer_ = std::make_unique<RexferPacer>(this, tick_);
    resent_ = std::make_unique<Resent>();
  }
  if (context_ != nullptr) {
    context_->localVideoEnabledSignal().connect(this, [this](bool on) {
      TargetBitrateRecord record;
      int32_t kbps = context_->getTargetBitrates(record) ? record.bitrateKbps() : -1;
      onVideoSendSwitch(on, kbps > 0 ? kbps : static_cast<int32_t>(kInitialVideoRate / 1000));
    });
  }
  if (IVideoResendCache* stats = probeStats()) stats->setTracking(active_);
}

RexferController::~RexferController() {
  if (context_ != nullptr) context_->localVideoEnabledSignal().disconnect(this);
}

IVideoResendCache* RexferController::probeStats() const {
  if (context_ == nullptr) return nullptr;
  IKemCallManagerViews* views = kemCallManagerViews(context_->getCallManager());
  return views != nullptr ? views->sentVideoStore() : nullptr;
}

void RexferController::onVideoSendSwitch(bool on, int32_t bitrate_kbps) {
  if (!on) {
    if (IVideoResendCache* stats = probeStats()) stats->resetStats();
    video_start_time_ = static_cast<int64_t>(tick_());
  }
  if (pacer_) {
    pacer_->setPacing(on);
    pacer_->setRateKbps(
        static_cast<int32_t>(static_cast<int32_t>(bitrate_kbps * kResendShare) * pacer_->scale()));
  }
}

void RexferController::updateRate(double video_bits_per_second, bool key_frame_sent) {
  double factor = kResendShare;
  const int64_t now = static_cast<int64_t>(tick_());
  if (now - video_start_time_ > kBusyAfterMs && key_frame_sent) {
    factor = video_down_expected_ > kBusyExpectedPackets ? kBusyResendShare : kResendShare;
  }
  if (!pacer_) return;
  video_rate_average_ = 0.85 * video_rate_average_ + 0.15 * video_bits_per_second;
  budget_bytes_ = budgetBytes(video_rate_average_);
  pacer_->setRateKbps(static_cast<int32_t>(
      static_cast<int32_t>(factor * video_rate_average_ / 1000) * pacer_->scale()));
}

size_t RexferController::RequestCounts::lowerBound(int64_t sequence) const {
  size_t low = 0;
  size_t high = size;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (before(at(middle).at, sequence)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void RexferController::RequestCounts::countBehind(uint16_t sequence) {
  if (size == 0) {
    entries[begin] = Entry{sequence, 1};
    newest = sequence;
    size = 1;
    return;
  }
  if (!countOlder(unwrapNear(newest, sequence))) return;
  if (size > kRequestCountLimit) {
    begin = (begin + 1) & (kRoom - 1);
    --size;
  }
}

bool RexferController::RequestCounts::countOlder(int64_t sequence_at) {
  const size_t pos = lowerBound(sequence_at);
  if (same(at(pos).at, sequence_at)) {
    ++at(pos).count;
    return false;
  }
  // Older than every counter of a full ring: it would be the one removed.
  if (pos == 0 && size >= kRequestCountLimit) return false;
  // The newer counters move up one; in a full ring the newest moves into
  // the oldest's place, and the oldest goes (countBehind).
  for (size_t i = size; i > pos; --i) at(i) = at(i - 1);
  at(pos) = Entry{static_cast<uint32_t>(sequence_at), 1};
  ++size;
  return true;
}

uint32_t RexferController::requestCount(int type, uint16_t sequence) const {
  if (type != 0 && type != 1) return 0;
  const RequestCounts& counts = request_counts_[type];
  if (counts.size == 0) return 0;
  const int64_t at = unwrapNear(counts.newest, sequence);
  const size_t pos = counts.lowerBound(at);
  return pos < counts.size && RequestCounts::same(counts.at(pos).at, at) ? counts.at(pos).count : 0;
}

size_t RexferController::requestCountSize(int type) const {
  return type == 0 || type == 1 ? request_counts_[type].size : 0;
}

uint16_t RexferController::oldestCounted(int type) const {
  if (requestCountSize(type) == 0) return 0;
  return static_cast<uint16_t>(request_counts_[type].at(0).at);
}

bool RexferController::behindWindow(int type, uint16_t sequence) const {
  if (type != 0 && type != 1) return false;
  // Chosen, not indexed (as in admitResend).
  const RequestCounts& counts = type == 0 ? request_counts_[0] : request_counts_[1];
  if (counts.size == 0) return false;
  const uint16_t newest = static_cast<uint16_t>(counts.newest);
  const uint16_t behind = static_cast<uint16_t>(newest - sequence);
  return behind > kResentSequenceWindow && behind < 0x8000;
}

RexferController::Resent::Resent() : index(kResentLimit) {}

void RexferController::Resent::clear() {
  head = 0;
  size = 0;
  newest_time = 0;
  std::fill(std::begin(records), std::end(records), Record());
  index.clear();
}

inline void RexferController::forgetKey(Resent::Record& record) {
  resent_->index.erase(record.key);
  if ((record.stamp & Resent::kQueued) != 0) {
    record.stamp &= ~Resent::kQueued;
    pacer_->keepQueuedKey(record.key);
  }
}

inline void RexferController::retireRecord(Resent::Record& record) {
  record.stamp &= ~Resent::kLive;
  forgetKey(record);
}

bool RexferController::queuedByRecord(uint32_t key) const {
  if (!resent_) return false;
  const uint32_t found = resent_->index.find(key);
  return found != RexferKeyIndex::kNotFound &&
         (resent_->records[found].stamp & Resent::kQueued) != 0;
}

inline bool RexferController::settleSent(uint32_t at, uint32_t key) {
  // A record holds its entry until the entry is sent or the record goes
  // (then the key was handed to the pacer); a later record at the same
  // place is another key's, as a queued key is never admitted again.
  Resent::Record& record = resent_->records[at];
  if ((record.stamp & Resent::kQueued) == 0 || record.key != key) return false;
  record.stamp &= ~Resent::kQueued;
  return true;
}

void RexferController::popResent() {
  Resent& resent = *resent_;
  Resent::Record& oldest = resent.records[resent.head];
  if ((oldest.stamp & Resent::kLive) != 0) forgetKey(oldest);
  resent.head = (resent.head + 1) & kResentMask;
  --resent.size;
}

__attribute__((noinline)) void RexferController::forgetAllResent() {
  Resent& resent = *resent_;
  for (; resent.size > 0; resent.head = (resent.head + 1) & kResentMask, --resent.size) {
    Resent::Record& oldest = resent.records[resent.head];
    if ((oldest.stamp & Resent::kLive) != 0) forgetKey(oldest);
  }
}

inline void RexferController::pruneResent(int64_t now) {
  Resent& resent = *resent_;
  // Once the newest record is older than the lifetime, every one is (and
  // the 30-bit times may no longer compare): none is fresh.
  if (now - resent.newest_time >= kResentLifetimeMs) {
    forgetAllResent();
    return;
  }
  const uint32_t now_stamp = Resent::stampOf(now);
  Resent::Record* const records = resent.records;
  size_t head = resent.head;
  size_t left = resent.size;
  for (; left > 0; head = (head + 1) & kResentMask, --left) {
    Resent::Record& oldest = records[head];
    const uint32_t stamp = oldest.stamp;
    if ((stamp & Resent::kLive) == 0) continue;
    // The window first: in a run of requests it is the one that ends a
    // key (the three are independent).
    if (!behindWindow(streamOf(oldest.key), sequenceOf(oldest.key)) &&
        resent.index.size() < kResentLimit && Resent::fresh(stamp, now_stamp)) {
      break;
    }
    forgetKey(oldest);
  }
  resent.head = head;
  resent.size = left;
}

// Out of line: admitResend's usual path then needs no saved registers.
__attribute__((noinline)) bool RexferController::admitBehind(uint32_t kind, uint32_t key,
                                                             uint32_t size) {
  request_counts_[streamOf(key)].countBehind(sequenceOf(key));
  return admitCounted(kind, key, size);
}

bool RexferController::queueResend(uint32_t kind, uint32_t key, uint32_t size) {
  const int64_t now = static_cast<int64_t>(tick_());
  pruneResent(now);
  Resent& resent = *resent_;
  // The next place in the ring; a full ring gives its oldest record's,
  // which goes once the entry is queued.
  const size_t at = (resent.head + resent.size) & kResentMask;
  // The key goes into the index at once (taken back if the pacer refuses):
  // one probe finds or adds it.
  const uint32_t found = resent.index.insertOrFind(key, static_cast<uint32_t>(at));
  if (found != RexferKeyIndex::kNotFound) {
    Resent::Record& record = resent.records[found];
    // A key past the window or its lifetime (not yet swept) is free again.
    if (Resent::fresh(record.stamp, Resent::stampOf(now)) &&
        !behindWindow(streamOf(key), sequenceOf(key))) {
      return false;
    }
    retireRecord(record);
    resent.index.insert(key, static_cast<uint32_t>(at));
  }
  if (pacer_->enqueueRecorded(kind, key, now, size, static_cast<uint32_t>(at)) !=
      RexferPacer::kQueued) {
    resent.index.erase(key);
    return false;
  }
  queued_bytes_ += size;
  // A current oldest record holds another key: this one was not indexed.
  if (resent.size == Resent::kRing) popResent();
  resent.records[at] = Resent::Record{key, Resent::stampOf(now) | Resent::kFlags};
  resent.newest_time = now;
  ++resent.size;
  return true;
}

inline void RexferController::onPacerSend(uint32_t key, uint32_t bytes, bool paced) {
  queued_bytes_ = bytes > queued_bytes_ ? 0 : queued_bytes_ - bytes;
  if (sender_ != nullptr) sender_->sendQueuedRexfer(key, paced);
}

void RexferController::clearQueue() {
  if (pacer_) {
    pacer_ = std::make_unique<RexferPacer>(this, tick_);
  }
  queued_bytes_ = 0;
  if (resent_) resent_->clear();
}

void RexferController::updateMaxVideoPayload() {
  if (pacer_) pacer_->drain();
  const int64_t now = static_cast<int64_t>(tick_());
  if (now - last_probe_check_time_ > kProbeIntervalMs) {
    last_probe_check_time_ = now;
    if (context_ != nullptr && context_->getMediaControl() != nullptr) {
      IVideoResendCache* stats = probeStats();
      if (stats == nullptr) return;
      // The probe needs the statistics of the packets sent while active.
      stats->setTracking(active_);
      probePayload(now);
    }
  }
  logRates(now);
}

void RexferController::probePayload(int64_t now) {
  IVideoResendCache* stats = probeStats();
  PayloadProbeResult probe;
  if (stats == nullptr || !stats->compute(probe)) return;
  const uint64_t first_video = sender_ != nullptr ? sender_->getFirstVideoSendTime() : 0;
  // Before the first video packet there is no time of video to judge.
  if (first_video == 0) return;
  const int64_t elapsed = now - static_cast<int64_t>(first_video);
  const int64_t size = probe.maxSize;
  if (size <= kProbeFloor || size >= max_video_payload_) return;
  const bool early = earlyProbe(elapsed, probe.lostLarge, probe.lossSmall, probe.coverageSmall);
  const bool late =
      lateProbe(elapsed, probe.lostLarge, probe.lossSmall, probe.coverageSmall, early);
  if (!early && !late) return;
  VideoRexferSender::setIntParameter(context_, "che.video.maxVideoPayload",
                                     static_cast<int32_t>(size));
  max_video_payload_ = static_cast<int32_t>(size);
  commons::log(
      commons::kLogInfo,
      "[MTU] max video payload set to %d, time used %llu ms, lostLargePacket %u, lossSmall "
      "%f, coverage_small %f.",
      max_video_payload_, static_cast<unsigned long long>(elapsed), probe.lostLarge,
      static_cast<double>(probe.lossSmall), static_cast<double>(probe.coverageSmall));
  context_->maxVideoPayloadSignal().emit(max_video_payload_);
}

void RexferController::logRates(int64_t now) {
  if (sender_ == nullptr) return;
  if (last_rate_log_time_ == 0) {
    last_rate_log_time_ = now;
    last_rexfer_bytes_ = sender_->getRexferBytesSent();
    last_audio_resend_bytes_ = sender_->getAudioResendBytes();
    return;
  }
  const int64_t elapsed = now - last_rate_log_time_;
  if (elapsed <= kRateLogIntervalMs) return;
  last_rate_log_time_ = now;
  const uint64_t rexfer = sender_->getRexferBytesSent();
  const uint64_t audio = sender_->getAudioResendBytes();
  const int32_t video_kbps = static_cast<int32_t>((rexfer - last_rexfer_bytes_) * 8 / elapsed);
  const int32_t audio_kbps = static_cast<int32_t>((audio - last_audio_resend_bytes_) * 8 / elapsed);
  last_rexfer_bytes_ = rexfer;
  last_audio_resend_bytes_ = audio;
  commons::log(commons::kLogDebug,
               "[ch%d] RexferController video rexf_kbps = %d, audio rexf_kbps = %d.\n",
               sender_->rexferLinkIndex(), video_kbps, audio_kbps);
}

}  // namespace rtc
}  // namespace qovix
