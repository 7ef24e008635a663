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

#include <jni.h>

#include <atomic>
#include <cstdint>

#include "sek_sdk/src/main/core/media_player/media_player_source_impl.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"

namespace qovix {
namespace rtc {

// Owned by the source's worker ("PlayerWorker"): every do-operation, the
// pull timer and every Java call run there.
class MediaPlayerSourceAndroid : public MediaPlayerSourceImpl {
 public:
  // Makes this the concrete source of types 0 and 2, and the media node
  // factory's media player source maker. Any thread.
  static void install();

  MediaPlayerSourceAndroid(qovix_refptr<IMediaNodeFactory> factory, const WorkerRef& worker);
  ~MediaPlayerSourceAndroid() override;

  // Any thread: Java buffers shorter than one interval, dropped unread.
  int64_t shortBuffersDropped() const { return short_buffers_.load(); }
  // Any thread: the most intervals one timer tick pushed.
  int64_t longestCatchUpRun() const { return longest_run_.load(); }
  // Any thread, for measurements: `count` pulls at once on the worker,
  // outside the timer; the intervals pushed.
  int64_t pullNowForTesting(int count);

 protected:
  bool doOpen(const char* url, int64_t start_pos) override;
  void doPlay() override;
  void doPause() override;
  bool doStop() override;
  void doResume() override;
  void doSeek(int64_t pos_ms) override;
  void doGetDuration(int64_t* out) override;
  void doGetPlayPosition(int64_t* out) override;
  void doGetStreamCount(int64_t* out) override;
  void doGetStreamInfo(int64_t index, media::base::MediaStreamInfo* info) override;

 private:
  void onTick();
  // One interval; false when the run must end (the source stopped or
  // failed).
  bool pullInterval();
  // The worker's environment with the Java source, or null (no VM, no
  // object).
  JNIEnv* javaEnv();
  // A Java query of one number: `fallback` when it throws.
  jlong callLong(const char* name, jlong fallback);
  jint callInt(const char* name, jint fallback);
  void releaseJava(JNIEnv* env);

  int32_t samples_per_10ms_ = 0;
  int32_t bytes_per_sample_ = 0;
  int32_t channels_ = 0;
  int32_t sample_rate_ = 0;
  commons::IoTimerPtr pull_timer_;
  jobject java_source_ = nullptr;
  bool paused_ = false;
  uint64_t last_position_report_ = 0;
  int64_t intervals_pulled_ = 0;
  uint64_t pull_start_ = 0;
  std::atomic<int64_t> short_buffers_{0};
  std::atomic<int64_t> longest_run_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_SIMPLE_PLAYER_ANDROID_MEDIA_PLAYER_SOURCE_ANDROID_H_
