#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_MESSAGE_STREAMS_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_MESSAGE_STREAMS_H_

// The message streams: every message one frame, delivered as it arrives
// (duplicates and stale ones filtered), a lost frame resent a bounded number
// of times while it is still cached. Video streams track each video frame
// as a whole, so that packets the receiver no longer needs, or that belong
// to a frame it can already rebuild, are not resent.
// Thread: the session's thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qovix_universal_transport/zorvat/core/stream/transport_stream.h"

namespace qovix {
namespace zorvat {

class UnreliableStream : public TransportStream {
 public:
  static constexpr uint16_t kDefaultRetransmissions = 5;
  UnreliableStream(uint16_t id, StreamOwner* owner, std::unique_ptr<StreamFramer> framer,
                   uint16_t kind, std::vector<uint8_t> meta, const TransportServices* clock,
                   int32_t writer_type);

 protected:
  void ConfigureWriter() override;
  void SetLocalMaxRetransmissions(uint16_t count) override;

 private:
  uint16_t max_retransmissions_ = kDefaultRetransmissions;
};

class NoRetransmitStream : public TransportStream {
 public:
  NoRetransmitStream(uint16_t id, StreamOwner* owner, std::unique_ptr<StreamFramer> framer,
                     uint16_t kind, std::vector<uint8_t> meta, const TransportServices* clock,
                     int32_t writer_type);

 protected:
  void ConfigureWriter() override;
};

class VideoStream : public TransportStream {
 public:
  VideoStream(uint16_t id, StreamOwner* owner, std::unique_ptr<StreamFramer> framer, uint16_t kind,
              std::vector<uint8_t> meta, const TransportServices* clock, int32_t writer_type,
              uint16_t max_retransmissions);

  bool retransmit_all() const { return retransmit_all_; }
  size_t frame_records() const { return frames_.size(); }
  size_t deferred_count() const { return deferred_.size(); }

 protected:
  struct FrameRecord {
    uint32_t frame_key = 0;
    uint16_t sent = 0;
    uint16_t packet_count = 0;
    uint16_t acked = 0;
    uint16_t needed = 0;
    TimeDelta last_time;
  };

  void ConfigureWriter() override;
  void OnTick(TimeDelta now) override;
  void OnFrameSent(uint32_t sequence, const StreamFrame& frame) override;
  void OnFrameAcked(uint32_t sequence, const StreamFrame& frame, uint64_t arg,
                    TimeDelta ack_time) override;
  bool ShouldRetransmit(uint32_t sequence, const StreamFrame& frame) override;
  void SetLocalMaxRetransmissions(uint16_t count) override;
  bool ReadVideoInfo(const StreamFrame& frame, KemVideoInfo* info) const;

  bool retransmit_all_ = true;

 private:
  std::unordered_map<uint32_t, FrameRecord> frames_;
  std::multimap<TimeDelta, std::pair<uint32_t, uint32_t>> deferred_;
  int32_t retransmit_delay_ms_ = 50;
  uint32_t newest_acked_key_ = 0;
  uint16_t max_retransmissions_;
};

// Stops resending redundant packets while the smoothed loss is moderate
// and the connection's statistics flag it.
class AdaptiveVideoStream : public VideoStream {
 public:
  static constexpr uint16_t kDefaultRetransmissions = 8;
  AdaptiveVideoStream(uint16_t id, StreamOwner* owner, std::unique_ptr<StreamFramer> framer,
                      uint16_t kind, std::vector<uint8_t> meta, const TransportServices* clock,
                      int32_t writer_type);

  float loss_average() const { return loss_average_; }

 protected:
  void OnTick(TimeDelta now) override;

 private:
  float loss_average_ = 0;
  float last_loss_ = 0;
  TimeDelta last_update_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_MESSAGE_STREAMS_H_
