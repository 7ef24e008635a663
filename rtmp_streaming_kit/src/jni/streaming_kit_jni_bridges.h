#ifndef RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_JNI_BRIDGES_H_
#define RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_JNI_BRIDGES_H_

// The streaming kit's two directions to Java: readers of the Java
// configuration objects, and bridges that turn the kit's callbacks into
// calls of Java objects. A bridge holds one global reference to its Java
// object and takes the calling thread's environment on every call
// (attaching a native thread when needed). Any Java exception is described,
// cleared and logged; the call then goes on as if Java had returned.

#include <jni.h>

#include <atomic>

#include "rtmp_streaming_kit/src/main/i_streaming_kit.h"

namespace qovix {
namespace streaming {

// True when an exception was pending (it is cleared and logged with `what`).
bool clearJavaException(JNIEnv* env, const char* what);

// The record with the getters' values; fields a getter that raised could
// not give keep their defaults and `*ok` (when given) becomes false.
AudioStreamConfiguration readAudioStreamConfiguration(JNIEnv* env, jobject config,
                                                      bool* ok = nullptr);
// maxBitrate and minBitrate stay 960 and 600: Java does not set them.
VideoStreamConfiguration readVideoStreamConfiguration(JNIEnv* env, jobject config,
                                                      bool* ok = nullptr);

// Thread: the kit's callback worker calls it.
class StreamingEventHandlerJni : public IStreamingEventHandler {
 public:
  StreamingEventHandlerJni(JNIEnv* env, jobject handler);
  ~StreamingEventHandlerJni() override;
  StreamingEventHandlerJni(const StreamingEventHandlerJni&) = delete;
  StreamingEventHandlerJni& operator=(const StreamingEventHandlerJni&) = delete;

  void onStartStreamingSuccess() override;
  void onStartStreamingFailure(int error, const char* message) override;
  void onMediaStreamingError(int error, const char* message) override;
  void onStreamingConnectionStateChanged(int state) override;

 private:
  void callWithMessage(const char* method, int error, const char* message);
  jobject handler_ = nullptr;
};

// Shared by the camera holder's list and the camera's observers.
// Thread: the kit's major worker calls it; the last owner may drop it on any
// thread.
class VideoDeviceEventHandlerJni : public IVideoDeviceEventObserver {
 public:
  VideoDeviceEventHandlerJni(JNIEnv* env, jobject handler);
  ~VideoDeviceEventHandlerJni() override;
  VideoDeviceEventHandlerJni(const VideoDeviceEventHandlerJni&) = delete;
  VideoDeviceEventHandlerJni& operator=(const VideoDeviceEventHandlerJni&) = delete;
  void onVideoDeviceError(int error) override;
  jobject handler() const { return handler_; }

 private:
  jobject handler_ = nullptr;
};

// The application's view of each captured frame: the planes are copied into
// a frame buffer Java can hold.
// Thread: the major worker calls it.
class VideoFrameObserverJni : public rtmp::IStreamVideoFrameObserver {
 public:
  VideoFrameObserverJni(JNIEnv* env, jobject observer);
  ~VideoFrameObserverJni() override;
  VideoFrameObserverJni(const VideoFrameObserverJni&) = delete;
  VideoFrameObserverJni& operator=(const VideoFrameObserverJni&) = delete;
  bool onFrame(const media::base::VideoFrame& frame) override;
  jobject observer() const { return observer_; }

 private:
  jobject observer_ = nullptr;
};

// A camera filter written in Java; reference counted, made with the
// creator's reference.
// Thread: the thread that filters camera frames calls it.
class VideoFilterJni : public rtc::IVideoFilter {
 public:
  static qovix_refptr<VideoFilterJni> create(JNIEnv* env, jobject filter);
  void AddRef() const override;
  // 0 when this dropped the last reference (the bridge is gone), else 1.
  int Release() const override;

  bool usesRawFrames() override { return false; }
  // Only engine frames reach Java.
  bool adaptRawFrame(const media::base::VideoFrame&, media::base::VideoFrame&) override {
    return false;
  }
  // False, leaving `out` as it was, when Java answers null or raises.
  bool adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) override;
  jobject filter() const { return filter_; }

 protected:
  VideoFilterJni(JNIEnv* env, jobject filter);
  ~VideoFilterJni() override;

 private:
  jobject filter_ = nullptr;
  mutable std::atomic<int> references_{0};
};

// Made per request; deletes itself once it has answered.
// Thread: the major worker calls it (the video frame task).
class SnapshotCallbackJni : public rtmp::ISnapshotCallback {
 public:
  SnapshotCallbackJni(JNIEnv* env, jobject callback);
  SnapshotCallbackJni(const SnapshotCallbackJni&) = delete;
  SnapshotCallbackJni& operator=(const SnapshotCallbackJni&) = delete;
  void onSnapshot(const uint8_t* rgba, size_t size, int width, int height) override;
  // For a request the kit refused: frees the bridge without calling Java.
  void discard() { delete this; }

 protected:
  ~SnapshotCallbackJni() override;

 private:
  jobject callback_ = nullptr;
};

}  // namespace streaming
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_JNI_STREAMING_KIT_JNI_BRIDGES_H_
