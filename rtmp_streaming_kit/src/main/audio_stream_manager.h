#ifndef RTMP_STREAMING_KIT_SRC_MAIN_AUDIO_STREAM_MANAGER_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_AUDIO_STREAM_MANAGER_H_

// The audio half of the RTMP user: attaches a sink to the recording or the
// custom audio track, hands each 10 ms frame to the application's
// observers and, while published, brings it to the configured rate and
// channel count, applies the recording volume, encodes it to AAC and gives
// each AAC frame to the RTMP sender.
//
// Thread: the major worker owns it (every operation, the frame drain, its
// destruction); the sinks' frame entry runs on the track's audio thread and
// only copies into a fixed ring of frames.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"
#include "rtmp_streaming_kit/src/main/audio_stream_encoder.h"
#include "rtmp_streaming_kit/src/main/stream_configuration.h"
#include "rtmp_streaming_kit/src/main/stream_track_host.h"
#include "rtmp_streaming_kit/src/rtmp_sender/i_rtmp_sender.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtmp {

// Turns one captured frame into exactly 10 ms of the configured rate and
// channel count: converted when rate or channels differ, padded with its
// last sample when short, scaled by the gain. Frames it cannot turn into
// 10 ms (longer than 10 ms, not 16-bit, more than 2 channels, no samples)
// are refused.
// Thread: one at a time.
class AudioFramePreparer {
 public:
  // Null when the frame is refused; else the samples, valid until the next
  // call. `converted` tells whether the frame went through the converter.
  const int16_t* prepare(const rtc::AudioPcmFrame& frame, int sample_rate_hz, int channels,
                         float gain, size_t* count, bool* converted);
  // The gain applied to one sample, saturating.
  static int16_t applyGain(int16_t sample, float gain);

 private:
  std::unique_ptr<webrtc::PushResampler<int16_t>> resampler_;
  webrtc::AudioFrame converted_;
  int16_t work_[rtc::AudioPcmFrame::kMaxDataSizeSamples] = {};
};

// Carries frames from the sinks' threads to the major worker without
// allocating: a fixed ring of frame slots filled and emptied under a small
// lock. A frame that finds the ring full is dropped and counted. The ring
// tells the pusher when nobody is draining it, so that one drain task is
// posted per burst, not one per frame.
// Thread: any pushes, one pops; members behind mutex_ are locked.
class AudioFrameRing {
 public:
  static constexpr size_t kSlots = 32;  // 320 ms of 10 ms frames

  struct Slot {
    rtc::AudioPcmFrame frame;
    int64_t pts = 0;
  };

  // Copies the frame in. False when the ring is full: the frame is dropped
  // and counted. `start_drain` is set when no drain is pending, and the
  // caller must then start one (or call drainFailed()).
  bool push(const rtc::AudioPcmFrame& frame, int64_t pts, bool* start_drain);
  // Copies the oldest frame out and frees its slot. False when the ring is
  // empty, which also ends the pending drain: the next push starts another.
  bool pop(Slot* out);
  // The drain a push asked for could not be started; the next push asks
  // again.
  void drainFailed();
  uint64_t dropped() const;
  size_t size() const;

 private:
  mutable commons::Mutex mutex_;
  Slot slots_[kSlots] GUARDED_BY(mutex_);
  size_t head_ GUARDED_BY(mutex_) = 0;
  size_t count_ GUARDED_BY(mutex_) = 0;
  bool drain_pending_ GUARDED_BY(mutex_) = false;
  uint64_t dropped_ GUARDED_BY(mutex_) = 0;
};

class RtmpAudioStreamManager {
 public:
  // `host` owns the tracks and outlives the manager; `sender` may be null.
  RtmpAudioStreamManager(IStreamTrackHost* host, std::shared_ptr<IRtmpSender> sender);
  ~RtmpAudioStreamManager();
  RtmpAudioStreamManager(const RtmpAudioStreamManager&) = delete;
  RtmpAudioStreamManager& operator=(const RtmpAudioStreamManager&) = delete;

  // Replaces the encoder: 0, or kStreamFailed when none could be made.
  int initialize(const AudioStreamConfiguration& config);
  // Attaches (or detaches) the sink of source type 1 or 2; 0 for any other
  // type; kStreamNotReady before initialize; else the host's result.
  int setEnabled(int type, bool enabled);
  int publishAudio(const qovix_refptr<rtc::ILocalAudioTrack>& track);
  int unpublishAudio(const qovix_refptr<rtc::ILocalAudioTrack>& track);
  int registerAudioFrameObserver(IStreamAudioFrameObserver* observer);
  void unregisterAudioFrameObserver(IStreamAudioFrameObserver* observer);
  // 0 to 400 (percent), clamped.
  int adjustRecordingSignalVolume(int volume);

  // The frame entry of the sinks (any thread): copies the frame into the
  // ring and, when no drain is pending, posts one to the major worker;
  // false when the ring was full or the drain could not be posted.
  bool onAudioFrame(const rtc::AudioPcmFrame& frame);

  float recordingGain() const { return gain_.load(); }
  // Frames dropped because they could not be made 10 ms of the configured
  // format; major worker.
  int refusedFrames() const { return refused_frames_; }
  int sentFrames() const { return sent_frames_; }
  // Frames dropped because the ring was full (any thread).
  uint64_t ringDroppedFrames() const;
  const AudioStreamConfiguration& configuration() const { return config_; }

 private:
  class Sink;
  struct SharedRing;
  static bool frameEntry(const std::shared_ptr<SharedRing>& ring, const rtc::AudioPcmFrame& frame);
  static int postDrain(SharedRing* ring);
  static void drainTask(SharedRing* ring);

  bool checkReady(const char* operation) const;
  void onFrameTask(const rtc::AudioPcmFrame& frame, int64_t pts);
  bool encodeStep(const rtc::AudioPcmFrame& frame, int64_t pts);

  IStreamTrackHost* const host_;
  std::shared_ptr<IRtmpSender> sender_;
  AudioStreamConfiguration config_;
  std::unique_ptr<AudioStreamEncoder> encoder_;
  bool encoder_ready_ = false;
  bool publishing_ = false;
  int frame_counter_ = 0;
  int refused_frames_ = 0;
  int sent_frames_ = 0;
  std::atomic<float> gain_{1.0f};
  ::rtc::Buffer output_;
  AudioFramePreparer preparer_;
  commons::ObserverSet<IStreamAudioFrameObserver> observers_;
  // Shared with the sinks, which a track may hold after the manager is
  // gone; a drain finding no manager there only empties the ring.
  std::shared_ptr<SharedRing> ring_;
  // The slot a drain copies each frame into; major worker.
  AudioFrameRing::Slot drained_;
  qovix_refptr<rtc::IAudioSinkBase> recording_sink_;
  qovix_refptr<rtc::IAudioSinkBase> custom_sink_;
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_AUDIO_STREAM_MANAGER_H_
