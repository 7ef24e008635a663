#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_SIMPLE_PLAYER_ANDROID_MEDIA_PLAYER_SOURCE_ANDROID_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_SIMPLE_PLAYER_ANDROID_MEDIA_PLAYER_SOURCE_ANDROID_H_

// The media player source over the application's Java media layer
// (io.qovix.rtc2.internal.SimpleMediaPlayerSource): Java opens and decodes
// the media; while playing, a 10 ms timer pulls one interval of PCM per 10 ms
// of wall clock from Java's direct buffers into the PCM sender, catching up
// after a stall.
//
//   MediaPlayerSourceAndroid::install();  // the default and simple types
//   auto source = factory->createMediaPlayerSource(MEDIA_PLAYER_SOURCE_DEFAULT);
//
// Installed for the default and simple source types by the Android capture
// install (sek_sdk/src/sys/android/android_capture_install.h); the pull runs on
// the player worker, Java exceptions are cleared and reported as failed calls.

#include <jni.h>

#include <atomic>
#include <cstdint>

#include "sek_sdk/src/main/core/media_player/pulling_media_player_source.h"

namespace qovix {
namespace rtc {

// Thread: the source's worker ("PlayerWorker") owns it: every do-operation,
// the pull timer and every Java call run there.
class MediaPlayerSourceAndroid : public PullingMediaPlayerSource {
 public:
  // Makes this the concrete source of types 0 and 2, and the media node
  // factory's media player source maker. Any thread.
  static void install();

  MediaPlayerSourceAndroid(qovix_refptr<IMediaNodeFactory> factory, const WorkerRef& worker);
  ~MediaPlayerSourceAndroid() override;

  // Any thread: Java buffers shorter than one interval, dropped unread.
  int64_t shortBuffersDropped() const { return short_buffers_.load(); }

 protected:
  bool doOpen(const char* url, int64_t start_pos) override;
  void doSeek(int64_t pos_ms) override;
  void doGetDuration(int64_t* out) override;
  void doGetPlayPosition(int64_t* out) override;
  void doGetStreamCount(int64_t* out) override;
  void doGetStreamInfo(int64_t index, media::base::MediaStreamInfo* info) override;
  bool pullInterval() override;

 private:
  // The worker's environment with the Java source, or null (no VM, no
  // object).
  JNIEnv* javaEnv() const { return java_source_ != nullptr ? env_ : nullptr; }
  // A Java query of one number: `fallback` when it throws.
  jlong callLong(const char* name, jlong fallback);
  jint callInt(const char* name, jint fallback);
  void releaseJava(JNIEnv* env);

  int32_t samples_per_10ms_ = 0;
  int32_t bytes_per_sample_ = 0;
  int32_t channels_ = 0;
  int32_t sample_rate_ = 0;
  jobject java_source_ = nullptr;
  // The worker thread's own environment, taken when the Java source is made.
  JNIEnv* env_ = nullptr;
  // The ids one pull calls, looked up with the Java source; null when
  // missing.
  jmethodID acquire_ = nullptr;
  jmethodID is_error_ = nullptr;
  jmethodID is_end_ = nullptr;
  jmethodID get_buffer_ = nullptr;
  std::atomic<int64_t> short_buffers_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_SIMPLE_PLAYER_ANDROID_MEDIA_PLAYER_SOURCE_ANDROID_H_
