#include "sek_sdk_private/src/server_channel/kem_client/rexfer_controller.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_engine/media_send_objects.h"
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

}  // namespace

RexferPacer::RexferPacer(SendCallback send, commons::TickSource tick)
    : send_(std::move(send)), tick_(commons::tickSourceOr(std::move(tick))) {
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
  return at < 0 ? 0 : queues_[at].entries.size();
}

RexferPacer::EnqueueResult RexferPacer::enqueue(int type, uint32_t value, uint32_t key,
                                                int64_t time, uint32_t flags) {
  if (!enabled_) return kDisabled;
  if (time < 0) time = static_cast<int64_t>(tick_());
  Queue* queue = queueOf(type);
  if (queue == nullptr) return kUnknownType;
  if (queue->keys.count(key) != 0) return kAlreadyQueued;
  if (queue->entries.size() >= kQueueLimit) return kFull;
  if (type != 0 && time > newest_queued_time_) newest_queued_time_ = time;
  queue->entries.push_back(Entry{value, key, time, flags});
  queue->keys.insert(key);
  return kQueued;
}

int64_t RexferPacer::oldestAge() const {
  bool any = false;
  int64_t oldest = 0;
  for (const Queue& queue : queues_) {
    if (queue.entries.empty()) continue;
    if (!any || queue.entries.front().time < oldest) oldest = queue.entries.front().time;
    any = true;
  }
  return any ? static_cast<int64_t>(tick_()) - oldest : 0;
}

void RexferPacer::sendFront(Queue& queue, bool later_queue, int64_t now) {
  const Entry entry = queue.entries.front();
  queue.entries.pop_front();
  queue.keys.erase(entry.key);
  if (later_queue && entry.time > newest_sent_time_) newest_sent_time_ = entry.time;
  if (pacing_) {
    last_send_time_ = now;
    const int64_t floor = -static_cast<int64_t>(rate_kbps_) * 100 / 8;
    const int64_t left = static_cast<int64_t>(credit_) - entry.flags;
    credit_ = static_cast<int32_t>(std::max(left, floor));
    send_(entry, true);
  } else {
    send_(entry, false);
  }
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
  for (;;) {
    Queue& first = queues_[0];
    Queue& second = queues_[1];
    Queue& third = queues_[2];
    if (credit_ <= 0) {
      if (now - last_send_time_ <= kRefillWindowMs) return;
      if (!first.entries.empty()) {
        sendFront(first, false, now);
      } else if (!second.entries.empty()) {
        sendFront(second, true, now);
      } else {
        return;
      }
      // Without pacing the send time stays: the rest goes out as well.
      if (pacing_) return;
      continue;
    }
    if (!first.entries.empty()) {
      sendFront(first, false, now);
    } else if (!second.entries.empty()) {
      sendFront(second, true, now);
    } else if (!third.entries.empty()) {
      sendFront(third, true, now);
    } else {
      return;
    }
  }
}

RexferController::RexferController(IKemRexferSender* sender, CallContext* context,
                                   commons::TickSource tick, bool active)
    : sender_(sender),
      context_(context),
      tick_(commons::tickSourceOr(std::move(tick))),
      active_(active) {
  video_start_time_ = static_cast<int64_t>(tick_());
  if (active_) {
    pacer_ = std::make_unique<RexferPacer>(
        [this](const RexferPacer::Entry& entry, bool paced) { onPacerSend(entry, paced); }, tick_);
  }
  if (context_ != nullptr) {
    context_->localVideoEnabledSignal.connect(this, [this](bool on) {
      TargetBitrateRecord record;
      int32_t kbps = context_->getTargetBitrates(record) ? record.bitrateKbps() : -1;
      onVideoSendSwitch(on, kbps > 0 ? kbps : static_cast<int32_t>(kInitialVideoRate / 1000));
    });
  }
  if (IVideoResendCache* stats = probeStats()) stats->setTracking(active_);
}

RexferController::~RexferController() {
  if (context_ != nullptr) context_->localVideoEnabledSignal.disconnect(this);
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
  pacer_->setRateKbps(static_cast<int32_t>(
      static_cast<int32_t>(factor * video_rate_average_ / 1000) * pacer_->scale()));
}

void RexferController::countRequest(int type, uint16_t sequence) {
  RequestCounts& counts = request_counts_[type];
  int64_t at = sequence;
  if (!counts.counts.empty()) at = unwrapNear(counts.newest, sequence);
  if (counts.counts.empty() || at > counts.newest) counts.newest = at;
  auto found = counts.counts.find(at);
  if (found != counts.counts.end()) {
    ++found->second;
    return;
  }
  counts.counts.emplace(at, 1);
  while (counts.counts.size() > kRequestCountLimit) counts.counts.erase(counts.counts.begin());
}

uint32_t RexferController::requestCount(int type, uint16_t sequence) const {
  if (type != 0 && type != 1) return 0;
  const RequestCounts& counts = request_counts_[type];
  if (counts.counts.empty()) return 0;
  auto found = counts.counts.find(unwrapNear(counts.newest, sequence));
  return found == counts.counts.end() ? 0 : found->second;
}

size_t RexferController::requestCountSize(int type) const {
  return type == 0 || type == 1 ? request_counts_[type].counts.size() : 0;
}

uint16_t RexferController::oldestCounted(int type) const {
  if (requestCountSize(type) == 0) return 0;
  return static_cast<uint16_t>(request_counts_[type].counts.begin()->first);
}

bool RexferController::behindWindow(int type, uint16_t sequence) const {
  if ((type != 0 && type != 1) || request_counts_[type].counts.empty()) return false;
  const uint16_t newest = static_cast<uint16_t>(request_counts_[type].newest);
  const uint16_t behind = static_cast<uint16_t>(newest - sequence);
  return behind > kResentSequenceWindow && behind < 0x8000;
}

void RexferController::pruneResent(int64_t now) {
  while (!resent_order_.empty()) {
    const std::pair<uint32_t, int64_t> oldest = resent_order_.front();
    auto found = resent_.find(oldest.first);
    const bool current = found != resent_.end() && found->second == oldest.second;
    const bool expired = now - oldest.second >= kResentLifetimeMs ||
                         resent_.size() >= kResentLimit ||
                         behindWindow(streamOf(oldest.first), sequenceOf(oldest.first));
    if (current && !expired) break;
    if (current) resent_.erase(found);
    resent_order_.pop_front();
  }
}

bool RexferController::admitResend(uint32_t kind, uint32_t key, uint32_t size) {
  const int type = streamOf(key);
  if (kind == 0 && (type == 0 || type == 1)) countRequest(type, sequenceOf(key));
  if (!pacer_ || !pacer_->enabled()) return false;
  const int64_t now = static_cast<int64_t>(tick_());
  pruneResent(now);
  auto found = resent_.find(key);
  if (found != resent_.end()) {
    // A key past the window or its lifetime (not yet swept) is free again.
    if (now - found->second < kResentLifetimeMs && !behindWindow(type, sequenceOf(key)))
      return false;
    resent_.erase(found);
  }
  if (static_cast<double>(size) + queued_bytes_ >= video_rate_average_ * 4 * 0.125) return false;
  if (pacer_->enqueue(2, kind, key, now, size) != RexferPacer::kQueued) return false;
  queued_bytes_ += size;
  resent_[key] = now;
  resent_order_.emplace_back(key, now);
  return true;
}

void RexferController::onPacerSend(const RexferPacer::Entry& entry, bool paced) {
  queued_bytes_ = entry.flags > queued_bytes_ ? 0 : queued_bytes_ - entry.flags;
  if (sender_ != nullptr) sender_->sendQueuedRexfer(entry.key, paced);
}

void RexferController::clearQueue() {
  if (pacer_) {
    pacer_ = std::make_unique<RexferPacer>(
        [this](const RexferPacer::Entry& entry, bool paced) { onPacerSend(entry, paced); }, tick_);
  }
  queued_bytes_ = 0;
  resent_.clear();
  resent_order_.clear();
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
  context_->maxVideoPayloadSignal.emit(max_video_payload_);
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
