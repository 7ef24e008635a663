#ifndef SEK_SDK_SRC_SYS_ANDROID_JAVA_OBSERVERS_H_
#define SEK_SDK_SRC_SYS_ANDROID_JAVA_OBSERVERS_H_

// The bridges between the engine's frame, metadata and encoded-image
// observers and the application's Java observers. Each holds its Java
// observer only weakly (JavaObserverRef): every call takes a local reference
// for its length and gives a fixed default answer once Java has collected
// the observer, so a registered bridge never keeps its observer alive.
// Audio and encoded images reach Java as direct byte buffers over the
// engine's memory, so Java reads (and for audio may rewrite) them in place
// during the call.
//
//   auto bridge = std::make_unique<JavaAudioFrameObserver>(wrapJavaObserver(env, observer));
//   media_engine->registerAudioFrameObserver(bridge.get());
//
// Thread: whichever engine thread delivers a callback (attached to the VM on
// need); no lock, no state across calls but the observer's weak reference
// and the metadata size.

#include <jni.h>

#include <atomic>
#include <cstdint>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

// Enters `observer` in the object table under a weak reference; its key, or
// 0 for a null observer or without a runtime.
uint32_t wrapJavaObserver(JNIEnv* env, jobject observer);

// A bridge's Java observer: its key in the object table and, taken from the
// table on first use, the observer's own weak global reference, so that
// later calls resolve it without the table's lock and lookup, and keep to
// the object first found under the key; with the observer's method ids.
// Each is set once (engine threads may race for it); the reference is
// deleted with the holder.
class JavaObserverRef {
 public:
  explicit JavaObserverRef(uint32_t key) : key_(key) {}
  ~JavaObserverRef();
  JavaObserverRef(const JavaObserverRef&) = delete;
  JavaObserverRef& operator=(const JavaObserverRef&) = delete;

  uint32_t key() const { return key_; }
  // The weak reference, taken on the first call that finds the observer
  // alive in the table; null before that (the key names no live Java
  // object) or when Java raised.
  jweak weak(JNIEnv* env);
  // The bridge's method `slot` (each bridge numbers its own), looked up on
  // the class of `observer` (the object weak() names) on first use; null,
  // with Java's exception cleared and logged, when that class lacks it.
  jmethodID method(JNIEnv* env, jobject observer, int slot, const char* name,
                   const char* signature);

  // The weak references the holders have taken and not yet deleted.
  static int liveWeakReferencesForTesting();

  static constexpr int kMethodSlots = 5;

 private:
  const uint32_t key_;
  std::atomic<jweak> weak_{nullptr};
  std::atomic<jmethodID> methods_[kMethodSlots] = {};
};

class JavaAudioFrameObserver : public IAudioFrameObserver {
 public:
  explicit JavaAudioFrameObserver(uint32_t observer_key) : observer_(observer_key) {}
  ~JavaAudioFrameObserver() override = default;
  JavaAudioFrameObserver(const JavaAudioFrameObserver&) = delete;
  JavaAudioFrameObserver& operator=(const JavaAudioFrameObserver&) = delete;

  // True once Java was called (whatever Java answered).
  bool onRecordAudioFrame(AudioFrame& frame) override;
  bool onPlaybackAudioFrame(AudioFrame& frame) override;
  bool onMixedAudioFrame(AudioFrame& frame) override;
  // Java's answer.
  bool onPlaybackAudioFrameBeforeMixing(uid_t uid, AudioFrame& frame) override;

 private:
  // `index` picks the method's cached id: 0 record, 1 playback, 2 mixed.
  bool deliver(int index, const char* method, AudioFrame& frame);
  JavaObserverRef observer_;
};

class JavaMetadataObserver : public IMetadataObserver {
 public:
  explicit JavaMetadataObserver(uint32_t observer_key) : observer_(observer_key) {}
  ~JavaMetadataObserver() override = default;
  JavaMetadataObserver(const JavaMetadataObserver&) = delete;
  JavaMetadataObserver& operator=(const JavaMetadataObserver&) = delete;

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
  JavaObserverRef observer_;
  std::atomic<int> max_metadata_size_{-1};
};

class JavaVideoFrameObserver : public IVideoFrameObserver {
 public:
  explicit JavaVideoFrameObserver(uint32_t observer_key) : observer_(observer_key) {}
  ~JavaVideoFrameObserver() override = default;
  JavaVideoFrameObserver(const JavaVideoFrameObserver&) = delete;
  JavaVideoFrameObserver& operator=(const JavaVideoFrameObserver&) = delete;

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
  JavaObserverRef observer_;
};

class JavaEncodedImageReceiver : public IVideoEncodedImageReceiver {
 public:
  explicit JavaEncodedImageReceiver(uint32_t observer_key) : observer_(observer_key) {}
  ~JavaEncodedImageReceiver() override = default;
  JavaEncodedImageReceiver(const JavaEncodedImageReceiver&) = delete;
  JavaEncodedImageReceiver& operator=(const JavaEncodedImageReceiver&) = delete;

  // True when nothing reached Java (no receiver, no buffer), false after the
  // Java call.
  bool onEncodedVideoImageReceived(const uint8_t* image, size_t length,
                                   const EncodedVideoFrameInfo& info) override;

 private:
  JavaObserverRef observer_;
};

// The Java values the bridges hand over; null when Java raised (cleared).
jobject newEncodedVideoFrameInfo(JNIEnv* env, const EncodedVideoFrameInfo& info);
jobject newRtcConnection(JNIEnv* env, int connection_id);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_SYS_ANDROID_JAVA_OBSERVERS_H_
