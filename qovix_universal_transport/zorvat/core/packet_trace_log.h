#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_TRACE_LOG_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_TRACE_LOG_H_

// Debug "TRACE" lines about one connection's traffic: one kind for sent
// packets, one for congestion events handed to the send algorithm. Each
// kind writes at most one line per 501 ms, so a busy connection writes
// about two a second of each; a line the logger refuses still uses its turn.
//
//   PacketTraceLog trace(creation_time);
//   trace.TracePacketSent(now, packet);
//
// Thread: the connection's thread owns it.

#include <cstdint>
#include <string>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"

namespace qovix {
namespace zorvat {

class TransportPacket;

class PacketTraceLog {
 public:
  static constexpr int64_t kMinLineSpacingMs = 501;

  explicit PacketTraceLog(int64_t start_time) : start_time_(start_time) {}

  void TracePacketSent(int64_t now, const TransportPacket& packet);
  void TraceCongestionEvent(int64_t now, uint32_t prior_in_flight, uint32_t congestion_window,
                            Bandwidth bandwidth_estimate, int64_t latest_rtt, int64_t smoothed_rtt,
                            const AckedPacketVector& acked, const LostPacketVector& lost);

  // The texts the two kinds write, without the rate limit.
  std::string PacketLine(int64_t now, const TransportPacket& packet) const;
  std::string CongestionEventLine(int64_t now, uint32_t prior_in_flight, uint32_t congestion_window,
                                  Bandwidth bandwidth_estimate, int64_t latest_rtt,
                                  int64_t smoothed_rtt, const AckedPacketVector& acked,
                                  const LostPacketVector& lost) const;

  int64_t last_packet_line_time() const { return last_packet_line_time_; }
  int64_t last_event_line_time() const { return last_event_line_time_; }

 private:
  // Whether a line of the kind whose last time is `*last` may go at `now`.
  static bool Due(int64_t now, int64_t* last);

  int64_t start_time_;
  int64_t last_packet_line_time_ = 0;
  int64_t last_event_line_time_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_TRACE_LOG_H_
