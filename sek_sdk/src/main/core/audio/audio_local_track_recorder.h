#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_RECORDER_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_RECORDER_H_

// The microphone track. Enabling it records on the audio device module;
// while published (attached) the transmit mixer's output is queued in a
// TxMixerFrameProvider and mixed into every processed microphone frame.
// Its filter chain sits on the capture processor, or on the recorded-frame
// processor while application sinks or in-ear monitoring with filters need
// the frames before the audio transport. It serves local playback, in-ear
// monitoring, a publish volume (the capture gain) and a playout volume, and
// keeps the options "has_published_stream" and
// "adm_enable_record_but_not_publish" in line with its use.
//
//   qovix_refptr<ILocalAudioTrack> mic(new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>());
//   mic->setEnabled(true);
//   mic->enableLocalPlayback(true);
//
// Major worker: every operation runs there as a synchronous task; the
// provider and the playback source carry frames between the audio threads.

#include <map>
#include <memory>

#include "sek_sdk/src/main/core/audio/audio_local_track.h"
#include "sek_sdk/src/main/core/audio/audio_sink_adapter.h"
#include "sek_sdk/src/main/core/audio/local_playback_source.h"
#include "sek_sdk/src/main/core/audio/tx_mixer_frame_provider.h"

namespace qovix {
namespace rtc {

class LocalAudioTrackRecorderImpl : public LocalAudioTrackImpl {
 public:
  static constexpr const char* kTag = "[LAR]";
  static constexpr int kOptionsLayer = 4;

  LocalAudioTrackRecorderImpl();
  LocalAudioTrackRecorderImpl(const LocalAudioTrackRecorderImpl&) = delete;
  LocalAudioTrackRecorderImpl& operator=(const LocalAudioTrackRecorderImpl&) = delete;

  int adjustPlayoutVolume(int volume) override;
  int getPlayoutVolume(int* volume) override;
  bool addAudioSink(const qovix_refptr<IAudioSinkBase>& sink, const AudioSinkWants& wants) override;
  bool removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) override;
  void setEnabled(bool enable) override;
  int adjustPublishVolume(int volume) override;
  int getPublishVolume(int* volume) override;
  int enableLocalPlayback(bool enable) override;
  int enableEarMonitor(bool enable, bool include_audio_filter) override;
  void attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
              const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) override;
  void detach(DetachReason reason) override;
  // While published, the processed microphone frames also go to the
  // connection's own PCM input, where its engine has one (a connection
  // with an audio core of its own, which no transmit mixer reaches).
  void takeEngineInput(IAudioStreamEngine* engine) override;

  // For tests: the current provider and playback source (null when none).
  TxMixerFrameProvider* frameProvider() const { return provider_.get(); }
  LocalPlaybackSource* playbackSource() const { return playback_.get(); }

 protected:
  ~LocalAudioTrackRecorderImpl() override;

 private:
  void installCaptureProcessor();
  void uninstallCaptureProcessor();
  void acquireCaptureUser();
  void releaseCaptureUser();
  int attachTask(uint32_t source_id);
  int detachTask(DetachReason reason);
  int setEnabledTask(bool enable);
  int addSinkTask(const qovix_refptr<IAudioSinkBase>& sink, const AudioSinkWants& wants);
  int removeSinkTask(IAudioSinkBase* sink);
  int enableLocalPlaybackTask(bool enable);
  int enableEarMonitorTask(bool enable, bool include_audio_filter);
  int updateAudioOptions();
  void dropEngineInput();

  // All below: major worker only.
  ::rtc::scoped_refptr<AudioState> audio_state_;
  bool capture_processor_installed_ = false;
  std::unique_ptr<TxMixerFrameProvider> provider_;
  std::unique_ptr<LocalPlaybackSource> playback_;
  // Hands the capture processor's frames to the engine's PCM input.
  class EngineInput;
  std::unique_ptr<EngineInput> engine_input_;
  std::map<IAudioSinkBase*, std::unique_ptr<AudioSinkAdapter>> sinks_;
  bool local_playback_ = false;
  bool ear_monitor_ = false;
  bool ear_monitor_with_filters_ = true;
  float playout_volume_ = 1.0f;
  int32_t capture_users_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_RECORDER_H_
