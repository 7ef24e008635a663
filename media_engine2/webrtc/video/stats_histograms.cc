#include "media_engine2/webrtc/video/stats_histograms.h"

namespace webrtc {

void AddCountsSampleByName(const std::string& name, int min, int max, int sample) {
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetCounts(name, min, max, 50);
  if (histogram != nullptr) metrics::HistogramAdd(histogram, sample);
}

}  // namespace webrtc
