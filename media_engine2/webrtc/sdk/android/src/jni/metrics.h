#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_METRICS_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_METRICS_H_

// Field trials, the runtime feature switch and metrics histograms of the
// media engine. Nothing in the product sets the trial string or creates the
// histogram registry, so trials read as off and getters give null; the
// setters below exist for hosts and tests that want them on.

#include <cstdint>
#include <map>
#include <string>

namespace webrtc {

namespace field_trial {

// `trials` ("Name1/Value1/Name2/Value2/") must outlive every lookup; null
// switches the trials off again.
void InitFieldTrialsFromString(const char* trials);
std::string FindFullName(const std::string& name);

}  // namespace field_trial

std::string FindFieldTrial(const std::string& name);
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

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_METRICS_H_
