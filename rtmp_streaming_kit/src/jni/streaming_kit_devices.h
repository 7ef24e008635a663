#ifndef RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_DEVICES_H_
#define RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_DEVICES_H_

// The platform's camera for the kits made through the Java natives: the
// SDK's camera capturer node opens the Java cameras through the Android
// capture modules. Installed once, and only where no camera maker is (a
// test's fake stays).
//
//   installPlatformCamera();
//   IStreamingKit* kit = createQovixStreamingKit();
//
// Any thread.

namespace qovix {
namespace streaming {

void installPlatformCamera();

}  // namespace streaming
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_DEVICES_H_
