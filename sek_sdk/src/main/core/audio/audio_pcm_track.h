#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_PCM_TRACK_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_PCM_TRACK_H_

// The local audio track fed by an application's PCM sender (custom audio,
// a media player's audio, a recording device's source). Its source
// (PcmTrackSource), started by the first attach, sink or local playback, cuts
// the pushes into 10 ms frames, applies the publish volume and the track's
// filters, hands each frame to the application's audio sinks and, while the
// track is enabled and published, sends it through the PCM input its audio
// stream manager gave it (the connection's send node). Local playback plays
// the pushed audio, at the playout volume, through the engine's local
// playback mixer.
//
//   auto sender = factory->createAudioPcmDataSender();
//   auto track = service->createCustomAudioTrack(sender);
//   track->adjustPublishVolume(50);
//   local_user->publishAudio(track);
//   sender->sendAudioPcmData(samples, 0, 480, 2, 1, 48000);   // 10 ms mono
//
// As with the sender, the bytes per sample cover every channel: 16-bit
// stereo is 4.
//
// Thread: the track's operations run on the major worker (the volume
// setters, setMaxBufferedFrames and the sender accessors on the caller's
// thread); frames on the pushing thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "sek_sdk/src/engine_adapter/base/audio_pcm_input.h"
#include "sek_sdk/src/main/core/audio/audio_local_track.h"
#include "sek_sdk/src/main/core/audio/pcm_track_source.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class AudioSinkAdapter;
class LocalPlaybackSource;

class LocalAudioPcmTrack : public LocalAudioTrackImpl, public IAudioPcmDataSink {
 public:
  static constexpr const char* kPcmTag = "[LAC]";

  // A null sender: none until setAudioPcmDataSender.
  explicit LocalAudioPcmTrack(const qovix_refptr<IAudioPcmDataSender>& sender);

  // Becomes a sink of `sender` and stops being one of the previous sender
  // (that removal waits for a push inside this track). Not with a lock
  // held that a push takes.
  void setAudioPcmDataSender(const qovix_refptr<IAudioPcmDataSender>& sender);
  qovix_refptr<IAudioPcmDataSender> getAudioPcmDataSender() const;

  // 0..100 (values beyond are held there); the source's gain or the local
  // playback's volume follow at once.
  int adjustPublishVolume(int volume) override;
  int getPublishVolume(int* volume) override;
  int adjustPlayoutVolume(int volume) override;
  int getPlayoutVolume(int* volume) override;
  // True for every non-null sink (a sink already there stays as it is).
  bool addAudioSink(const qovix_refptr<IAudioSinkBase>& sink, const AudioSinkWants& wants) override;
  bool removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) override;
  void setEnabled(bool enable) override;
  // The source's id and counters once it exists: the 10 ms frames pushed,
  // sent and dropped (refused by the send path, or let go by the queue that
  // holds them for the transmit mixer while the microphone is published
  // beside the track: its oldest beyond the limit, and what waited when it
  // ended), those the queue holds now and the mixer's pulls that found none.
  LocalAudioTrackStatistics getStatistics() override;
  // -1 without a media engine; 0 otherwise (nothing plays without an audio
  // device).
  int enableLocalPlayback(bool enable) override;
  void attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
              const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) override;
  // Drops the PCM input too. A track that is not attached only warns: it
  // has nothing to give back.
  void detach(DetachReason reason) override;
  // The most 10 ms frames the track's queue for the transmit mixer holds;
  // 0 or less: the queue's own default (25600, 256 s), which is also the
  // most it holds. Kept for later inputs.
  void setMaxBufferedFrames(int32_t frames) override;
  // Takes the engine's PCM input.
  void takeEngineInput(IAudioStreamEngine* engine) override;
  // Where frames go while enabled and attached; null: nowhere.
  void setPcmInput(std::shared_ptr<IAudioPcmInput> input);

  // False when the frame was refused (its format), or not sent (not
  // enabled, not attached, without a PCM input, or refused there). Frames
  // reach the sinks either way.
  bool onAudioPcmData(const void* data, uint32_t capture_timestamp, size_t samples_per_channel,
                      size_t bytes_per_sample, size_t number_of_channels,
                      uint32_t sample_rate_hz) override;

  bool hasPcmInput() const;
  // The last value of setMaxBufferedFrames (-1: never set).
  int32_t maxBufferedFrames() const { return max_buffered_frames_.load(); }

 protected:
  ~LocalAudioPcmTrack() override;

 private:
  // All below run on the major worker.
  PcmTrackSource* ensureSource();
  void releaseSourceIfUnused();
  int addSinkTask(const qovix_refptr<IAudioSinkBase>& sink, const AudioSinkWants& wants);
  int removeSinkTask(IAudioSinkBase* sink);
  int enableLocalPlaybackTask(bool enable);
  // Points the source's output at the input while enabled and attached.
  void updateOutput();
  // Replaces the input, keeping what the old one counted.
  void replaceInput(std::shared_ptr<IAudioPcmInput> input) REQUIRES(mutex_);

  mutable commons::Mutex sender_mutex_;
  qovix_refptr<IAudioPcmDataSender> sender_ GUARDED_BY(sender_mutex_);

  mutable commons::Mutex mutex_;
  // Held so that the input outlives every push that reached it.
  std::shared_ptr<IAudioPcmInput> input_ GUARDED_BY(mutex_);
  // What earlier inputs counted (their frames waiting at the end dropped).
  IAudioPcmInput::QueueCounters earlier_ GUARDED_BY(mutex_);
  std::shared_ptr<LocalPlaybackSource> playback_ GUARDED_BY(mutex_);

  // Kept for the track's life, started while it is used, so that a push
  // finds it without a lock of the track.
  const std::shared_ptr<PcmTrackSource> source_ = std::make_shared<PcmTrackSource>();

  // Major worker only.
  bool source_made_ = false;
  std::map<IAudioSinkBase*, std::shared_ptr<AudioSinkAdapter>> sinks_;
  bool local_playback_ = false;

  std::atomic<int> publish_volume_{100};
  std::atomic<int> playout_volume_{100};
  std::atomic<int32_t> max_buffered_frames_{-1};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_PCM_TRACK_H_
