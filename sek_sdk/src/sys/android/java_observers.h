#ifndef SEK_SDK_SRC_SYS_ANDROID_JAVA_OBSERVERS_H_
#define SEK_SDK_SRC_SYS_ANDROID_JAVA_OBSERVERS_H_

// The bridges between the engine's frame, metadata and encoded-image
// observers and the application's Java observers. Each keeps only the key of
// its Java observer in the process object table (a weak reference): every
// call resolves the key to a short-lived global reference and gives a fixed
// default answer when the observer is gone. Audio and encoded images reach
// Java as direct byte buffers over the engine's memory, so Java reads (and
// for audio may rewrite) them in place during the call.
//
//   auto bridge = std::make_unique<JavaAudioFrameObserver>(wrapJavaObserver(env, observer));
//   media_engine->registerAudioFrameObserver(bridge.get());
//
// Thread: whichever engine thread delivers a callback (attached to the VM on
// need); no lock, no state across calls but the metadata size.

#include <jni.h>

#include <atomic>
#include <cstdint>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

// Enters `observer` in the object table under a weak reference; its key, or
// 0 for a null observer or without a runtime.
uint32_t wrapJavaObserver(JNIEnv* env, jobject observer);

class JavaAudioFrameObserver : public IAudioFrameObserver {
 public:
  explicit JavaAudioFrameObserver(uint32_t observer_key) : observer_key_(observer_key) {}
  ~JavaAudioFrameObserver() override;
  JavaAudioFrameObserver(const JavaAudioFrameObserver&) = delete;
  JavaAudioFrameObserver& operator=(const JavaAudioFrameObserver&) = delete;

  // True once Java was called (whatever Java answered).
  bool onRecordAudioFrame(AudioFrame& frame) override;
  bool onPlaybackAudioFrame(AudioFrame& frame) override;
  bool onMixedAudioFrame(AudioFrame& frame) override;
  // Java's answer.
  bool onPlaybackAudioFrameBeforeMixing(uid_t uid, AudioFrame& frame) override;

 private:
  bool deliver(const char* method, AudioFrame& frame);
  const uint32_t observer_key_;
  // The key's observer as a weak global reference, taken from the object
  // table on the first frame: later frames resolve it without the table's
  // lock. Set once (audio threads may race for it), deleted with the bridge.
  std::atomic<jweak> weak_{nullptr};
};

class JavaMetadataObserver : public IMetadataObserver {
 public:
  explicit JavaMetadataObserver(uint32_t observer_key) : observer_key_(observer_key) {}
  ~JavaMetadataObserver() override = default;

  // Java's answer clamped to [0, kMaxMetadataSize] (a negative answer is 0);
  // 0 without an observer, the stored size then unchanged.
  int getMaxMetadataSize() override;
  // Copies at most the stored size of Java's bytes into `metadata.buffer`.
  bool onReadyToSendMetadata(VideoMetadata& metadata) override;
  void onMetadataReceived(const VideoMetadata& metadata) override;

  // The engine's metadata buffer holds this many bytes.
  static constexpr int kMaxMetadataSize = 1024;
  int maxMetadataSize() const { return max_metadata_size_.load(); }

 private:
  const uint32_t observer_key_;
  std::atomic<int> max_metadata_size_{-1};
};

class JavaVideoFrameObserver : public IVideoFrameObserver {
 public:
  explicit JavaVideoFrameObserver(uint32_t observer_key) : observer_key_(observer_key) {}
  ~JavaVideoFrameObserver() override = default;

  // A local frame (owner uid 0) goes to onCaptureVideoFrame, a remote one to
  // onRenderVideoFrame with its connection; Java's answer.
  bool onFrame(const media::base::VideoFrame& frame, const VideoTrackInfo& info) override;
  bool onCaptureVideoFrame(const webrtc::VideoFrame& frame);
  bool onRenderVideoFrame(uint32_t uid, conn_id_t connection_id, const webrtc::VideoFrame& frame);
  // 1, 2, 3, 4, 8, 10, 11 and 16 as Java answers them, any other value 0;
  // 1 without an observer.
  int getVideoFormatPreference();
  bool getRotationApplied();
  bool getMirrorApplied();

 private:
  const uint32_t observer_key_;
};

class JavaEncodedImageReceiver : public IVideoEncodedImageReceiver {
 public:
  explicit JavaEncodedImageReceiver(uint32_t observer_key) : observer_key_(observer_key) {}
  ~JavaEncodedImageReceiver() override = default;

  // True when nothing reached Java (no receiver, no buffer), false after the
  // Java call.
  bool onEncodedVideoImageReceived(const uint8_t* image, size_t length,
                                   const EncodedVideoFrameInfo& info) override;

 private:
  const uint32_t observer_key_;
};

// The Java values the bridges hand over; null when Java raised (cleared).
jobject newEncodedVideoFrameInfo(JNIEnv* env, const EncodedVideoFrameInfo& info);
jobject newRtcConnection(JNIEnv* env, int connection_id);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_JAVA_OBSERVERS_H_
