#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_METRICS_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_METRICS_H_

// The runtime feature switch and metrics histograms of the media engine, and
// (through field_trial.h) its field trials. Nothing in the product sets the
// trial string or creates the histogram registry, so trials read as off and
// getters give null; the setters exist for hosts and tests that want them on.

#include <atomic>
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
// Adds `sample` to the counts histogram `name`, looked up through `slot` as
// long as the registry does not exist and kept there once it does (a
// process-wide slot per call site). Nothing is recorded without a registry.
void HistogramAddCounts(std::atomic<RtcHistogram*>* slot, const char* name, int min, int max,
                        int bucket_count, int sample);
// The same for the enumeration histogram `name` of `boundary`.
void HistogramAddEnumeration(std::atomic<RtcHistogram*>* slot, const char* name, int boundary,
                             int sample);

// Sample value → count of the named histogram (empty when there is none).
std::map<int, int> Samples(const std::string& name);
// Forgets every sample; the histograms stay, as callers keep their handles.
// For tests.
void Reset();

constexpr int kMaxSampleMapSize = 300;

}  // namespace metrics
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_METRICS_H_
