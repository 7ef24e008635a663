#include "qovix_universal_transport/zorvat/core/packet_trace_log.h"

#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace qovix {
namespace zorvat {
namespace {

// "<number>|<bytes>|<third>|<fourth>" joined by ","; written here rather
// than through the send algorithms' library, which sits above this one.
template <typename Record, typename Bytes, typename Third, typename Fourth>
void AppendList(std::string* out, const std::vector<Record>& list, Bytes bytes, Third third,
                Fourth fourth) {
  bool first = true;
  for (const Record& r : list) {
    if (!first) out->push_back(',');
    first = false;
    *out += r.packet_number.ToString();
    *out += "|" + std::to_string(bytes(r)) + "|" + std::to_string(third(r)) + "|" +
            std::to_string(fourth(r));
  }
}

std::string Head(int64_t elapsed) { return "TRACE[elapse:" + std::to_string(elapsed) + "]: "; }

}  // namespace

bool PacketTraceLog::Due(int64_t now, int64_t* last) {
  if (now - *last < kMinLineSpacingMs) return false;
  *last = now;
  return IsTransportCheckLogEnabled() && TransportShouldLog(kTransportLogDebug);
}

std::string PacketTraceLog::PacketLine(int64_t now, const TransportPacket& packet) const {
  return Head(now - start_time_) + "sent packet: " + packet.DebugString();
}

std::string PacketTraceLog::CongestionEventLine(int64_t now, uint32_t prior_in_flight,
                                                uint32_t congestion_window,
                                                Bandwidth bandwidth_estimate, int64_t latest_rtt,
                                                int64_t smoothed_rtt,
                                                const AckedPacketVector& acked,
                                                const LostPacketVector& lost) const {
  std::string line =
      Head(now - start_time_) + "latest rtt: " + std::to_string(latest_rtt) +
      ", smoothed rtt: " + std::to_string(smoothed_rtt) +
      ", in flight: " + std::to_string(prior_in_flight) + "|" + std::to_string(congestion_window) +
      ", bwe: " + std::to_string(bandwidth_estimate.ToBitsPerSecond() / 1000) + ", acked: ";
  AppendList(
      &line, acked, [](const AckedPacket& r) { return r.bytes_acked; },
      [](const AckedPacket& r) { return r.receive_time; },
      [](const AckedPacket& r) { return r.extra; });
  line += ", lost: ";
  AppendList(
      &line, lost, [](const LostPacket& r) { return r.bytes_lost; },
      [](const LostPacket& r) { return r.first; }, [](const LostPacket& r) { return r.second; });
  return line;
}

void PacketTraceLog::TracePacketSent(int64_t now, const TransportPacket& packet) {
  if (!Due(now, &last_packet_line_time_)) return;
  TransportLogf(kTransportLogDebug, "%s", PacketLine(now, packet).c_str());
}

void PacketTraceLog::TraceCongestionEvent(int64_t now, uint32_t prior_in_flight,
                                          uint32_t congestion_window, Bandwidth bandwidth_estimate,
                                          int64_t latest_rtt, int64_t smoothed_rtt,
                                          const AckedPacketVector& acked,
                                          const LostPacketVector& lost) {
  if (!Due(now, &last_event_line_time_)) return;
  TransportLogf(kTransportLogDebug, "%s",
                CongestionEventLine(now, prior_in_flight, congestion_window, bandwidth_estimate,
                                    latest_rtt, smoothed_rtt, acked, lost)
                    .c_str());
}

}  // namespace zorvat
}  // namespace qovix
