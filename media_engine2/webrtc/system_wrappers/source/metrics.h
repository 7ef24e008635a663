#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_METRICS_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_METRICS_H_

// The runtime feature switch and metrics histograms of the media engine, and
// (through field_trial.h) its field trials. Nothing in the product sets the
// trial string or creates the histogram registry, so trials read as off and
// getters give null; the setters exist for hosts and tests that want them on.

#include <cstdint>
#include <map>
#include <string>

#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

bool IsRuntimeFeatureEnabled(const std::string& name);

namespace metrics {

class RtcHistogram;

// Creates the process-wide registry (once); until then nothing is recorded.
void Enable();

RtcHistogram* HistogramFactoryGetCounts(const std::string& name, int min, int max,
                                        int bucket_count);
RtcHistogram* HistogramMapGetCounts(const std::string& name, int min, int max, int bucket_count);
RtcHistogram* HistogramFactoryGetEnumeration(const std::string& name, int boundary);
RtcHistogram* SparseHistogramFactoryGetEnumeration(const std::string& name, int boundary);
void HistogramAdd(RtcHistogram* histogram, int sample);

// Sample value → count of the named histogram (empty when there is none).
std::map<int, int> Samples(const std::string& name);

constexpr int kMaxSampleMapSize = 300;

}  // namespace metrics
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_METRICS_H_
