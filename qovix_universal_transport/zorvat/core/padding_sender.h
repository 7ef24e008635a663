#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PADDING_SENDER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PADDING_SENDER_H_

// Fills a connection's spare sending capacity with padding packets at the
// padding rate its send algorithm asks for: a byte budget grows with the
// rate over steps of at least 50 ms, less the real data sent meanwhile, and
// goes out as padding packets no larger than the packet size. A backlog
// above a quarter of three seconds' padding is dropped at the next trim.
//
//   PaddingSender padding(&connection, kDefaultMaxPacketSize, Bandwidth::Zero());
//   padding.AddRealDataBytes(frame_size);       // for every stream frame sent
//   padding.OnCanWrite(now, algorithm->GetPaddingRate());
//
// Time only moves forward here: a clock step backwards adds nothing.
// Thread: the connection's thread owns it.

#include <cstdint>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"

namespace qovix {
namespace zorvat {

// Implemented by the connection.
class PaddingSenderDelegate {
 public:
  virtual ~PaddingSenderDelegate() = default;
  // True when a padding packet of `bytes` bytes was sent.
  virtual bool SendPadding(uint32_t bytes) = 0;
};

class PaddingSender {
 public:
  static constexpr int64_t kDefaultIntervalMs = 50;
  static constexpr int64_t kTrimPeriodMs = 3000;
  // Smaller padding packets are not worth their overhead.
  static constexpr int32_t kMinPaddingPacket = 20;

  PaddingSender(PaddingSenderDelegate* delegate, uint32_t max_packet, Bandwidth rate,
                int64_t interval_ms = kDefaultIntervalMs)
      : delegate_(delegate), max_packet_(max_packet), rate_(rate), interval_ms_(interval_ms) {}

  void OnCanWrite(int64_t now, Bandwidth rate);
  void AddRealDataBytes(uint32_t bytes);

  void set_max_packet(uint32_t bytes) { max_packet_ = bytes; }
  uint32_t max_packet() const { return max_packet_; }
  Bandwidth rate() const { return rate_; }
  int32_t pending_bytes() const { return pending_bytes_; }
  int32_t real_data_bytes() const { return real_data_bytes_; }

 private:
  void SendPending();
  void Trim(int64_t now);

  PaddingSenderDelegate* delegate_;
  uint32_t max_packet_;
  Bandwidth rate_;
  int64_t interval_ms_;
  int32_t real_data_bytes_ = 0;
  int32_t pending_bytes_ = 0;
  int64_t last_accumulation_time_ = 0;
  int64_t last_trim_time_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PADDING_SENDER_H_
