#include "media_engine2/webrtc/modules/rtp_rtcp/source/tmmbr_help.h"

#include <algorithm>
#include <limits>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

using rtcp::TmmbItem;

std::vector<TmmbItem> TmmbrHelp::FindBoundingSet(std::vector<TmmbItem> candidates) {
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                  [](const TmmbItem& item) { return item.bitrate_bps() == 0; }),
                   candidates.end());
  if (candidates.size() <= 1) return candidates;

  // A candidate still in play has a non-zero bitrate; `remaining` counts
  // them.
  size_t remaining = candidates.size();
  std::sort(candidates.begin(), candidates.end(), [](const TmmbItem& a, const TmmbItem& b) {
    return a.packet_overhead() < b.packet_overhead();
  });

  // Of requests with equal overhead only the lowest bitrate can bound; on a
  // tie the earlier stays.
  for (size_t run_start = 0; run_start < candidates.size();) {
    size_t lowest = run_start;
    size_t next = run_start + 1;
    for (; next < candidates.size() &&
           candidates[next].packet_overhead() == candidates[run_start].packet_overhead();
         ++next) {
      if (candidates[next].bitrate_bps() < candidates[lowest].bitrate_bps()) {
        candidates[lowest].set_bitrate_bps(0);
        lowest = next;
      } else {
        candidates[next].set_bitrate_bps(0);
      }
      --remaining;
    }
    run_start = next;
  }

  // The first member: the lowest bitrate, on a tie the higher overhead.
  size_t first = candidates.size();
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].bitrate_bps() == 0) continue;
    if (first == candidates.size() ||
        candidates[i].bitrate_bps() <= candidates[first].bitrate_bps()) {
      first = i;
    }
  }
  RTC_DCHECK_LT(first, candidates.size());

  // Per member of the result: where its line meets the previous member's
  // and the packet rate at which it reaches zero.
  std::vector<TmmbItem> bounding_set;
  std::vector<float> intersection;
  std::vector<float> max_packet_rate;
  bounding_set.reserve(remaining);
  intersection.reserve(remaining);
  max_packet_rate.reserve(remaining);
  auto append = [&](const TmmbItem& item, float crossing) {
    bounding_set.push_back(item);
    intersection.push_back(crossing);
    max_packet_rate.push_back(item.packet_overhead() == 0
                                  ? std::numeric_limits<float>::max()
                                  : item.bitrate_bps() /
                                        static_cast<float>(item.packet_overhead()));
  };
  append(candidates[first], 0.0f);
  candidates[first].set_bitrate_bps(0);
  --remaining;

  // A later member must be steeper: lower overheads cannot bound.
  for (TmmbItem& candidate : candidates) {
    if (candidate.bitrate_bps() != 0 &&
        candidate.packet_overhead() < bounding_set.front().packet_overhead()) {
      candidate.set_bitrate_bps(0);
      --remaining;
    }
  }

  size_t next_candidate = 0;
  bool take_new_candidate = true;
  TmmbItem current;
  while (remaining > 0) {
    if (take_new_candidate) {
      while (candidates[next_candidate].bitrate_bps() == 0) ++next_candidate;
      current = candidates[next_candidate];
      candidates[next_candidate].set_bitrate_bps(0);
    }
    const TmmbItem& last = bounding_set.back();
    // The bitrate difference wraps as an unsigned value: a candidate below
    // the last member gets a huge packet rate and is not appended.
    const float packet_rate =
        static_cast<float>(current.bitrate_bps() - last.bitrate_bps()) /
        (static_cast<int>(current.packet_overhead()) - static_cast<int>(last.packet_overhead()));
    if (packet_rate <= intersection.back()) {
      // Every candidate left is above and steeper than the first member, so
      // only a later member can be passed over like this.
      RTC_DCHECK_GT(bounding_set.size(), 1);
      if (bounding_set.size() > 1) {
        // The last member never bounds: drop it and compare again.
        bounding_set.pop_back();
        intersection.pop_back();
        max_packet_rate.pop_back();
        take_new_candidate = false;
        continue;
      }
    } else if (packet_rate < max_packet_rate.back()) {
      append(current, packet_rate);
    }
    --remaining;
    take_new_candidate = true;
  }
  return bounding_set;
}

bool TmmbrHelp::IsOwner(const std::vector<TmmbItem>& bounding, uint32_t ssrc) {
  return std::any_of(bounding.begin(), bounding.end(),
                     [ssrc](const TmmbItem& item) { return item.ssrc() == ssrc; });
}

uint64_t TmmbrHelp::CalcMinBitrateBps(const std::vector<TmmbItem>& candidates) {
  uint64_t min_bitrate_bps = std::numeric_limits<uint64_t>::max();
  for (const TmmbItem& item : candidates) {
    min_bitrate_bps = std::min(min_bitrate_bps, item.bitrate_bps());
  }
  return min_bitrate_bps;
}

}  // namespace webrtc
