#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_CAPTURE_JNI_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_CAPTURE_JNI_H_

// The Java classes of the capture layer, each looked up once.

#include <jni.h>

namespace webrtc {
namespace videocapturemodule {

constexpr char kCaptureFactoryClass[] = "io/qovix/rtc2/video/VideoCaptureFactory";
constexpr char kCaptureClass[] = "io/qovix/rtc2/video/VideoCapture";
constexpr char kCameraClass[] = "io/qovix/rtc2/video/VideoCaptureCamera";

jclass CaptureFactoryClass(JNIEnv* env);
jclass CaptureClass(JNIEnv* env);
jclass CameraClass(JNIEnv* env);

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_CAPTURE_JNI_H_
