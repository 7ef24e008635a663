#include "sek_sdk_private/src/call_engine/relay_receive/video_stream_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

// Steps of 16-bit sequence numbers.
uint16_t distance(uint16_t from, uint16_t to) { return static_cast<uint16_t>(to - from); }

constexpr int kMaxRetryLimit = 30;  // the flag byte counts up to 31 NACKs
constexpr int64_t kStaleMs = 2000;
constexpr uint32_t kMaxOutOfWindow = 63;
constexpr int64_t kIntraMemoryS = 10;

int64_t truncToMs(float value) {
  if (!(value > -9.2e18f)) return INT64_MIN;
  if (value >= 9.2e18f) return INT64_MAX;
  return static_cast<int64_t>(value);
}

}  // namespace

VideoTrackRecord VideoTrackRecord::from(const MediaVideoPacket& packet) {
  VideoTrackRecord record;
  record.seq = static_cast<uint16_t>(packet.seq);
  record.aux = static_cast<uint16_t>(packet.aux);
  record.frameStamp = packet.frameStamp;
  record.count = static_cast<uint8_t>(packet.framePackets);
  record.index = static_cast<uint8_t>(packet.frameIndex);
  record.kindShifted = static_cast<uint8_t>(packet.frameKind << 4);
  record.frameMode = packet.frameMode;
  record.streamCode = packet.streamCode;
  record.tag = packet.tag;
  record.flags = packet.flags;
  // A packet outside its own frame (index not below the count, or a count
  // that wrapped to 0) is taken as a frame of its own, so that its entry
  // always lies inside the frame placed for it.
  if (packet.framePackets == 0 || record.index >= record.count) {
    record.frameStamp = packet.framePackets == 0 ? -1 : record.frameStamp;
    record.count = 1;
    record.index = 0;
    record.single = true;
  }
  return record;
}

VideoStreamCache::VideoStreamCache(VideoStreamCacheSink* sink, uint8_t stream_no, uint32_t uid,
                                   int64_t max_age_ms, int key_frame_retry_limit,
                                   int32_t configured_playout_delay_ms, commons::BaseWorker* worker,
                                   commons::TickSource tick)
    : sink_(sink),
      stream_no_(stream_no),
      uid_(uid),
      max_age_ms_(max_age_ms),
      key_frame_retry_limit_(std::clamp(key_frame_retry_limit, 0, kMaxRetryLimit)),
      retry_limit_(key_frame_retry_limit_),
      tick_(commons::tickSourceOr(std::move(tick))),
      configured_delay_(std::min(configured_playout_delay_ms, kMaxPlayoutDelayMs)),
      ramp_value_(configured_delay_ < 0 ? configured_delay_ : 0) {
  if (worker != nullptr) {
    nack_timer_ = worker->createTimer([this] { onNackTimer(static_cast<int64_t>(tick_())); },
                                      kNackIntervalMs, true);
    ramp_timer_ = worker->createTimer([this] { onRampTimer(); }, kRampIntervalMs, true);
  }
}

VideoStreamCache::~VideoStreamCache() = default;

bool VideoStreamCache::inWindow(uint16_t seq) const {
  return base_seq_ >= 0 && distance(static_cast<uint16_t>(base_seq_), seq) < window_.size();
}

VideoStreamCache::Entry* VideoStreamCache::entryOf(uint16_t seq) {
  if (!inWindow(seq)) return nullptr;
  return &window_[distance(static_cast<uint16_t>(base_seq_), seq)];
}

bool VideoStreamCache::onVideoPacket(const MediaVideoPacket& packet) {
  const int64_t now = static_cast<int64_t>(tick_());
  const VideoTrackRecord record = VideoTrackRecord::from(packet);
  const bool retransmitted = (packet.localFlags & MediaVideoPacket::kLocalRetransmission) != 0;
  if (!retransmitted) {
    retry_limit_ = packet.isTrackedKeyFrame() ? key_frame_retry_limit_ : kDefaultRetryLimit;
  }
  if (packet.streamNo != stream_no_) {
    commons::log(commons::kLogDebug, "[videostream] expected stream: %d, received: %d, pkt: %d",
                 stream_no_, packet.streamNo, static_cast<int>(packet.seq));
    return true;
  }
  return !insert(now, retransmitted, packet.stampMs, record);
}

bool VideoStreamCache::insert(int64_t now, bool retransmitted, uint32_t stamp_ms,
                              const VideoTrackRecord& record) {
  last_insert_ms_ = now;
  if (retransmitted) {
    last_retransmit_ms_ = now;
    nacks_since_retransmit_ = 0;
  }
  if (!place(now, retransmitted, stamp_ms, record)) {
    // Up to 64 rejections within the stale time keep the window; the next
    // one, or any later than that, starts over.
    const bool recent = last_accepted_ms_ != kUnset && now - last_accepted_ms_ <= kStaleMs;
    const uint32_t before = out_of_window_++;
    if (recent && before <= kMaxOutOfWindow) return false;
    reset();
    return false;
  }
  const uint16_t seq = record.seq;
  if (last_scanned_ < 0 || (distance(static_cast<uint16_t>(last_scanned_), seq) >= 2 &&
                            distance(static_cast<uint16_t>(last_scanned_), seq) < 0x8000)) {
    scheduleNacks(now, seq, record.keyFrame(), record.frameStart(), record.frameEnd());
  }
  last_accepted_ms_ = now;
  out_of_window_ = 0;
  ++accepted_this_second_;
  if (last_scanned_ < 0 ||
      static_cast<uint16_t>(seq - static_cast<uint16_t>(last_scanned_) - 1) <= 32765) {
    last_scanned_ = seq;
  }
  if (record.keyFrame() && record.count == 2 && !record.single) {
    auto it = key_frames_.find(record.frameStamp);
    if (it != key_frames_.end() && it->second.complete) settle(record.frameStamp);
  }
  return true;
}

bool VideoStreamCache::place(int64_t now, bool retransmitted, uint32_t stamp_ms,
                             const VideoTrackRecord& record) {
  if (retransmitted) {
    const int32_t sample = static_cast<int32_t>(static_cast<uint32_t>(now) - stamp_ms);
    if (sample <= 9999) {
      delay_ = static_cast<int32_t>(0.8 * delay_ + 0.2 * sample);
      deviation_ =
          static_cast<int32_t>(0.8 * deviation_ + 0.2 * std::abs(int64_t{delay_} - sample));
    }
  }
  if ((record.kindShifted >> 4) == 0) noteIntraFrame(now, record);
  if (window_.empty()) return startWindow(now, record);
  const uint16_t offset = distance(static_cast<uint16_t>(base_seq_), record.seq);
  if (offset > 32766 || offset >= window_.size()) return extendWindow(now, record);
  return markInWindow(record);
}

bool VideoStreamCache::startWindow(int64_t now, const VideoTrackRecord& record) {
  const uint16_t first = record.frameStart();
  const uint16_t count = distance(first, record.frameEnd());
  for (uint16_t i = 0; i < count; ++i) {
    Entry entry;
    entry.createdMs = now;
    entry.frameStamp = record.frameStamp;
    window_.push_back(entry);
  }
  base_seq_ = first;
  Entry* entry = entryOf(record.seq);
  entry->flags |= 0x02;
  entry->record = record;
  return true;
}

bool VideoStreamCache::extendWindow(int64_t now, const VideoTrackRecord& record) {
  const uint16_t end = static_cast<uint16_t>(base_seq_ + window_.size());
  const uint16_t to_start = distance(end, record.frameStart());
  const uint16_t to_end = distance(end, record.frameEnd());
  if (to_start > 255 || to_end > 255 || to_end < to_start) return false;
  if (window_.size() + to_end > kMaxWindow) return false;
  for (uint16_t i = 0; i < to_end; ++i) {
    Entry entry;
    entry.createdMs = now;
    entry.frameStamp = i < to_start ? -1 : record.frameStamp;
    window_.push_back(entry);
  }
  Entry* entry = entryOf(record.seq);
  entry->flags |= 0x02;
  entry->record = record;
  trackKeyFrame(record, true);
  return true;
}

bool VideoStreamCache::markInWindow(const VideoTrackRecord& record) {
  Entry* entry = entryOf(record.seq);
  if (entry->received()) return false;
  entry->flags |= 0x02;
  entry->record = record;
  cancelNack(*entry);
  if (entry->frameStamp == -1) {
    entry->frameStamp = record.frameStamp;
    const uint16_t base = static_cast<uint16_t>(base_seq_);
    const uint16_t first = distance(base, record.frameStart());
    const uint16_t end = distance(base, record.frameEnd());
    if (first > 32766 || first >= window_.size() || end > window_.size() || end == 0 ||
        end > 32766) {
      return false;
    }
    for (uint16_t i = first; i < end; ++i) window_[i].frameStamp = record.frameStamp;
    trackKeyFrame(record, true);
  } else if (record.keyFrame()) {
    trackKeyFrame(record, false);
  }
  return true;
}

void VideoStreamCache::scheduleNacks(int64_t now, uint16_t seq, bool key, uint16_t frame_start,
                                     uint16_t frame_end) {
  if (last_scanned_ < 0) last_scanned_ = static_cast<uint16_t>(base_seq_ - 1);
  const uint16_t start = static_cast<uint16_t>(last_scanned_ + 1);
  const uint16_t frame_length = distance(frame_start, frame_end);
  for (uint16_t i = start; i != seq; ++i) {
    Entry* entry = entryOf(i);
    if (entry == nullptr || entry->received() || entry->scheduled) continue;
    const bool in_frame = key && distance(frame_start, i) < frame_length;
    // A multimap puts a new node after the nodes of equal due time.
    entry->node = schedule_.emplace(in_frame ? now + 30 : now, i);
    entry->scheduled = true;
  }
}

void VideoStreamCache::trackKeyFrame(const VideoTrackRecord& record, bool first_sight) {
  if (!record.keyFrame()) return;
  if (key_frames_.size() > kMaxKeyFrames) key_frames_.clear();
  auto it = key_frames_.find(record.frameStamp);
  if (it != key_frames_.end()) {
    KeyFrameProgress& progress = it->second;
    ++progress.received;
    if (progress.received >= progress.needed) progress.complete = true;
    if (progress.complete) settle(record.frameStamp);
    return;
  }
  if (!first_sight) return;
  KeyFrameProgress progress;
  progress.first = record.frameStart();
  progress.end = record.frameEnd();
  progress.needed = static_cast<uint8_t>(record.count - ((record.flags >> 8) & 0xFF));
  progress.complete = progress.needed <= 1;
  key_frames_.emplace(record.frameStamp, progress);
}

void VideoStreamCache::settle(int64_t frame_stamp) {
  auto it = key_frames_.find(frame_stamp);
  if (it == key_frames_.end()) return;
  const KeyFrameProgress progress = it->second;
  key_frames_.erase(it);
  for (uint16_t i = progress.first; i != progress.end; ++i) {
    Entry* entry = entryOf(i);
    if (entry != nullptr) cancelNack(*entry);
  }
  if (last_scanned_ < 0 ||
      static_cast<int16_t>(progress.end - static_cast<uint16_t>(last_scanned_)) > 1) {
    last_scanned_ = static_cast<uint16_t>(progress.end - 1);
  }
}

void VideoStreamCache::noteIntraFrame(int64_t now, const VideoTrackRecord& record) {
  const int64_t s = now / 1000;
  if (intra_noted_s_ != 0 && s - intra_noted_s_ > kIntraMemoryS) {
    intra_first_seq_ = 0;
    intra_stamp_ = 0;
    intra_noted_s_ = 0;
  } else if (intra_noted_s_ != 0 &&
             static_cast<int32_t>(static_cast<uint32_t>(record.frameStamp) - intra_stamp_) < 0) {
    return;
  }
  const uint16_t first = record.frameStart();
  const uint16_t count = distance(first, record.frameEnd());
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t seq = static_cast<uint16_t>(first + i);
    if (seq == record.seq) continue;
    Entry* entry = entryOf(seq);
    if (entry == nullptr || !entry->received()) return;
  }
  intra_first_seq_ = first;
  intra_stamp_ = static_cast<uint32_t>(record.frameStamp);
  intra_noted_s_ = s;
  commons::log(commons::kLogInfo,
               "last intra frame %u %u %u with %u packets starting seq %u stream 0x%x frome user "
               "%u %u has been cached at %u",
               record.seq, static_cast<uint32_t>(record.frameStamp), record.index, count, first,
               record.streamCode, uid_, static_cast<unsigned>(stream_no_),
               static_cast<unsigned>(s));
}

bool VideoStreamCache::getLastKeyFrame(VideoTrackRecord& record, uint32_t& count) {
  const int64_t now = static_cast<int64_t>(tick_());
  if (last_insert_ms_ == kUnset || now - last_insert_ms_ > kStaleMs || intra_noted_s_ == 0) {
    return false;
  }
  Entry* entry = entryOf(intra_first_seq_);
  if (entry == nullptr || !entry->received()) {
    commons::log(commons::kLogInfo, "last key frame %u %u cached at %u cannot be found",
                 intra_stamp_, intra_first_seq_, static_cast<unsigned>(intra_noted_s_));
    return false;
  }
  record = entry->record;
  count = distance(entry->record.frameStart(), entry->record.frameEnd());
  return true;
}

bool VideoStreamCache::findPacket(uint16_t seq, VideoTrackRecord& record) const {
  if (!inWindow(seq)) return false;
  const Entry& entry = window_[distance(static_cast<uint16_t>(base_seq_), seq)];
  if (!entry.received()) return false;
  record = entry.record;
  return true;
}

void VideoStreamCache::cancelNack(Entry& entry) {
  if (!entry.scheduled) return;
  schedule_.erase(entry.node);
  entry.scheduled = false;
}

size_t VideoStreamCache::collectNacks(int64_t now, std::vector<uint16_t>& out, size_t max) {
  houseKeeping(now);
  out.clear();
  bool single_retry = false;
  if ((last_retransmit_ms_ == kUnset || now - last_retransmit_ms_ > kStaleMs) &&
      nacks_since_retransmit_ > 50) {
    delay_ = 0;
    deviation_ = 0;
    single_retry = true;
  }
  const int32_t scale = std::max<int32_t>(50, delay_ + deviation_);
  std::vector<std::pair<int64_t, uint16_t>> again;
  while (!schedule_.empty() && out.size() < max && schedule_.begin()->first <= now) {
    const uint16_t seq = schedule_.begin()->second;
    schedule_.erase(schedule_.begin());
    Entry* entry = entryOf(seq);
    if (entry == nullptr) continue;
    entry->scheduled = false;
    const int sent = entry->nacks();
    entry->flags = static_cast<uint8_t>(entry->flags + 8);
    if ((!single_retry && sent >= retry_limit_) || (single_retry && sent >= 1)) continue;
    out.push_back(seq);
    ++nacks_since_retransmit_;
    const float factor = sent == 0 ? 1.2f : 1.44f;
    again.emplace_back(truncToMs(static_cast<float>(now) + factor * static_cast<float>(scale)),
                       seq);
  }
  for (const auto& [due, seq] : again) {
    Entry* entry = entryOf(seq);
    entry->node = schedule_.emplace(due, seq);
    entry->scheduled = true;
  }
  return out.size();
}

void VideoStreamCache::houseKeeping(int64_t now) {
  if (window_.empty()) return;
  const bool own_frame = window_.front().received() &&
                         (window_.front().record.flags & MediaVideoPacket::kFlagOwnFrame);
  auto too_old = [&](const Entry& entry) { return entry.createdMs + max_age_ms_ < now; };
  while (!window_.empty()) {
    const Entry& front = window_.front();
    const bool remove = own_frame ? too_old(front) : (too_old(front) || front.record.index != 0);
    if (!remove) break;
    if (front.scheduled) {
      schedule_.erase(front.node);
      key_frames_.erase(front.frameStamp);
    }
    window_.pop_front();
    base_seq_ = static_cast<uint16_t>(base_seq_ + 1);
  }
  if (window_.empty()) reset();
}

void VideoStreamCache::reset() {
  window_.clear();
  schedule_.clear();
  key_frames_.clear();
  base_seq_ = -1;
  last_scanned_ = -1;
  out_of_window_ = 0;
  accepted_this_second_ = 0;
  intra_first_seq_ = 0;
  intra_stamp_ = 0;
  intra_noted_s_ = 0;
  last_insert_ms_ = kUnset;
  last_accepted_ms_ = kUnset;
  last_retransmit_ms_ = kUnset;
}

void VideoStreamCache::onNackTimer(int64_t now) {
  std::vector<uint16_t> seqs;
  if (collectNacks(now, seqs, kMaxNacksPerTick) > 0 && sink_ != nullptr) {
    sink_->requestVideoRetransmission(uid_, now, seqs, stream_no_);
  }
}

void VideoStreamCache::onRampTimer() {
  if (accepted_this_second_ == 0) return;
  if (ramp_active_) {
    ramp_value_ = std::min(ramp_value_ + 100, configured_delay_);
    if (sink_ != nullptr) sink_->setMinimumPlayoutDelay(ramp_value_);
    if (ramp_value_ >= configured_delay_) ramp_active_ = false;
  }
  accepted_this_second_ = 0;
  out_of_window_ = 0;
}

}  // namespace rtc
}  // namespace qovix
