#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SPL_TABLES_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SPL_TABLES_H_

#include <cstdint>

namespace webrtc {

// Q13 Gaussian samples read by SplRandGaussian.
extern const int16_t kSplGaussianTable[256];
// Q14 sin^2 ramp read by SplHanningWindow.
extern const int16_t kSplHanningTable[256];

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SPL_TABLES_H_
