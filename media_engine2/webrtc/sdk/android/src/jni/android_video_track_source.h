#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_ANDROID_VIDEO_TRACK_SOURCE_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_ANDROID_VIDEO_TRACK_SOURCE_H_

// The native source behind a Java capturer: frames arrive as Java buffers,
// are timestamped, cropped and scaled as the adapter decides (rotated when a
// sink wants upright frames) and broadcast to the sinks. The capturer's
// state (live, ended) is kept on the signaling thread, where the state
// observers are called.
//
// Thread: frames on the Java capture thread; SetState from any thread
// (moved to the signaling thread); AdaptOutputFormat from any thread.

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media_engine2/webrtc/media/base/adapting_video_source.h"
#include "media_engine2/webrtc/rtc_base/async_invoker.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/thread.h"
#include "media_engine2/webrtc/rtc_base/timestamp_aligner.h"

namespace webrtc {
namespace jni {

constexpr int32_t kSourceStateInitializing = 0;
constexpr int32_t kSourceStateLive = 1;
constexpr int32_t kSourceStateEnded = 2;

// Implemented by whoever follows the source's state (the application's
// track layer); the engine registers none.
class SourceStateObserver {
 public:
  virtual ~SourceStateObserver() = default;
  virtual void OnChanged() = 0;
};

class AndroidVideoTrackSource : public rtc::AdaptingVideoSource, public rtc::RefCountInterface {
 public:
  // Reference counted; `signaling_thread` must outlive the source.
  static rtc::scoped_refptr<AndroidVideoTrackSource> Create(rtc::Thread* signaling_thread);

  void SetState(int32_t state);
  int32_t state() const { return state_.load(); }
  // Signaling thread.
  void RegisterObserver(SourceStateObserver* observer);
  void UnregisterObserver(SourceStateObserver* observer);

  void OnFrameCaptured(JNIEnv* env, int32_t width, int32_t height, int64_t timestamp_ns,
                       int32_t rotation, jobject j_buffer);
  void AdaptOutputFormat(int32_t width, int32_t height, int32_t fps);

  cricket::VideoAdapter* adapter() { return video_adapter(); }

 protected:
  explicit AndroidVideoTrackSource(rtc::Thread* signaling_thread);
  ~AndroidVideoTrackSource() override;

 private:
  rtc::Thread* const signaling_thread_;
  rtc::AsyncInvoker invoker_;
  std::atomic<int32_t> state_{kSourceStateInitializing};
  std::mutex aligner_mutex_;
  rtc::TimestampAligner aligner_;  // guarded by aligner_mutex_
  // Signaling thread only.
  std::vector<SourceStateObserver*> observers_;
};

// The handle a Java VideoSource holds: the proxy around the inner source.
struct AndroidVideoSourceProxy {
  rtc::scoped_refptr<AndroidVideoTrackSource> internal;
};

// Registers the natives of NativeCapturerObserver, VideoSource and VideoTrack.
void RegisterTrackSourceNatives(JNIEnv* env);

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_ANDROID_VIDEO_TRACK_SOURCE_H_
