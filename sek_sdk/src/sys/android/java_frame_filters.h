#ifndef SEK_SDK_SRC_SYS_ANDROID_JAVA_FRAME_FILTERS_H_
#define SEK_SDK_SRC_SYS_ANDROID_JAVA_FRAME_FILTERS_H_

// The Java side of a local track's built-in frame filters, so that Java
// buffers (camera textures, Java-backed planes) are not converted to I420
// here:
//   - the rotator's peer: one instance of
//     io.qovix.base.internal.video.VideoFrameRotator per rotator, whose
//     doRotation turns each frame upright;
//   - the adapter's crop-and-scale and the mirror's flip of a Java buffer,
//     through the buffer's own cropAndScale and mirror.
//
//   installJavaFrameFilters();  // at load, once the VM is known

namespace qovix {
namespace rtc {

// Rotators made afterwards get a Java peer, unless the class is missing
// (an application without our Java layer): then they rotate in I420. Java
// buffers are cropped, scaled and mirrored by Java from now on.
void installJavaFrameFilters();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_JAVA_FRAME_FILTERS_H_
