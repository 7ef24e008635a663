#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_RTCP_TARGET_BITRATE_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_RTCP_TARGET_BITRATE_TEST_SUPPORT_H_

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"

namespace webrtc {

// The target-bitrate block (XR) of the RTCP report `packet` carries, as
// (spatial, temporal, kbps) items; empty when it has none.
inline std::vector<std::vector<uint32_t>> TargetBitrateItems(const std::vector<uint8_t>& packet) {
  std::vector<std::vector<uint32_t>> items;
  rtcp::CommonHeader header;
  for (const uint8_t* p = packet.data(); p < packet.data() + packet.size();
       p = header.NextPacket()) {
    if (!header.Parse(p, static_cast<size_t>(packet.data() + packet.size() - p))) break;
    rtcp::ExtendedReports xr;
    if (header.type() != 207 || !xr.Parse(header) || !xr.target_bitrate()) continue;
    for (const auto& item : xr.target_bitrate()->GetTargetBitrates()) {
      items.push_back({item.spatial_layer, item.temporal_layer, item.target_bitrate_kbps});
    }
  }
  return items;
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_RTCP_TARGET_BITRATE_TEST_SUPPORT_H_
