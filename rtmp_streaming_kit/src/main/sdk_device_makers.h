#ifndef RTMP_STREAMING_KIT_SRC_MAIN_SDK_DEVICE_MAKERS_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_SDK_DEVICE_MAKERS_H_

// The low-level SDK's devices as the product has them: the SDK service,
// initialised by the low-level SDK's init and given back by its release,
// and the service's media node factory. The microphone is the service's
// local audio track, the camera the factory's camera capturer under the
// service's camera track, the preview the factory's video renderer; the
// camera and screen tracks report their state to the low-level SDK's
// observer.
//
//   StreamingKitImpl kit(sdkDeviceOptions());   // what createQovixStreamingKit does
//
// Which camera and renderer the factory makes is the makers the process
// installed (the JNI layer installs the platform's camera and screen).

#include "rtmp_streaming_kit/src/main/low_level_sdk_api.h"

namespace qovix {
namespace streaming {

LowLevelSdkOptions sdkDeviceOptions();

}  // namespace streaming
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_SDK_DEVICE_MAKERS_H_
