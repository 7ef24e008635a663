#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_PACKET_LOSS_TRACKER_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_PACKET_LOSS_TRACKER_H_

// The uplink loss of one send stream as transport-wide feedback tells it:
// a window of the stream's recent transport sequence numbers, each unacked,
// received or lost, from which two rates are read:
// - the packet loss rate, lost / acked packets;
// - the recoverable loss rate, the share of acked consecutive pairs whose
//   first packet was lost and second received (what one packet of in-band
//   redundancy would have saved).
// Each rate is present only once enough packets (pairs) were acked.
//
// Not thread-safe: the send stream serialises the pacer's additions and the
// network side's feedback under one lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/packet_feedback.h"

namespace webrtc {

class PacketLossTracker {
 public:
  // Entries older than `max_window_ms` (by send time) than a newly acked one
  // leave the window.
  PacketLossTracker(int64_t max_window_ms, size_t min_acked_packets, size_t min_acked_pairs);

  void OnPacketAdded(uint16_t sequence_number, int64_t send_time_ms);
  // Feedback for numbers outside the window is ignored.
  void OnPacketFeedbackVector(const std::vector<PacketFeedback>& feedbacks);

  absl::optional<float> GetPacketLossRate() const;
  absl::optional<float> GetRecoverablePacketLossRate() const;

  size_t window_size() const { return window_.size(); }
  size_t acked_packets() const { return acked_packets_; }

 private:
  enum class Status { kUnacked = 0, kReceived = 1, kLost = 2 };
  struct Entry {
    int64_t send_time_ms = 0;
    Status status = Status::kUnacked;
  };
  using Window = std::map<uint16_t, Entry>;

  void Reset();
  void UpdateStatus(Window::iterator it, Status status);
  void RemoveOldest();
  // Adds (`sign` +1) or takes back (-1) what `it` counts for.
  void Count(Window::const_iterator it, int sign);
  void CountPair(const Entry& first, const Entry& second, int sign);
  // Neighbours in window order (circular from the reference), end() at the
  // window's ends.
  Window::const_iterator Next(Window::const_iterator it) const;
  Window::const_iterator Previous(Window::const_iterator it) const;

  const int64_t max_window_ms_;
  const size_t min_acked_packets_;
  const size_t min_acked_pairs_;
  Window window_;
  Window::iterator reference_ = window_.end();  // the oldest entry
  uint16_t newest_ = 0;
  size_t acked_packets_ = 0;
  size_t received_ = 0;
  size_t lost_ = 0;
  size_t acked_pairs_ = 0;
  size_t recoverable_losses_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_PACKET_LOSS_TRACKER_H_
