#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_TMMBR_HELP_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_TMMBR_HELP_H_

// The TMMBR bounding set (RFC 5104 section 3.5.4.2). Each request stands
// for the line rate(p) = bitrate - overhead x p over the packet rate p; the
// bounding set is the lower envelope of those lines, the requests that
// limit the sender at some packet rate. Pure functions.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"

namespace webrtc {

class TmmbrHelp {
 public:
  // The bounding set of `candidates` (requests of bitrate 0 are absent),
  // ordered by increasing overhead and bitrate. At most one request
  // survives per overhead; among equal requests which one survives is
  // unspecified. O(n log n) plus the envelope walk.
  static std::vector<rtcp::TmmbItem> FindBoundingSet(std::vector<rtcp::TmmbItem> candidates);

  // Whether an item of `bounding` has `ssrc`.
  static bool IsOwner(const std::vector<rtcp::TmmbItem>& bounding, uint32_t ssrc);

  // The smallest bitrate; the largest 64-bit value for an empty list.
  static uint64_t CalcMinBitrateBps(const std::vector<rtcp::TmmbItem>& candidates);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_TMMBR_HELP_H_
