#include "media_engine2/webrtc/call/rtp_demuxer.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

template <typename Map>
bool EraseSink(Map* map, const RtpPacketSinkInterface* sink) {
  bool erased = false;
  for (auto it = map->begin(); it != map->end();) {
    if (it->second == sink) {
      it = map->erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  return erased;
}

}  // namespace

RtpDemuxer::RtpDemuxer() = default;
RtpDemuxer::~RtpDemuxer() = default;

bool RtpDemuxer::AddSink(const RtpDemuxerCriteria& criteria, RtpPacketSinkInterface* sink) {
  if (!criteria.mid.empty()) {
    if (criteria.rsid.empty()) {
      if (known_mids_.count(criteria.mid) != 0) return false;
    } else if (sinks_by_mid_rsid_.count({criteria.mid, criteria.rsid}) != 0 ||
               sinks_by_mid_.count(criteria.mid) != 0) {
      return false;
    }
  }
  for (uint32_t ssrc : criteria.ssrcs) {
    if (sinks_by_ssrc_.count(ssrc) != 0) return false;
  }
  if (!criteria.mid.empty()) {
    if (!criteria.rsid.empty()) {
      sinks_by_mid_rsid_.emplace(std::make_pair(criteria.mid, criteria.rsid), sink);
    } else {
      sinks_by_mid_.emplace(criteria.mid, sink);
    }
  } else if (!criteria.rsid.empty()) {
    sinks_by_rsid_.emplace(criteria.rsid, sink);
  }
  for (uint32_t ssrc : criteria.ssrcs) sinks_by_ssrc_.emplace(ssrc, sink);
  ++ssrc_table_version_;
  for (uint8_t pt : criteria.payload_types) sinks_by_pt_.emplace(pt, sink);
  RefreshKnownMids();
  return true;
}

bool RtpDemuxer::RemoveSink(const RtpPacketSinkInterface* sink) {
  bool erased = EraseSink(&sinks_by_mid_, sink);
  erased |= EraseSink(&sinks_by_ssrc_, sink);
  ++ssrc_table_version_;
  erased |= EraseSink(&sinks_by_pt_, sink);
  erased |= EraseSink(&sinks_by_mid_rsid_, sink);
  erased |= EraseSink(&sinks_by_rsid_, sink);
  RefreshKnownMids();
  return erased;
}

void RtpDemuxer::RefreshKnownMids() {
  known_mids_.clear();
  for (const auto& entry : sinks_by_mid_) known_mids_.insert(entry.first);
  for (const auto& entry : sinks_by_mid_rsid_) known_mids_.insert(entry.first.first);
}

void RtpDemuxer::AddSsrcBindingObserver(SsrcBindingObserver* observer) {
  observers_.push_back(observer);
}

bool RtpDemuxer::OnRtpPacket(const RtpPacketReceived& packet) {
  RtpPacketSinkInterface* sink = ResolveSink(packet, nullptr);
  if (sink == nullptr) return false;
  sink->OnRtpPacket(packet);
  return true;
}

RtpPacketSinkInterface* RtpDemuxer::ResolveSink(const RtpPacketReceived& packet, SsrcRoute* route) {
  const uint32_t ssrc = packet.Ssrc();
  // A call's common case: no MID read, nothing latched and no RSID the
  // packet could carry, so the SSRC's sink wins as it would below, without
  // looking for the extensions.
  if (!use_mid_ && mid_by_ssrc_.empty() && rsid_by_ssrc_.empty()) {
    const RtpHeaderExtensionMap& map = packet.ExtensionMap();
    if (!map.IsRegistered(kRtpExtensionRtpStreamId) &&
        !map.IsRegistered(kRtpExtensionRepairedRtpStreamId)) {
      const auto by_ssrc = sinks_by_ssrc_.find(ssrc);
      if (by_ssrc != sinks_by_ssrc_.end()) {
        // Only here, for a map without RSIDs, is a route filled; its packets
        // all carry that map.
        if (route != nullptr) *route = SsrcRoute{ssrc_table_version_, ssrc, by_ssrc->second};
        return by_ssrc->second;
      }
    }
  }
  std::string packet_mid;
  if (use_mid_) packet.GetExtension<MediaId>(&packet_mid);
  std::string packet_rsid;
  if (!packet.GetExtension<RepairedRtpStreamId>(&packet_rsid)) {
    packet.GetExtension<RtpStreamId>(&packet_rsid);
  }
  if (!packet_mid.empty() && known_mids_.count(packet_mid) == 0) return nullptr;

  std::string mid;
  if (!packet_mid.empty()) {
    mid_by_ssrc_[ssrc] = packet_mid;
    mid = packet_mid;
  } else {
    const auto it = mid_by_ssrc_.find(ssrc);
    if (it != mid_by_ssrc_.end()) mid = it->second;
  }
  std::string rsid;
  if (!packet_rsid.empty()) {
    rsid_by_ssrc_[ssrc] = packet_rsid;
    rsid = packet_rsid;
  } else {
    const auto it = rsid_by_ssrc_.find(ssrc);
    if (it != rsid_by_ssrc_.end()) rsid = it->second;
  }

  if (!mid.empty()) {
    const auto by_mid = sinks_by_mid_.find(mid);
    if (by_mid != sinks_by_mid_.end()) {
      BindSsrc(ssrc, by_mid->second, BindRoute::kMid, mid, rsid, 0);
      return by_mid->second;
    }
    if (!rsid.empty()) {
      const auto by_pair = sinks_by_mid_rsid_.find({mid, rsid});
      if (by_pair != sinks_by_mid_rsid_.end()) {
        BindSsrc(ssrc, by_pair->second, BindRoute::kMidRsid, mid, rsid, 0);
        return by_pair->second;
      }
    }
    return nullptr;
  }
  if (!rsid.empty()) {
    const auto by_rsid = sinks_by_rsid_.find(rsid);
    if (by_rsid != sinks_by_rsid_.end()) {
      BindSsrc(ssrc, by_rsid->second, BindRoute::kRsid, mid, rsid, 0);
      return by_rsid->second;
    }
  }
  const auto by_ssrc = sinks_by_ssrc_.find(ssrc);
  if (by_ssrc != sinks_by_ssrc_.end()) return by_ssrc->second;

  const uint8_t pt = packet.PayloadType();
  if (sinks_by_pt_.count(pt) == 1) {
    RtpPacketSinkInterface* sink = sinks_by_pt_.find(pt)->second;
    BindSsrc(ssrc, sink, BindRoute::kPayloadType, mid, rsid, pt);
    return sink;
  }
  return nullptr;
}

void RtpDemuxer::BindSsrc(uint32_t ssrc, RtpPacketSinkInterface* sink, BindRoute route,
                          const std::string& mid, const std::string& rsid, uint8_t payload_type) {
  if (sinks_by_ssrc_.size() >= kMaxSsrcBindings) {
    RTC_LOG(LS_WARNING) << "New SSRC=" << ssrc << " sink binding ignored; limit of"
                        << kMaxSsrcBindings << " bindings has been reached.";
    return;
  }
  const auto it = sinks_by_ssrc_.find(ssrc);
  if (it != sinks_by_ssrc_.end()) {
    if (it->second == sink) return;
    it->second = sink;
  } else {
    sinks_by_ssrc_.emplace(ssrc, sink);
  }
  ++ssrc_table_version_;
  for (SsrcBindingObserver* observer : observers_) {
    switch (route) {
      case BindRoute::kMid:
        observer->OnSsrcBoundToMid(mid, ssrc);
        break;
      case BindRoute::kMidRsid:
        observer->OnSsrcBoundToMidRsid(mid, rsid, ssrc);
        break;
      case BindRoute::kRsid:
        observer->OnSsrcBoundToRsid(rsid, ssrc);
        break;
      case BindRoute::kPayloadType:
        observer->OnSsrcBoundToPayloadType(payload_type, ssrc);
        break;
    }
  }
}

}  // namespace webrtc
