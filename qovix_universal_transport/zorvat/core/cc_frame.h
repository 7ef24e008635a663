#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_FRAME_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_FRAME_H_

// CC (frame type 4): a connection's report of its own congestion-control
// statistics to its peer, optionally with the receive times of data packets
// it received.
//
//   wire: header(2) flags(1) lost_percent(1) feedback_time(4) bwe_kbps(2)
//         sent_kbps(2) k(2) jitter95(2) pacing_time(4)      = 20 bytes
//         k × (stream id u16, rate kbit/s u16)
//         [flags bit 0: largest u32, its time u32, c u16,
//          c × (packet offset u8, time offset u8)]
//
// Rates above 65,535 kbit/s are sent as 65,535. Receive times that the 8-bit
// offsets cannot carry (more than 255 numbers below the largest, or more
// than 128 ms away from its time) are left out when the frame is built, so
// SerializedSize is always what Serialize writes.
// Thread: the connection's thread; a plain value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

namespace qovix {
namespace zorvat {

class DataWriter;
struct ConnectionStats;

// The values of the reporting side's connection statistics that a CC frame
// carries; the connection fills it from its statistics.
struct CcFrameStats {
  // Loss rate of the packets this side sent, 0 to 1; empty: not known.
  std::optional<double> loss_rate;
  Bandwidth bandwidth_estimate;
  Bandwidth sent_total;
  // 95th percentile of the uplink jitter in ms; empty: not known.
  std::optional<int64_t> jitter95_ms;
  // The statistics' value behind pacing_time (bytes queued for pacing) and
  // the pacing rate it is measured against.
  int32_t pacing_value = 0;
  Bandwidth pacing_rate;
  // Sending rate per stream, in the statistics' order (0xFFFF: padding).
  std::vector<std::pair<uint16_t, Bandwidth>> stream_rates;
};

class CcFrame {
 public:
  static constexpr size_t kFixedSize = 20;
  static constexpr uint8_t kLostNone = 255;
  static constexpr uint16_t kJitterNone = 0xFFFF;

  // Empty feedback: every count 0, no loss, no receive times.
  CcFrame();

  // Fills the frame from the statistics, the feedback time (ms since the
  // feedback generator started) and the receive times to report.
  void Build(const CcFrameStats& stats, uint32_t feedback_time,
             const PacketNumberMap<int64_t>& receive_times);

  size_t SerializedSize() const;
  bool Serialize(DataWriter& writer) const;
  // Fails on a short frame and on lists that run past the frame's length.
  bool Parse(const RefBufferSlice& frame);

  // Writes the frame's values into `stats` as the peer's values.
  void ApplyTo(ConnectionStats& stats) const;

  uint8_t lost_percent = 0;
  uint32_t feedback_time = 0;
  uint16_t bwe_kbps = 0;
  uint16_t sent_kbps = 0;
  uint16_t jitter95 = 0;
  uint32_t pacing_time = 0;
  std::vector<std::pair<uint16_t, Bandwidth>> stream_rates_;
  PacketNumberMap<int64_t> receive_times_{-1};
  bool has_receive_times_ = false;

 private:
  // The largest present number of receive_times_ and its time.
  bool Largest(PacketNumber* largest, int64_t* time) const;
};

// kbit/s of `rate` in 16 bits, saturated.
uint16_t SaturatedKbps(Bandwidth rate);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_FRAME_H_
