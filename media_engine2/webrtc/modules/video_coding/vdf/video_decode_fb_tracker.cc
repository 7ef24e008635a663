#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_tracker.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_parser.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

namespace {
constexpr uint32_t kMaxConfirmedLag = 46;
constexpr uint32_t kMaxSmoothedDelayMs = 700;
constexpr uint32_t kHealthyDelayMs = 601;
}  // namespace

VideoDecodeFbTracker::VideoDecodeFbTracker(const Clock* clock) : clock_(clock) {}

VideoDecodeFbTracker::~VideoDecodeFbTracker() = default;

int64_t VideoDecodeFbTracker::NowMs() const { return clock_->TimeInMilliseconds(); }

void VideoDecodeFbTracker::OnFrameSent(uint32_t frame_id) {
  if (frame_id < last_sent_id_) {
    receivers_.clear();
    std::memset(good_frames_, 0, sizeof(good_frames_));
    std::memset(send_times_ms_, 0, sizeof(send_times_ms_));
  }
  last_sent_id_ = frame_id;
  send_times_ms_[frame_id % kSendTimes] = static_cast<uint32_t>(NowMs());
}

int VideoDecodeFbTracker::OnBackChannelMessage(uint32_t receiver_key, uint16_t identifier,
                                               const uint8_t* data, size_t size) {
  if (identifier != kBackChannelId) return 0;
  VideoDecodeFb fb;
  if (!VideoDecodeFbParser::Parse(data, size, &fb)) return -1;
  auto found = receivers_.find(receiver_key);
  if (found == receivers_.end()) {
    if (receivers_.size() >= kMaxReceivers) return -1;
    found = receivers_.emplace(receiver_key, ReceiverState()).first;
  }
  ReceiverState& state = found->second;
  state.heard = true;
  state.last_feedback_ms = NowMs();

  const uint32_t first = fb.first_id;
  if (first > last_sent_id_) return -1;
  if (state.confirmed_id != 0 &&
      static_cast<int32_t>(state.confirmed_id - first) >= static_cast<int32_t>(kMaxConfirmedLag)) {
    state = ReceiverState();
    return -1;
  }
  if (first <= state.confirmed_id) return -1;

  auto& results = state.results;
  if (!results.empty()) {
    const uint32_t lo = results.begin()->first;
    const uint32_t hi = results.rbegin()->first;
    if (first <= hi) return -1;
    // Unsigned: F lies above hi and so above lo; a distance past 2^31 read as
    // signed would let the gap fill below add billions of ids.
    if (first - lo > kMaxResults) {
      state = ReceiverState();
      return -1;
    }
    for (uint32_t id = hi + 1; id < first; ++id) results.emplace(id, false);
  }

  // The history names the ids just before F; merge those the receiver's
  // state does not hold yet, from the newest down.
  if (first != 0 && fb.count != 0 && !fb.history.empty() && first - 1 > state.confirmed_id) {
    uint32_t zeros = 0;
    for (auto it = fb.history.rbegin(); it != fb.history.rend() && !*it; ++it) ++zeros;
    const uint32_t z = std::min({zeros, static_cast<uint32_t>(fb.history.size() - 1), first - 1});
    const uint32_t low = std::max(first - 1 - z, state.confirmed_id + 1);
    const bool too_wide =
        !results.empty() && low != results.begin()->first &&
        results.begin()->first - low + static_cast<uint32_t>(results.size()) > kMaxResults - 1;
    if (!too_wide) {
      for (uint32_t i = 0; i <= first - 1 - low; ++i) {
        results.emplace(first - 1 - i, fb.history[i]);
      }
    }
  }

  if (fb.count + results.size() > kMaxResults) return -1;
  bool have_good = false;
  uint32_t newest_good = 0;
  for (uint32_t j = 0; j < fb.count; ++j) {
    results.emplace(first + j, fb.flags[j]);
    if (fb.flags[j]) {
      have_good = true;
      newest_good = first + j;
    }
  }
  if (have_good && send_times_ms_[newest_good % kSendTimes] != 0) {
    state.good_frame_send_ms = send_times_ms_[newest_good % kSendTimes];
  }
  return 0;
}

std::vector<uint32_t> VideoDecodeFbTracker::GoodFrames() {
  const int64_t now_ms = NowMs();
  for (auto it = receivers_.begin(); it != receivers_.end();) {
    if (now_ms - it->second.last_feedback_ms > kReceiverTimeoutMs) {
      it = receivers_.erase(it);
    } else {
      ++it;
    }
  }
  if (receivers_.size() == 1) {
    ReceiverState& only = receivers_.begin()->second;
    only.healthy = true;
    only.smoothed_delay_ms = 0;
  } else {
    const uint32_t now32 = static_cast<uint32_t>(now_ms);
    for (auto& entry : receivers_) {
      ReceiverState& state = entry.second;
      const float delay = 0.9f * static_cast<float>(state.smoothed_delay_ms) +
                          0.1f * static_cast<float>(now32 - state.good_frame_send_ms);
      state.smoothed_delay_ms = std::min(kMaxSmoothedDelayMs, static_cast<uint32_t>(delay));
      state.healthy = state.smoothed_delay_ms < kHealthyDelayMs;
    }
  }
  const ReceiverState* base = nullptr;
  bool any_heard = false;
  uint32_t lo = 0;
  uint32_t hi = 0;
  bool bounded_by_empty = false;
  uint32_t empty_bound = 0;
  for (const auto& entry : receivers_) {
    const ReceiverState& state = entry.second;
    if (!state.healthy) continue;
    any_heard = any_heard || state.heard;
    if (state.results.empty()) {
      // A healthy receiver without open results holds nothing past its
      // confirmed id (it may have skipped the newest ids): settling past that
      // would name frames it never had.
      empty_bound =
          bounded_by_empty ? std::min(empty_bound, state.confirmed_id) : state.confirmed_id;
      bounded_by_empty = true;
      continue;
    }
    const uint32_t state_lo = state.results.begin()->first;
    const uint32_t state_hi = state.results.rbegin()->first;
    if (base == nullptr) {
      lo = state_lo;
      hi = state_hi;
    } else {
      lo = std::max(lo, state_lo);
      hi = std::min(hi, state_hi);
    }
    base = &state;
  }
  if (bounded_by_empty) hi = std::min(hi, empty_bound);
  if (!any_heard || base == nullptr || hi < lo) return {};

  // An id is good only when every healthy receiver holds it as good, so
  // walking one receiver's results covers every candidate.
  size_t count = 0;
  for (auto it = base->results.lower_bound(lo); it != base->results.end() && it->first <= hi;
       ++it) {
    bool good = it->second;
    for (const auto& entry : receivers_) {
      const ReceiverState& state = entry.second;
      if (!good) break;
      if (!state.healthy || state.results.empty()) continue;
      auto held = state.results.find(it->first);
      good = held != state.results.end() && held->second;
    }
    if (!good) continue;
    good_frames_[std::min(count, kGoodSlots - 1)] = it->first;
    ++count;
  }
  for (auto& entry : receivers_) {
    ReceiverState& state = entry.second;
    state.confirmed_id = hi;
    state.heard = false;
    state.results.erase(state.results.begin(), state.results.upper_bound(hi));
  }
  return std::vector<uint32_t>(good_frames_, good_frames_ + std::min(count, kGoodSlots));
}

ReferenceFeedback VideoDecodeFbTracker::BuildReferenceFeedback() {
  ReferenceFeedback feedback;
  for (uint32_t id : GoodFrames()) feedback.good_frame_ids.push_back(static_cast<int32_t>(id));
  feedback.many_receivers = ManyReceivers();
  feedback.reference_hint = ReferenceHint();
  return feedback;
}

bool VideoDecodeFbTracker::IsHealthyForTest(uint32_t receiver_key) const {
  auto found = receivers_.find(receiver_key);
  return found != receivers_.end() && found->second.healthy;
}

uint32_t VideoDecodeFbTracker::SmoothedDelayForTest(uint32_t receiver_key) const {
  auto found = receivers_.find(receiver_key);
  return found == receivers_.end() ? 0 : found->second.smoothed_delay_ms;
}

}  // namespace webrtc
