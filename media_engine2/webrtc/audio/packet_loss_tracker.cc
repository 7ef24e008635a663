#include "media_engine2/webrtc/audio/packet_loss_tracker.h"

namespace webrtc {
namespace {

constexpr uint16_t kHalfSpace = 0x8000;

void Add(size_t* counter, int sign) {
  if (sign > 0) {
    ++*counter;
  } else {
    --*counter;
  }
}

}  // namespace

PacketLossTracker::PacketLossTracker(int64_t max_window_ms, size_t min_acked_packets,
                                     size_t min_acked_pairs)
    : max_window_ms_(max_window_ms),
      min_acked_packets_(min_acked_packets),
      min_acked_pairs_(min_acked_pairs) {}

void PacketLossTracker::Reset() {
  window_.clear();
  reference_ = window_.end();
  acked_packets_ = 0;
  received_ = 0;
  lost_ = 0;
  acked_pairs_ = 0;
  recoverable_losses_ = 0;
}

void PacketLossTracker::OnPacketAdded(uint16_t sequence_number, int64_t send_time_ms) {
  // A number seen again, or one behind the newest, means the sender's
  // numbering restarted: what was counted no longer describes it.
  if (window_.count(sequence_number) != 0 ||
      (!window_.empty() && static_cast<uint16_t>(newest_ - sequence_number) <= kHalfSpace)) {
    Reset();
  }
  // Keep the window within half the number space so that its order is clear.
  while (!window_.empty() &&
         static_cast<uint16_t>(sequence_number - reference_->first) >= kHalfSpace) {
    RemoveOldest();
  }
  const auto inserted = window_.emplace(sequence_number, Entry{send_time_ms, Status::kUnacked});
  if (window_.size() == 1) reference_ = inserted.first;
  newest_ = sequence_number;
}

void PacketLossTracker::OnPacketFeedbackVector(const std::vector<PacketFeedback>& feedbacks) {
  for (const PacketFeedback& feedback : feedbacks) {
    const auto it = window_.find(feedback.sequence_number);
    if (it == window_.end()) continue;
    UpdateStatus(it, feedback.arrival_time_ms == PacketFeedback::kNotReceived ? Status::kLost
                                                                              : Status::kReceived);
  }
}

void PacketLossTracker::UpdateStatus(Window::iterator it, Status status) {
  if (it->second.status != Status::kUnacked) {
    // A packet reported lost may still arrive late; nothing else changes
    // an acked packet.
    if (!(it->second.status == Status::kLost && status == Status::kReceived)) return;
    Count(it, -1);
  }
  it->second.status = status;
  Count(it, +1);
  const int64_t send_time_ms = it->second.send_time_ms;
  while (!window_.empty() && send_time_ms - reference_->second.send_time_ms > max_window_ms_) {
    RemoveOldest();
  }
}

void PacketLossTracker::RemoveOldest() {
  Count(reference_, -1);
  Window::const_iterator next = Next(reference_);
  const uint16_t next_sequence_number = next != window_.end() ? next->first : 0;
  window_.erase(reference_);
  reference_ = next != window_.cend() ? window_.find(next_sequence_number) : window_.end();
}

void PacketLossTracker::Count(Window::const_iterator it, int sign) {
  const Status status = it->second.status;
  if (status == Status::kUnacked) return;
  Add(&acked_packets_, sign);
  Add(status == Status::kReceived ? &received_ : &lost_, sign);
  const Window::const_iterator previous = Previous(it);
  if (previous != window_.end()) CountPair(previous->second, it->second, sign);
  const Window::const_iterator next = Next(it);
  if (next != window_.end()) CountPair(it->second, next->second, sign);
}

void PacketLossTracker::CountPair(const Entry& first, const Entry& second, int sign) {
  if (first.status == Status::kUnacked || second.status == Status::kUnacked) return;
  Add(&acked_pairs_, sign);
  if (first.status == Status::kLost && second.status == Status::kReceived) {
    Add(&recoverable_losses_, sign);
  }
}

PacketLossTracker::Window::const_iterator PacketLossTracker::Next(Window::const_iterator it) const {
  ++it;
  if (it == window_.end()) it = window_.begin();
  return it == Window::const_iterator(reference_) ? window_.end() : it;
}

PacketLossTracker::Window::const_iterator PacketLossTracker::Previous(
    Window::const_iterator it) const {
  if (it == Window::const_iterator(reference_)) return window_.end();
  if (it == window_.begin()) it = window_.end();
  return --it;
}

absl::optional<float> PacketLossTracker::GetPacketLossRate() const {
  const size_t acked = received_ + lost_;
  if (acked < min_acked_packets_ || acked == 0) return absl::nullopt;
  return static_cast<float>(lost_) / static_cast<float>(acked);
}

absl::optional<float> PacketLossTracker::GetRecoverablePacketLossRate() const {
  if (acked_pairs_ < min_acked_pairs_ || acked_pairs_ == 0) return absl::nullopt;
  return static_cast<float>(recoverable_losses_) / static_cast<float>(acked_pairs_);
}

}  // namespace webrtc
