#ifndef RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_DEVICES_H_
#define RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_DEVICES_H_

// The platform's cameras and screen for the kits made through the Java
// natives: the Android bridge's capture install (the SDK's camera capturer
// node over the Java capture modules, the screen module over Java's screen
// capturer, the camera events relayed to the SDK's event bus), each filled
// only where nothing is installed (a test's fake stays). Done once, on the
// first kit, and held for the process's life, as the Java cameras and
// screen are the process's.
//
//   installPlatformCapture();
//   IStreamingKit* kit = createQovixStreamingKit();
//
// Thread: any that is not one of the SDK's workers.

namespace qovix {
namespace streaming {

void installPlatformCapture();

}  // namespace streaming
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_DEVICES_H_
