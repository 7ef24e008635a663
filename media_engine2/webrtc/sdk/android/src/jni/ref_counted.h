#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_REF_COUNTED_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_REF_COUNTED_H_

// The reference-counting contract of native objects whose handles Java holds
// (JniCommon.nativeAddRef / nativeReleaseRef): add-reference first, release
// second; the last release destroys the object.

namespace webrtc {
namespace jni {

class RefCountInterface {
 public:
  virtual void AddRef() const = 0;
  virtual void Release() const = 0;

 protected:
  virtual ~RefCountInterface() = default;
};

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_REF_COUNTED_H_
