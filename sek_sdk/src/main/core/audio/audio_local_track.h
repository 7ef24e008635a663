#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_H_

// The common base of the local audio tracks: the enabled flag, the state
// log, the filter chain, the source id and the registration with the
// statistics collector. The variants add their sources and paths.
//
//   qovix_refptr<ILocalAudioTrack> track(new
//   ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>()); track->addAudioFilter(filter, 0);   //
//   only while disabled track->setEnabled(true);            // state 1 (2 when attached)
//
// Thread: every operation on the filters, state, statistics or
// registration runs as a synchronous task on the major worker (inline when
// already there); isEnabled reads the flag on the caller's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/engine_adapter/base/audio_filter_composite.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/main/core/audio/track_state_log.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

class AudioNodeBase;
class IAudioStreamEngine;

class ILocalAudioTrackEx : public ILocalAudioTrack {
 public:
  // NOLINTBEGIN(readability-identifier-naming)
  enum DetachReason {
    UNPUBLISH = 0,
    TRACK_DESTROYED = 1,
    MANAGER_DESTROYED = 2,
  };
  // NOLINTEND(readability-identifier-naming)

  virtual void attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
                      const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) = 0;
  virtual void detach(DetachReason reason) = 0;
  virtual void setMaxBufferedFrames(int32_t value) { (void)value; }
  // Publishing, after attach: the connection's audio engine (null when it
  // has none), from which a track that brings its own audio takes the input
  // it sends into. The others ignore it.
  virtual void takeEngineInput(IAudioStreamEngine* engine) { (void)engine; }

  TrackStateLog& stateLog() { return state_log_; }

 protected:
  ~ILocalAudioTrackEx() override = default;

  TrackStateLog state_log_;
};

// Runs `task` synchronously on the major worker (inline there). The task's
// answer, or the worker's negative code when it could not run.
int runOnMajorWorker(const std::function<int()>& task);

// Major worker, see above.
class LocalAudioTrackImpl : public ILocalAudioTrackEx {
 public:
  static constexpr const char* kTag = "[LAT]";

  LocalAudioTrackImpl();
  LocalAudioTrackImpl(const LocalAudioTrackImpl&) = delete;
  LocalAudioTrackImpl& operator=(const LocalAudioTrackImpl&) = delete;

  int adjustPlayoutVolume(int volume) override;
  int getPlayoutVolume(int* volume) override;
  bool addAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) override;
  bool removeAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) override;
  qovix_refptr<IAudioFilter> getAudioFilter(const char* name) const override;
  bool addAudioSink(const qovix_refptr<IAudioSinkBase>& sink, const AudioSinkWants& wants) override;
  bool removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) override;
  void setEnabled(bool enable) override;
  bool isEnabled() const override { return enabled_.load(); }
  LOCAL_AUDIO_STREAM_STATE getState() override;
  LocalAudioTrackStatistics getStatistics() override;
  int adjustPublishVolume(int volume) override;
  int getPublishVolume(int* volume) override;
  int enableLocalPlayback(bool enable) override;
  int enableEarMonitor(bool enable, bool include_audio_filter) override;
  void attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
              const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) override;
  void detach(DetachReason reason) override;

  uint32_t sourceId() const { return source_id_.load(); }
  bool attached() const { return attached_.load(); }

 protected:
  ~LocalAudioTrackImpl() override;

  // The base steps the variants run inside their own tasks (major worker).
  void setEnabledOnMajor(bool enable);
  void attachOnMajor(uint32_t source_id);
  void detachOnMajor();
  void recordState(int32_t state, int32_t error);

  const ::rtc::scoped_refptr<AudioFilterComposite>& filterChain() const { return filters_; }

  std::atomic<bool> enabled_{false};
  // Written on the major worker; read by tests and the variants anywhere.
  std::atomic<bool> attached_{false};

 private:
  int32_t effectOnMajor() const;

  const ::rtc::scoped_refptr<AudioFilterComposite> filters_;
  std::atomic<uint32_t> source_id_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_LOCAL_TRACK_H_
