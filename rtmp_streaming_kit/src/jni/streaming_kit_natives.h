#ifndef RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_NATIVES_H_
#define RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_NATIVES_H_

// The streaming kit's JNI layer: these natives of the Java kit, camera and
// preview classes; the readers of the Java configurations and the bridges of
// the event handler, device events and snapshots (streaming_kit_jni_bridges.h);
// and the Android capture install made once for kits made through the natives
// (streaming_kit_devices.h).
//
// The natives of io.qovix.streaming.internal.StreamingKitImpl. Java holds a
// handle (the address of a StreamingKitAndroid holder, 0 for none) and
// passes it back to every native. A handle of 0, or one that names no live
// holder, answers as a missing kit (-7, false); a null Java string answers
// -2; a Java exception raised by a call into Java is cleared and the native
// gives its failure result.
//
// The natives of a holder may race its nativeDestroy: each holds the
// holder's kit lock for reading while it calls the kit, and destroy takes
// it exclusively, so a native either finishes before the kit is released or
// finds it gone.

#include <jni.h>

#include "rtmp_streaming_kit/src/main/i_streaming_kit.h"

namespace qovix {
namespace streaming {

// What nativeObjectInit makes the kit with; createQovixStreamingKit unless
// a test sets another. Returns the previous maker.
using StreamingKitMaker = IStreamingKit* (*)();
StreamingKitMaker setStreamingKitMaker(StreamingKitMaker maker);

// For hosts that embed the VM and link the natives in (the tests and the
// demo): registers every native of the Java kit, camera and preview
// classes. 0 on success.
int registerStreamingKitNatives(JNIEnv* env);

}  // namespace streaming
}  // namespace qovix

#define QOVIX_STREAMING_JNI_EXPORT extern "C" __attribute__((visibility("default"))) JNIEXPORT
#define QOVIX_KIT_NATIVE(ret, name) \
  QOVIX_STREAMING_JNI_EXPORT ret JNICALL Java_io_qovix_streaming_internal_StreamingKitImpl_##name
// Camera and preview handles name no holder once released; calls on them,
// or on 0, answer as for a missing object, and so do all of them once the
// kit that handed them out is destroyed.
#define QOVIX_CAMERA_NATIVE(ret, name) \
  QOVIX_STREAMING_JNI_EXPORT ret JNICALL Java_io_qovix_streaming_internal_CameraCapturerImpl_##name
#define QOVIX_PREVIEW_NATIVE(ret, name)  \
  QOVIX_STREAMING_JNI_EXPORT ret JNICALL \
      Java_io_qovix_streaming_internal_VideoPreviewRendererImpl_##name

QOVIX_KIT_NATIVE(jlong, nativeObjectInit)(JNIEnv* env, jobject thiz, jobject context);
QOVIX_KIT_NATIVE(jint, nativeDestroy)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_KIT_NATIVE(jint, nativeEnableAudioRecording)
(JNIEnv* env, jobject thiz, jlong handle, jboolean enabled);
QOVIX_KIT_NATIVE(jint, nativeEnableVideoCapturing)
(JNIEnv* env, jobject thiz, jlong handle, jboolean enabled);
QOVIX_KIT_NATIVE(jint, nativeStartStreaming)(JNIEnv* env, jobject thiz, jlong handle, jstring url);
QOVIX_KIT_NATIVE(jint, nativeStopStreaming)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_KIT_NATIVE(jint, nativeMuteAudioStream)
(JNIEnv* env, jobject thiz, jlong handle, jboolean muted);
QOVIX_KIT_NATIVE(jint, nativeMuteVideoStream)
(JNIEnv* env, jobject thiz, jlong handle, jboolean muted);
QOVIX_KIT_NATIVE(jint, nativeSetAudioStreamConfiguration)
(JNIEnv* env, jobject thiz, jlong handle, jobject config);
QOVIX_KIT_NATIVE(jint, nativeSetVideoStreamConfiguration)
(JNIEnv* env, jobject thiz, jlong handle, jobject config);
QOVIX_KIT_NATIVE(jint, nativeSwitchResolution)
(JNIEnv* env, jobject thiz, jlong handle, jint width, jint height);
QOVIX_KIT_NATIVE(jint, nativeSwitchCamera)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_KIT_NATIVE(jint, nativeSnapshot)(JNIEnv* env, jobject thiz, jlong handle, jobject callback);
QOVIX_KIT_NATIVE(jint, nativeAdjustRecordingSignalVolume)
(JNIEnv* env, jobject thiz, jlong handle, jint volume);
QOVIX_KIT_NATIVE(jint, nativeSetLogFile)(JNIEnv* env, jobject thiz, jlong handle, jstring path);
QOVIX_KIT_NATIVE(jint, nativeSetLogFilter)(JNIEnv* env, jobject thiz, jlong handle, jint filter);
QOVIX_KIT_NATIVE(jint, nativeSetLogFileSize)(JNIEnv* env, jobject thiz, jlong handle, jint size);
QOVIX_KIT_NATIVE(jint, nativeSetExternalAudioSource)
(JNIEnv* env, jobject thiz, jlong handle, jboolean enable);
QOVIX_KIT_NATIVE(jint, nativeSetExternalVideoSource)
(JNIEnv* env, jobject thiz, jlong handle, jboolean enable);
// I420 planes packed one after the other (Y, then U, then V).
QOVIX_KIT_NATIVE(jint, nativePushExternalVideoFrame)
(JNIEnv* env, jobject thiz, jlong handle, jbyteArray i420, jint width, jint height,
 jlong timestamp_ms);
// Interleaved 16-bit little-endian samples.
QOVIX_KIT_NATIVE(jint, nativePushExternalAudioFrame)
(JNIEnv* env, jobject thiz, jlong handle, jbyteArray pcm, jint samples_per_channel, jint channels,
 jint sample_rate, jlong timestamp_ms);

QOVIX_KIT_NATIVE(jlong, nativeGetCameraCapturer)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_KIT_NATIVE(jlong, nativeGetVideoPreviewRenderer)(JNIEnv* env, jobject thiz, jlong handle);
// A buffer that is not direct: frames are announced without their samples.
QOVIX_KIT_NATIVE(jint, nativeEnableAudioFrameCallback)
(JNIEnv* env, jobject thiz, jlong handle, jobject buffer, jboolean enable);
QOVIX_KIT_NATIVE(jstring, nativeGetSdkVersion)(JNIEnv* env, jclass clazz);
// The screen-capture data object is held by a global reference for the
// call only.
QOVIX_KIT_NATIVE(jint, nativestartScreenCapture)
(JNIEnv* env, jobject thiz, jlong handle, jobject data, jint width, jint height);
QOVIX_KIT_NATIVE(void, nativestopScreenCapture)(JNIEnv* env, jobject thiz, jlong handle);
// A filter or observer already listed (the same Java object) is refused:
// false, and 0 for an observer.
QOVIX_KIT_NATIVE(jboolean, nativeAddVideoFilter)
(JNIEnv* env, jobject thiz, jlong handle, jobject filter);
QOVIX_KIT_NATIVE(jboolean, nativeRemoveVideoFilter)
(JNIEnv* env, jobject thiz, jlong handle, jobject filter);
QOVIX_KIT_NATIVE(jint, nativeRegisterVideoFrameObserver)
(JNIEnv* env, jobject thiz, jlong handle, jobject observer);
QOVIX_KIT_NATIVE(void, nativeUnregisterVideoFrameObserver)
(JNIEnv* env, jobject thiz, jlong handle, jobject observer);

QOVIX_CAMERA_NATIVE(void, nativeRelease)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_CAMERA_NATIVE(jint, nativeSetCameraSource)
(JNIEnv* env, jobject thiz, jlong handle, jint source);
QOVIX_CAMERA_NATIVE(jint, nativeGetCameraSource)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_CAMERA_NATIVE(jboolean, nativeRegisterEventHandler)
(JNIEnv* env, jobject thiz, jlong handle, jobject handler);
QOVIX_CAMERA_NATIVE(jboolean, nativeUnregisterEventHandler)
(JNIEnv* env, jobject thiz, jlong handle, jobject handler);
QOVIX_CAMERA_NATIVE(jboolean, nativeisZoomSupported)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_CAMERA_NATIVE(jint, nativesetZoom)(JNIEnv* env, jobject thiz, jlong handle, jfloat zoom);
QOVIX_CAMERA_NATIVE(jfloat, nativegetMaxZoom)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_CAMERA_NATIVE(jboolean, nativeisFocusSupported)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_CAMERA_NATIVE(jboolean, nativeisAutoFaceFocusSupported)
(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_CAMERA_NATIVE(jint, nativesetFocus)
(JNIEnv* env, jobject thiz, jlong handle, jfloat x, jfloat y);
QOVIX_CAMERA_NATIVE(jint, nativesetAutoFaceFocus)
(JNIEnv* env, jobject thiz, jlong handle, jboolean enable);
QOVIX_CAMERA_NATIVE(jint, nativesetFaceDetection)
(JNIEnv* env, jobject thiz, jlong handle, jboolean enable);

QOVIX_PREVIEW_NATIVE(void, nativeRelease)(JNIEnv* env, jobject thiz, jlong handle);
QOVIX_PREVIEW_NATIVE(jint, nativeSetView)(JNIEnv* env, jobject thiz, jlong handle, jobject view);
QOVIX_PREVIEW_NATIVE(jint, nativeSetRenderMode)(JNIEnv* env, jobject thiz, jlong handle, jint mode);
QOVIX_PREVIEW_NATIVE(jint, nativeSetMirrorMode)(JNIEnv* env, jobject thiz, jlong handle, jint mode);

#endif  // RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_NATIVES_H_
