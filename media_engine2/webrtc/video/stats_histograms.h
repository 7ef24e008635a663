#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_STATS_HISTOGRAMS_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_STATS_HISTOGRAMS_H_

// How the video statistics objects record metrics histograms. A fixed name
// keeps its histogram handle in a process-wide slot at the call site; a name
// built at run time is looked up at every report. Without a histogram
// registry (metrics not enabled) nothing is recorded. Also the arithmetic
// the reports share.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

// Counts histogram with 50 buckets under a fixed name.
#define QOVIX_VIDEO_HISTOGRAM_COUNTS(name, min, max, sample)                                  \
  do {                                                                                        \
    static std::atomic<::webrtc::metrics::RtcHistogram*> qovix_histogram_slot{nullptr};       \
    ::webrtc::metrics::HistogramAddCounts(&qovix_histogram_slot, name, min, max, 50, sample); \
  } while (0)

// Enumeration histogram (values 0 to boundary - 1) under a fixed name.
#define QOVIX_VIDEO_HISTOGRAM_ENUMERATION(name, sample, boundary)                              \
  do {                                                                                         \
    static std::atomic<::webrtc::metrics::RtcHistogram*> qovix_histogram_slot{nullptr};        \
    ::webrtc::metrics::HistogramAddEnumeration(&qovix_histogram_slot, name, boundary, sample); \
  } while (0)

namespace webrtc {

// Counts histogram with 50 buckets under a name built at run time.
void AddCountsSampleByName(const std::string& name, int min, int max, int sample);

// Metrics are ints; 64-bit figures saturate.
inline int ClampToInt(int64_t value) {
  return static_cast<int>(
      std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Header + payload + padding, without the 32-bit wrap of the record's own
// sum (an hour of HD video passes 4 GB).
inline int64_t TotalBytes(const RtpPacketCounter& counter) {
  return int64_t{counter.header_bytes} + counter.payload_bytes + counter.padding_bytes;
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_STATS_HISTOGRAMS_H_
