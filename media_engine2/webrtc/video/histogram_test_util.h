#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_HISTOGRAM_TEST_UTIL_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_HISTOGRAM_TEST_UTIL_H_

// For the statistics tests: reading one histogram of the metrics registry.

#include <map>
#include <string>

#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace test {

// The only sample of `name`; -1 without samples, -2 with several.
inline int OnlySample(const std::string& name) {
  const std::map<int, int> samples = metrics::Samples(name);
  if (samples.empty()) return -1;
  if (samples.size() != 1 || samples.begin()->second != 1) return -2;
  return samples.begin()->first;
}

}  // namespace test
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_HISTOGRAM_TEST_UTIL_H_
