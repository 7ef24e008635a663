#ifndef SEK_SDK_SRC_SYS_ANDROID_JAVA_FRAME_ROTATION_H_
#define SEK_SDK_SRC_SYS_ANDROID_JAVA_FRAME_ROTATION_H_

// The Java peer of a local track's frame rotator: one instance of
// io.qovix.base.internal.video.VideoFrameRotator per rotator, whose
// doRotation turns each frame upright, so that Java buffers (camera
// textures) are not converted to I420 here.
//
//   installJavaFrameRotation();  // at load, once the VM is known

namespace qovix {
namespace rtc {

// Rotators made afterwards get a Java peer, unless the class is missing
// (an application without our Java layer): then they rotate in I420.
void installJavaFrameRotation();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_JAVA_FRAME_ROTATION_H_
