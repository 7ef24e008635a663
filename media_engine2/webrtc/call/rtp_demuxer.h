#ifndef MEDIA_ENGINE2_WEBRTC_CALL_RTP_DEMUXER_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_RTP_DEMUXER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"

namespace webrtc {

// Where the demuxer hands a packet.
class RtpPacketSinkInterface {
 public:
  virtual ~RtpPacketSinkInterface() = default;
  virtual void OnRtpPacket(const RtpPacketReceived& packet) = 0;
};

// Told when a packet binds its SSRC to a sink found by another route.
class SsrcBindingObserver {
 public:
  virtual ~SsrcBindingObserver() = default;
  virtual void OnSsrcBoundToRsid(const std::string& rsid, uint32_t ssrc) = 0;
  virtual void OnSsrcBoundToMid(const std::string& mid, uint32_t ssrc) = 0;
  virtual void OnSsrcBoundToMidRsid(const std::string& mid, const std::string& rsid,
                                    uint32_t ssrc) = 0;
  virtual void OnSsrcBoundToPayloadType(uint8_t payload_type, uint32_t ssrc) = 0;
};

struct RtpDemuxerCriteria {
  std::string mid;
  std::string rsid;
  std::set<uint32_t> ssrcs;
  std::set<uint8_t> payload_types;
};

// Picks the sink of each received packet by MID, RSID, SSRC or payload type.
// No lock: its owner serialises every call.
class RtpDemuxer {
 public:
  static constexpr size_t kMaxSsrcBindings = 1000;

  RtpDemuxer();
  ~RtpDemuxer();
  RtpDemuxer(const RtpDemuxer&) = delete;
  RtpDemuxer& operator=(const RtpDemuxer&) = delete;

  // False, changing nothing, when the criteria clash with a registration.
  bool AddSink(const RtpDemuxerCriteria& criteria, RtpPacketSinkInterface* sink);
  // Whether anything was registered for the sink.
  bool RemoveSink(const RtpPacketSinkInterface* sink);
  // Where a caller keeps the last sink its SSRC was found to have, so that
  // its next packets skip the SSRC table; any change of the table makes it
  // stale. Kept by the caller, one per SSRC and demuxer, under the demuxer's
  // serialisation, for packets that all carry the same extension map.
  struct SsrcRoute {
    uint64_t table_version = 0;
    uint32_t ssrc = 0;
    RtpPacketSinkInterface* sink = nullptr;
  };

  // Whether a sink took the packet.
  bool OnRtpPacket(const RtpPacketReceived& packet);
  // The same, using and refreshing `route` (not null) for a packet the SSRC
  // table routes. Inline: a route still valid is all most packets need.
  bool OnRtpPacket(const RtpPacketReceived& packet, SsrcRoute* route) {
    RtpPacketSinkInterface* sink = RoutesBySsrcAlone() &&
                                           route->table_version == ssrc_table_version_ &&
                                           route->ssrc == packet.Ssrc()
                                       ? route->sink
                                       : ResolveSink(packet, route);
    if (sink == nullptr) return false;
    sink->OnRtpPacket(packet);
    return true;
  }

  void AddSsrcBindingObserver(SsrcBindingObserver* observer);
  void set_use_mid(bool use_mid) { use_mid_ = use_mid; }

  size_t ssrc_binding_count() const { return sinks_by_ssrc_.size(); }

 private:
  // No MID read and nothing latched: a packet without RSIDs goes by its SSRC.
  bool RoutesBySsrcAlone() const {
    return !use_mid_ && mid_by_ssrc_.empty() && rsid_by_ssrc_.empty();
  }
  RtpPacketSinkInterface* ResolveSink(const RtpPacketReceived& packet, SsrcRoute* route);
  void RefreshKnownMids();
  enum class BindRoute { kMid, kMidRsid, kRsid, kPayloadType };
  void BindSsrc(uint32_t ssrc, RtpPacketSinkInterface* sink, BindRoute route,
                const std::string& mid, const std::string& rsid, uint8_t payload_type);

  std::map<std::string, RtpPacketSinkInterface*> sinks_by_mid_;
  std::map<uint32_t, RtpPacketSinkInterface*> sinks_by_ssrc_;
  // Changes with every change of sinks_by_ssrc_; never 0, which a new route
  // holds.
  uint64_t ssrc_table_version_ = 1;
  std::multimap<uint8_t, RtpPacketSinkInterface*> sinks_by_pt_;
  std::map<std::pair<std::string, std::string>, RtpPacketSinkInterface*> sinks_by_mid_rsid_;
  std::map<std::string, RtpPacketSinkInterface*> sinks_by_rsid_;
  std::set<std::string> known_mids_;
  std::map<uint32_t, std::string> mid_by_ssrc_;
  std::map<uint32_t, std::string> rsid_by_ssrc_;
  std::vector<SsrcBindingObserver*> observers_;
  bool use_mid_ = true;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_RTP_DEMUXER_H_
