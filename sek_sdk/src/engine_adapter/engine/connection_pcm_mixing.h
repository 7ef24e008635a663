#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_CONNECTION_PCM_MIXING_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_CONNECTION_PCM_MIXING_H_

// How a connection sends the PCM tracks published on it (custom PCM, a
// media player's or an effect's audio). Each track sends through an input
// of its own, and the connection sends one stream whichever way:
//
// - While the connection's microphone is published and records, each input
//   queues its track's 10 ms frames as a source of the microphone's audio
//   state's transmit mixer; the mix is handed to the microphone track's
//   frame provider and joins each processed microphone frame.
// - Otherwise, while two or more inputs are published, each queues for the
//   connection's own transmit mixer (its audio core's), whose paced 10 ms
//   tick mixes them and sends one frame a tick.
// - A lone input without a recording microphone sends its frames itself as
//   they are pushed.
//
// A transmit mixer takes three sources at most: an input it refuses sends
// nothing (its pushes answer -1, counted as dropped by the track) rather
// than come between the frames of the one stream, and tries again at the
// route's next change (an input published or gone, the microphone).
//
//   auto route = std::make_shared<PcmMixRoute>([] { return state; });
//   route->setOwnMixer(connection_core, send_node);
//   std::shared_ptr<PcmMixInput> input = route->makeInput(send_node);
//   input->pushPcm(samples, 480, 1, 48000);        // alone: sent at once
//   auto other = route->makeInput(send_node);      // two: both mixed
//   auto microphone = route->holdMicrophone();     // the microphone published
//   route->pulse()->beat();                        // each microphone frame
//
// A queue starts handing out frames once kStartFrames wait (or its limit,
// if smaller) and holds at most its limit (kDefaultMaxFrames unless set),
// the oldest going first. It takes memory only for what waits.
//
// Thread: the route's operations and the microphone's hold run on the
// major worker, the end of an input on the thread that lets it go; pushes
// on the pushing thread; the mixers pull on their worker. Joining and
// leaving a mixer are synchronous tasks there, made without a lock the
// pulls take.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "sek_sdk/src/engine_adapter/base/audio_pcm_input.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// When the published microphone last sent a frame, and whether one is
// published.
// Thread: any.
class MicrophonePulse {
 public:
  // A microphone silent this long sends nothing now.
  static constexpr int64_t kSilentMs = 200;

  void beat();
  bool beating() const;
  void setHeld(bool held) { held_.store(held); }
  // A published microphone that records: its frames carry the mix.
  bool sending() const { return held_.load() && beating(); }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  // Monotonic ms of the last frame.
  std::atomic<int64_t> last_ms_{kNever};
  std::atomic<bool> held_{false};
};

class PcmMixInput : public IAudioPcmInput {
 public:
  // The two mixers an input may queue for.
  enum Mixer { kMicrophoneMixer = 0, kOwnMixer = 1 };

  // 256 s of 10 ms frames: what a pusher ahead of the clock may queue, and
  // the most a limit may ask for (about 50 MB at 48 kHz stereo).
  static constexpr int32_t kDefaultMaxFrames = 25600;
  // What must wait before the first frame is handed out (160 ms): pushes
  // may come late by that much without a gap.
  static constexpr int32_t kStartFrames = 16;
  // 10 ms at 48 kHz in two channels, the most a frame holds.
  static constexpr size_t kMaxFrameSamples = 960;

  // Pushes go to `direct` while no mixer takes them. The microphone's
  // mixer takes them while `pulse` (null: always) says the microphone
  // sends, the input's own mixer otherwise. `ended` runs once the input
  // has left its mixers, on the thread that lets it go.
  PcmMixInput(std::shared_ptr<IAudioPcmInput> direct, std::shared_ptr<const MicrophonePulse> pulse,
              std::function<void()> ended = nullptr);
  ~PcmMixInput() override;
  PcmMixInput(const PcmMixInput&) = delete;
  PcmMixInput& operator=(const PcmMixInput&) = delete;

  // Queueing, only 10 ms frames are taken (-2 for others); a push beyond
  // the limit lets the oldest go. Refused by the mixer that would take
  // them, frames are let go (-1). A push that goes direct lets go what
  // waited.
  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override;
  void setMaxQueuedFrames(int32_t frames) override;
  QueueCounters queueCounters() const override;

  // Becomes a source of `state`'s transmit mixer as `which` and queues for
  // it from now on: false (and refused, when the mixer was there) without
  // a mixer or when the mixer refuses it.
  bool joinMixer(Mixer which, const ::rtc::scoped_refptr<AudioState>& state);
  // Leaves `which`; queued for neither mixer, it sends directly again and
  // what waited is let go (counted as dropped).
  void leaveMixer(Mixer which);
  // Queued for a mixer now.
  bool mixing() const;
  // Refused by `which` since it last tried to join.
  bool refused(Mixer which) const;
  // The input as `which` pulls it (what joinMixer adds to that mixer).
  IAudioMixerSource* mixerSource(Mixer which) { return &faces_[which]; }

 private:
  struct Slot {
    int sampleRate = 0;
    size_t channels = 0;
    size_t samplesPerChannel = 0;
    int16_t samples[kMaxFrameSamples];
  };
  // Where the frames go now.
  enum class Road { kDirect, kRefused, kMicrophoneMixer, kOwnMixer };

  // The input as a source of one of its mixers.
  class Face : public IAudioMixerSource {
   public:
    Face(PcmMixInput* input, Mixer which) : input_(input), which_(which) {}
    // The oldest frame at the asked rate while this mixer takes the
    // queue; muted otherwise.
    int GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override {
      return input_->pull(which_, sample_rate_hz, frame);
    }
    int Ssrc() const override { return input_->id_; }
    // The rate of the frames pushed last; 48000 before the first.
    int PreferredSampleRate() const override { return input_->preferred_rate_.load(); }

   private:
    PcmMixInput* const input_;
    const Mixer which_;
  };

  Road road() const REQUIRES(mutex_);
  int pull(Mixer which, int sample_rate_hz, webrtc::AudioFrame* frame);
  // What takeOldest did with the oldest frame.
  enum class Taken { kNone, kAsIs, kToConvert };
  // Nothing for `which` now: `frame` silenced (kNone). The oldest frame at
  // `sample_rate_hz`: into `frame` (kAsIs). At another rate: into
  // `converted`, or, when that is null, left waiting (both kToConvert).
  Taken takeOldest(Mixer which, int sample_rate_hz, webrtc::AudioFrame* frame,
                   webrtc::AudioFrame* converted) REQUIRES(mutex_);
  // The queue is a ring of slots that grows up to the limit and never
  // shrinks; a slot is made the first time its place is used.
  Slot* pushSlot() REQUIRES(mutex_);
  void dropOldest() REQUIRES(mutex_);
  void dropAll() REQUIRES(mutex_);
  size_t limit() const REQUIRES(mutex_);

  const std::shared_ptr<IAudioPcmInput> direct_;
  const std::shared_ptr<const MicrophonePulse> pulse_;
  const std::function<void()> ended_;
  const int id_;
  std::atomic<int> preferred_rate_{48000};
  Face faces_[2] = {Face(this, kMicrophoneMixer), Face(this, kOwnMixer)};

  // Serialises joining and leaving; never held by a push or a pull.
  commons::Mutex join_mutex_;
  ::rtc::scoped_refptr<AudioState> joined_[2] GUARDED_BY(join_mutex_);

  mutable commons::Mutex mutex_;
  bool in_[2] GUARDED_BY(mutex_) = {false, false};
  bool refused_[2] GUARDED_BY(mutex_) = {false, false};
  bool started_ GUARDED_BY(mutex_) = false;
  int32_t max_frames_ GUARDED_BY(mutex_) = kDefaultMaxFrames;
  std::vector<std::unique_ptr<Slot>> ring_ GUARDED_BY(mutex_);
  size_t head_ GUARDED_BY(mutex_) = 0;
  size_t size_ GUARDED_BY(mutex_) = 0;
  QueueCounters counters_ GUARDED_BY(mutex_);

  // Serialises the conversions of the two mixers' pulls, which share the
  // converted frame and the resampler; a pull at the pushed rate skips it.
  commons::Mutex pull_mutex_;
  webrtc::AudioFrame pulled_ GUARDED_BY(pull_mutex_);
  webrtc::PushResampler<int16_t> resampler_ GUARDED_BY(pull_mutex_);
};

// The PCM inputs of one connection, whether its microphone is published,
// and its own transmit mixer.
class PcmMixRoute : public std::enable_shared_from_this<PcmMixRoute> {
 public:
  // `state` gives the audio state whose transmit mixer mixes the inputs
  // into the microphone (the microphone track's); empty or null: the
  // inputs never mix into the microphone.
  explicit PcmMixRoute(std::function<::rtc::scoped_refptr<AudioState>()> state);
  ~PcmMixRoute();
  PcmMixRoute(const PcmMixRoute&) = delete;
  PcmMixRoute& operator=(const PcmMixRoute&) = delete;

  // A new input over `direct`, mixing at once when the route mixes.
  std::shared_ptr<PcmMixInput> makeInput(std::shared_ptr<IAudioPcmInput> direct);
  // While the answer is held the microphone is published: every input
  // mixes into it while it records.
  std::shared_ptr<void> holdMicrophone();
  bool microphoneHeld() const;
  // Beaten by the microphone's every frame.
  const std::shared_ptr<MicrophonePulse>& pulse() const { return pulse_; }
  // The connection's own transmit mixer (its audio core's `state`) and
  // where its mix goes (`send`): while two or more inputs live, they mix
  // there whenever no microphone records. Null: none (the inputs send on
  // their own then); a mixer set before is let go.
  void setOwnMixer(const ::rtc::scoped_refptr<AudioState>& state,
                   std::shared_ptr<IAudioPcmInput> send);

 private:
  class OwnMixOutput;

  // Brings every live input into the mixers the route asks for now.
  void update() EXCLUDES(mutex_);
  void microphoneArrived();
  void microphoneLeft();

  const std::function<::rtc::scoped_refptr<AudioState>()> state_;
  const std::shared_ptr<MicrophonePulse> pulse_ = std::make_shared<MicrophonePulse>();
  // Serialises the route's changes; taken by no push, pull or mix.
  mutable commons::Mutex mutex_;
  int microphones_ GUARDED_BY(mutex_) = 0;
  std::vector<std::weak_ptr<PcmMixInput>> inputs_ GUARDED_BY(mutex_);
  ::rtc::scoped_refptr<AudioState> own_state_ GUARDED_BY(mutex_);
  std::unique_ptr<OwnMixOutput> own_output_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_CONNECTION_PCM_MIXING_H_
