#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;

// Keeps the packets a sender produced, by RTP sequence number, so that the
// pacer can send them later, NACKed ones can be resent and stored ones can
// stand in for padding. Packets stay at least max(1000 ms, 3 x RTT) after
// they were sent, the configured number of them at least, 9600 at most.
//
// Thread: the encoder thread (storing), the pacer thread (fetching), the RTCP
// receive path (NACK) and the module's process thread (RTT). Every operation
// takes the history's lock for its whole duration; packets handed out are
// copies or the caller's own.
class RtpPacketHistory {
 public:
  enum class StorageMode {
    kDisabled = 0,      // nothing is stored
    kStore = 1,         // keep at least the configured number of packets
    kStoreAndCull = 2,  // as kStore, and drop packets that have timed out
  };
  enum StorageType {
    kDontRetransmit = 0,  // stored only until the pacer sends it
    kAllowRetransmission = 1,
  };

  // A snapshot of a stored packet.
  struct PacketState {
    uint16_t rtp_sequence_number = 0;
    absl::optional<int64_t> send_time_ms;
    int64_t capture_time_ms = 0;
    uint32_t ssrc = 0;
    size_t packet_size = 0;
    size_t times_retransmitted = 0;
  };

  static constexpr size_t kMaxCapacity = 9600;
  static constexpr int64_t kMinKeepTimeMs = 1000;
  static constexpr int kKeepTimeRttFactor = 3;
  static constexpr int kCullingDelayFactor = 3;
  static constexpr size_t kMinBestFitRequestBytes = 50;

  // `clock` is not owned and outlives the history. Starts disabled.
  explicit RtpPacketHistory(Clock* clock);
  ~RtpPacketHistory();
  RtpPacketHistory(const RtpPacketHistory&) = delete;
  RtpPacketHistory& operator=(const RtpPacketHistory&) = delete;

  // Empties the history, then takes the mode and min(number, 9600).
  void SetStorePacketsStatus(StorageMode mode, size_t number_to_store);
  StorageMode GetStorageMode() const;
  void SetRtt(int64_t rtt_ms);

  // Dropped in disabled mode. Replaces a packet stored under the same
  // sequence number; a capture time of 0 or less becomes now. No send time:
  // the packet waits in the pacer.
  void PutRtpPacket(std::unique_ptr<RtpPacketToSend> packet, StorageType type,
                    absl::optional<int64_t> send_time_ms);

  // Marks the packet sent now (a resend when it was sent before) and answers
  // a copy, or the packet itself when it was stored kDontRetransmit (it then
  // leaves the history). Null when not stored or, with `verify_rtt`, when it
  // was resent less than one RTT ago.
  std::unique_ptr<RtpPacketToSend> GetPacketAndSetSendTime(uint16_t sequence_number,
                                                           bool verify_rtt);
  // The same lookup without changing anything.
  absl::optional<PacketState> GetPacketState(uint16_t sequence_number, bool verify_rtt) const;
  // A copy of the packet whose size is closest to `packet_size` (the first
  // in sequence-number order on a tie); null below 50 bytes or when empty.
  std::unique_ptr<RtpPacketToSend> GetBestFittingPacket(size_t packet_size) const;

 private:
  struct StoredPacket {
    absl::optional<int64_t> send_time_ms;
    StorageType storage_type = kAllowRetransmission;
    size_t times_retransmitted = 0;
    std::unique_ptr<RtpPacketToSend> packet;
  };
  using StoredPackets = std::map<uint16_t, StoredPacket>;

  void Reset();
  void Cull(int64_t now_ms);
  std::unique_ptr<RtpPacketToSend> RemovePacket(StoredPackets::iterator entry);
  bool VerifyRtt(const StoredPacket& stored, int64_t now_ms) const;
  static PacketState ToPacketState(uint16_t sequence_number, const StoredPacket& stored);

  Clock* const clock_;
  mutable rtc::Mutex lock_;
  size_t number_to_store_ = 0;
  // Written under lock_; GetStorageMode reads it without, as every NACK asks.
  std::atomic<StorageMode> mode_{StorageMode::kDisabled};
  int64_t rtt_ms_ = -1;
  StoredPackets packets_;
  // Where culling starts: the oldest packet in send order. Follows the
  // numbers across the 65535 -> 0 wrap.
  absl::optional<uint16_t> oldest_sequence_number_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
