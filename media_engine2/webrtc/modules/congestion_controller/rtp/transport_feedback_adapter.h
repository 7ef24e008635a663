#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_H_

// Remembers every packet handed to the network with a transport-wide
// sequence number, records when it left the socket, counts the bytes in
// flight on the current network route, and turns each transport feedback
// into PacketFeedback records with send and arrival times on the local
// clock:
//
//   adapter.AddPacket(ssrc, seq, size, pacing_info);   // pacer thread
//   adapter.OnSentPacket(seq, send_time_ms);           // network thread
//   adapter.OnTransportFeedback(feedback);             // RTCP receive path
//   std::vector<PacketFeedback> v = adapter.GetTransportFeedbackVector();
//
// Thread: the pacer thread, the network thread and the RTCP receive path (as
// above); every operation takes the adapter lock; observers are called under
// their own lock, never under the adapter lock.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/congestion_controller/rtp/send_time_history.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/packet_feedback.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;

namespace rtcp {
class TransportFeedback;
class TransportFeedbackView;
}  // namespace rtcp

class TransportFeedbackAdapter {
 public:
  static constexpr int64_t kSendTimeHistoryWindowMs = 60000;

  explicit TransportFeedbackAdapter(const Clock* clock);
  ~TransportFeedbackAdapter();
  TransportFeedbackAdapter(const TransportFeedbackAdapter&) = delete;
  TransportFeedbackAdapter& operator=(const TransportFeedbackAdapter&) = delete;

  void RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer);
  // Removing an observer that is not registered changes nothing.
  void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer);

  void AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                 const PacedPacketInfo& pacing_info);
  void OnSentPacket(uint16_t sequence_number, int64_t send_time_ms);
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback);
  // The same records from a feedback read in place.
  void OnTransportFeedbackView(const rtcp::TransportFeedbackView& feedback);
  // The records of the last feedback.
  std::vector<PacketFeedback> GetTransportFeedbackVector() const;
  absl::optional<PacketFeedback> GetPacket(uint16_t sequence_number) const;
  void SetNetworkIds(uint16_t local_id, uint16_t remote_id);
  // Bytes in flight on the current route.
  size_t GetOutstandingData() const;

 private:
  // For TransportFeedback and TransportFeedbackView alike.
  template <typename Feedback>
  std::vector<PacketFeedback> GetPacketFeedbackVector(const Feedback& feedback);
  void Publish(const std::vector<PacketFeedback>& feedback_vector);

  mutable rtc::Mutex lock_;
  SendTimeHistory send_time_history_;
  const Clock* const clock_;
  int64_t current_offset_ms_ = -1;
  int64_t last_timestamp_us_ = -1;
  bool has_last_timestamp_ = false;
  uint16_t local_net_id_ = 0;
  uint16_t remote_net_id_ = 0;
  std::vector<PacketFeedback> last_packet_feedback_vector_;

  rtc::Mutex observers_lock_;
  std::vector<PacketFeedbackObserver*> observers_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_H_
