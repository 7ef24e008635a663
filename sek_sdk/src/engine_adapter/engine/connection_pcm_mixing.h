#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_CONNECTION_PCM_MIXING_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_CONNECTION_PCM_MIXING_H_

// How a connection sends the PCM tracks published on it (custom PCM, a
// media player's or an effect's audio). Each track sends through an input
// of its own. While the connection's microphone is published too, the input
// queues the track's 10 ms frames as a source of the audio state's transmit
// mixer; the mix is handed to the microphone track's frame provider and
// joins each processed microphone frame, so the connection sends one frame
// a tick with every source in it. Without the microphone the input sends
// the frames itself as they are pushed, and so it does while the published
// microphone sends nothing (a device that does not record), so that the
// track is still heard.
//
//   auto route = std::make_shared<PcmMixRoute>([] { return state; });
//   std::shared_ptr<PcmMixInput> input = route->makeInput(send_node);
//   input->pushPcm(samples, 480, 1, 48000);        // sent at once
//   auto microphone = route->holdMicrophone();     // the microphone published
//   route->pulse()->beat();                        // each microphone frame
//   input->pushPcm(samples, 480, 1, 48000);        // queued for the mixer
//
// A queue starts handing out frames once kStartFrames wait (or its limit,
// if smaller) and holds at most its limit (kDefaultMaxFrames unless set),
// the oldest going first. It takes memory only for what waits.
//
// Threads: the route's operations and the microphone's hold run on the
// major worker; pushes on the pushing thread; the mixer pulls on its own
// worker. Joining and leaving the mixer are synchronous tasks there, made
// without a lock the pulls take.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "sek_sdk/src/engine_adapter/audio_pcm_input.h"
#include "sek_sdk/src/engine_adapter/audio_track_engine.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// When the published microphone last sent a frame (any thread).
class MicrophonePulse {
 public:
  // A microphone silent this long sends nothing now.
  static constexpr int64_t kSilentMs = 200;

  void beat();
  bool beating() const;

 private:
  static constexpr int64_t kNever = INT64_MIN;
  // Monotonic ms of the last frame.
  std::atomic<int64_t> last_ms_{kNever};
};

class PcmMixInput : public IAudioPcmInput, public IAudioMixerSource {
 public:
  // 256 s of 10 ms frames: what a pusher ahead of the clock may queue, and
  // the most a limit may ask for (about 50 MB at 48 kHz stereo).
  static constexpr int32_t kDefaultMaxFrames = 25600;
  // What must wait before the first frame is handed out (160 ms): pushes
  // may come late by that much without a gap.
  static constexpr int32_t kStartFrames = 16;
  // 10 ms at 48 kHz in two channels, the most a frame holds.
  static constexpr size_t kMaxFrameSamples = 960;

  // Pushes go to `direct` while the input does not mix, or while `pulse`
  // (null: always) says the microphone sends nothing.
  PcmMixInput(std::shared_ptr<IAudioPcmInput> direct, std::shared_ptr<const MicrophonePulse> pulse);
  ~PcmMixInput() override;
  PcmMixInput(const PcmMixInput&) = delete;
  PcmMixInput& operator=(const PcmMixInput&) = delete;

  // Mixing, only 10 ms frames are taken (-2 for others); a push beyond the
  // limit lets the oldest go. A push that finds the microphone silent is
  // sent, and what waited is let go.
  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override;
  void setMaxQueuedFrames(int32_t frames) override;
  QueueCounters queueCounters() const override;

  // As a source of the transmit mixer: the oldest frame at the asked rate,
  // or muted while none may be handed out.
  int GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override;
  int Ssrc() const override { return id_; }
  // The rate of the frames pushed last; 48000 before the first.
  int PreferredSampleRate() const override { return preferred_rate_.load(); }

  // Becomes a source of `state`'s transmit mixer and queues from now on:
  // false (and it goes on sending directly) without a mixer or when the
  // mixer refuses it.
  bool joinMixer(const ::rtc::scoped_refptr<AudioState>& state);
  // Sends directly again; what waited is let go (counted as dropped).
  void leaveMixer();
  bool mixing() const;

 private:
  struct Slot {
    int sampleRate = 0;
    size_t channels = 0;
    size_t samplesPerChannel = 0;
    int16_t samples[kMaxFrameSamples];
  };

  // The queue is a ring of slots that grows up to the limit and never
  // shrinks; a slot is made the first time its place is used.
  Slot* pushSlot() REQUIRES(mutex_);
  void dropOldest() REQUIRES(mutex_);
  size_t limit() const REQUIRES(mutex_);

  const std::shared_ptr<IAudioPcmInput> direct_;
  const std::shared_ptr<const MicrophonePulse> pulse_;
  const int id_;
  std::atomic<int> preferred_rate_{48000};

  // Serialises joining and leaving; never held by a push or a pull.
  commons::Mutex join_mutex_;
  ::rtc::scoped_refptr<AudioState> joined_ GUARDED_BY(join_mutex_);

  mutable commons::Mutex mutex_;
  bool mixing_ GUARDED_BY(mutex_) = false;
  bool started_ GUARDED_BY(mutex_) = false;
  int32_t max_frames_ GUARDED_BY(mutex_) = kDefaultMaxFrames;
  std::vector<std::unique_ptr<Slot>> ring_ GUARDED_BY(mutex_);
  size_t head_ GUARDED_BY(mutex_) = 0;
  size_t size_ GUARDED_BY(mutex_) = 0;
  QueueCounters counters_ GUARDED_BY(mutex_);

  // The pulling thread only.
  webrtc::AudioFrame pulled_;
  webrtc::PushResampler<int16_t> resampler_;
};

// The PCM inputs of one connection and whether its microphone is published.
class PcmMixRoute : public std::enable_shared_from_this<PcmMixRoute> {
 public:
  // `state` gives the audio state whose transmit mixer mixes the inputs
  // into the microphone (the microphone track's); empty or null: the
  // inputs always send directly.
  explicit PcmMixRoute(std::function<::rtc::scoped_refptr<AudioState>()> state);
  ~PcmMixRoute();
  PcmMixRoute(const PcmMixRoute&) = delete;
  PcmMixRoute& operator=(const PcmMixRoute&) = delete;

  // A new input over `direct`, mixing at once while the microphone is held.
  std::shared_ptr<PcmMixInput> makeInput(std::shared_ptr<IAudioPcmInput> direct);
  // While the answer is held the microphone is published: every input
  // mixes.
  std::shared_ptr<void> holdMicrophone();
  bool microphoneHeld() const;
  // Beaten by the microphone's every frame.
  const std::shared_ptr<MicrophonePulse>& pulse() const { return pulse_; }

 private:
  void microphoneArrived();
  void microphoneLeft();

  const std::function<::rtc::scoped_refptr<AudioState>()> state_;
  const std::shared_ptr<MicrophonePulse> pulse_ = std::make_shared<MicrophonePulse>();
  mutable commons::Mutex mutex_;
  int microphones_ GUARDED_BY(mutex_) = 0;
  std::vector<std::weak_ptr<PcmMixInput>> inputs_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_CONNECTION_PCM_MIXING_H_
