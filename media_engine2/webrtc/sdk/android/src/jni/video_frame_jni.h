#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_FRAME_JNI_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_FRAME_JNI_H_

// Frames and buffers crossing between the engine and Java without copies. A
// Java buffer becomes a WrappedJavaBuffer (pixels converted only on demand);
// such a buffer goes back to Java as the same Java object; any other buffer
// goes to Java as a WrappedNativeI420Buffer over its native planes. Buffers
// may be made on one thread and dropped on another (the dropping thread is
// attached to the VM on need). A Java exception in a call is printed, cleared
// and logged; the call then gives an empty result.

#include <jni.h>

#include <cstdint>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_frame_buffer.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace webrtc {
namespace jni {

// A native-type buffer holding one Java reference (retain/release) of a
// VideoFrame.Buffer, given back when the last native reference goes.
class WrappedJavaBuffer : public VideoFrameBuffer {
 public:
  // Takes over one Java reference the caller holds. Null for a null buffer.
  static rtc::scoped_refptr<WrappedJavaBuffer> FromOwnedJavaBuffer(JNIEnv* env, jobject j_buffer);
  // Retains the Java buffer first.
  static rtc::scoped_refptr<WrappedJavaBuffer> FromJavaBuffer(JNIEnv* env, jobject j_buffer);

  rtc::scoped_refptr<WrappedJavaBuffer> CropAndScale(JNIEnv* env, int crop_x, int crop_y,
                                                     int crop_width, int crop_height,
                                                     int scale_width, int scale_height);
  // Null when Java has no mirrored buffer.
  rtc::scoped_refptr<WrappedJavaBuffer> Mirror(JNIEnv* env, int32_t value);

  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  // Null when Java fails or hands planes too small for the size.
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;

  jobject JavaBuffer() const { return j_buffer_.obj(); }

 protected:
  WrappedJavaBuffer(JNIEnv* env, int width, int height, jobject j_buffer);
  ~WrappedJavaBuffer() override;

 private:
  const int width_;
  const int height_;
  JavaGlobalRef<jobject> j_buffer_;
};

// Null (with an error line) when a plane is not direct or its capacity is
// below stride x rows, or a stride is narrower than its row.
rtc::scoped_refptr<I420BufferInterface> WrapOwnedJavaI420Buffer(JNIEnv* env, int width, int height,
                                                                jobject j_buffer);

// The Java buffer is retained; render time keeps whole milliseconds.
VideoFrame JavaToNativeVideoFrame(JNIEnv* env, jobject j_frame, uint32_t rtp_timestamp);
// Null when the buffer cannot be handed over. End with ReleaseJavaVideoFrame.
JavaLocalRef<jobject> NativeToJavaVideoFrame(JNIEnv* env, const VideoFrame& frame);
void ReleaseJavaVideoFrame(JNIEnv* env, jobject j_frame);
int64_t JavaVideoFrameTimestampNs(JNIEnv* env, jobject j_frame);
JavaLocalRef<jobject> NativeToJavaI420Buffer(JNIEnv* env,
                                             const rtc::scoped_refptr<I420BufferInterface>& buffer);

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_FRAME_JNI_H_
