#include "sek_sdk/src/main/core/audio/audio_local_track_recorder.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"
#include "sek_sdk/src/main/core/audio/audio_track_support.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {
constexpr uint32_t kLogSinkCalls = 0x20;
}  // namespace

// The capture processor's sink that pushes each processed frame to a
// published connection's PCM input (the device's recording thread).
class LocalAudioTrackRecorderImpl::EngineInput : public IAudioFrameSink {
 public:
  explicit EngineInput(std::shared_ptr<IAudioPcmInput> input) : input_(std::move(input)) {}
  void onFrame(const webrtc::AudioFrame& frame) override {
    input_->pushPcm(frame.ReadSamples(), frame.samples_per_channel_, frame.num_channels_,
                    static_cast<uint32_t>(frame.sample_rate_hz_));
  }

 private:
  const std::shared_ptr<IAudioPcmInput> input_;
};

LocalAudioTrackRecorderImpl::LocalAudioTrackRecorderImpl() {
  runOnMajorWorker([this] {
    std::shared_ptr<IAudioTrackEngine> engine = audioTrackEngine();
    audio_state_ = engine ? engine->audioState() : nullptr;
    installCaptureProcessor();
    return 0;
  });
}

LocalAudioTrackRecorderImpl::~LocalAudioTrackRecorderImpl() {
  runOnMajorWorker([this] {
    detachTask(TRACK_DESTROYED);
    enableLocalPlaybackTask(false);
    enableEarMonitorTask(false, ear_monitor_with_filters_);
    while (!sinks_.empty()) removeSinkTask(sinks_.begin()->first);
    uninstallCaptureProcessor();
    setEnabledTask(false);
    audio_state_ = nullptr;
    return 0;
  });
  sinks_.clear();
  playback_.reset();
  provider_.reset();
}

void LocalAudioTrackRecorderImpl::installCaptureProcessor() {
  if (capture_processor_installed_ || !audio_state_) return;
  IAudioFrameProcessor* processor = audio_state_->captureProcessor();
  IAudioTransportControl* transport = audio_state_->audioTransport();
  if (processor == nullptr || transport == nullptr) return;
  processor->setOption(1);
  processor->setTarget(filterChain());
  if (std::shared_ptr<StatsCollector> collector = trackStatsCollector()) {
    collector->addAudioFrameProcessor(processor);
  }
  transport->setCaptureProcessor(processor);
  capture_processor_installed_ = true;
}

void LocalAudioTrackRecorderImpl::uninstallCaptureProcessor() {
  if (!capture_processor_installed_) return;
  IAudioFrameProcessor* processor = audio_state_->captureProcessor();
  audio_state_->audioTransport()->setCaptureProcessor(nullptr);
  processor->setTarget(nullptr);
  processor->setOption(0);
  if (std::shared_ptr<StatsCollector> collector = trackStatsCollector()) {
    collector->removeAudioFrameProcessor(processor);
  }
  capture_processor_installed_ = false;
}

void LocalAudioTrackRecorderImpl::acquireCaptureUser() {
  if (++capture_users_ != 1 || !audio_state_) return;
  IAudioTransportControl* transport = audio_state_->audioTransport();
  IAudioTransportWrapper* wrapper = audio_state_->transportWrapper();
  if (transport != nullptr) transport->updateCaptureUsers(1);
  if (wrapper != nullptr && transport != nullptr) {
    wrapper->setRecordingCallback(transport->recordingCallback());
  }
}

void LocalAudioTrackRecorderImpl::releaseCaptureUser() {
  if (capture_users_ <= 0) return;
  if (--capture_users_ != 0 || !audio_state_) return;
  IAudioTransportControl* transport = audio_state_->audioTransport();
  IAudioTransportWrapper* wrapper = audio_state_->transportWrapper();
  if (wrapper != nullptr) wrapper->setRecordingCallback(nullptr);
  if (transport != nullptr) transport->updateCaptureUsers(-1);
}

// ---- attach / detach ----

int LocalAudioTrackRecorderImpl::attachTask(uint32_t source_id) {
  if (!audioTrackEngine()) return errorResult(kErrFailed);
  attachOnMajor(source_id);
  if (attached_.load()) return 0;
  if (audio_state_) {
    provider_.reset(new TxMixerFrameProvider());
    provider_->registerTrack(&stateLog());
    commons::log(commons::kLogInfo, "%s: Connect tx mixer to frame provider %p", kTag,
                 static_cast<void*>(provider_.get()));
    if (ITransmitMixer* mixer = audio_state_->transmitMixer())
      mixer->setFrameOutput(provider_.get());
    if (IAudioFrameProcessor* processor = audio_state_->captureProcessor()) {
      processor->setMixInput(provider_.get());
    }
    acquireCaptureUser();
  }
  attached_.store(true);
  updateAudioOptions();
  return 0;
}

void LocalAudioTrackRecorderImpl::attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
                                         const std::shared_ptr<AudioNodeBase>& node,
                                         uint32_t source_id) {
  // The state and node given here are not kept: the track goes on with the
  // audio state it took when it was made.
  (void)audio_state;
  (void)node;
  runOnMajorWorker([this, source_id] { return attachTask(source_id); });
}

void LocalAudioTrackRecorderImpl::takeEngineInput(IAudioStreamEngine* engine) {
  std::shared_ptr<IAudioPcmInput> input = engine != nullptr ? engine->microphoneInput() : nullptr;
  runOnMajorWorker([this, &input] {
    dropEngineInput();
    IAudioFrameProcessor* capture = audio_state_ ? audio_state_->captureProcessor() : nullptr;
    if (input == nullptr || capture == nullptr) return 0;
    // The capture processor runs after audio processing, the filters and
    // the transmit mixer's mix: the connection sends what it hands on.
    engine_input_ = std::make_unique<EngineInput>(std::move(input));
    capture->addSink(engine_input_.get());
    commons::log(commons::kLogInfo, "%s: processed frames go to the connection's input", kTag);
    return 0;
  });
}

void LocalAudioTrackRecorderImpl::dropEngineInput() {
  if (!engine_input_) return;
  IAudioFrameProcessor* capture = audio_state_ ? audio_state_->captureProcessor() : nullptr;
  // The processor calls no sink it let go of.
  if (capture != nullptr) capture->removeSink(engine_input_.get());
  engine_input_.reset();
}

int LocalAudioTrackRecorderImpl::detachTask(DetachReason reason) {
  commons::log(commons::kLogInfo, "%s: detaching with reason %d", kTag, static_cast<int>(reason));
  dropEngineInput();
  if (!audioTrackEngine()) return errorResult(kErrFailed);
  if (!attached_.load()) return 0;
  releaseCaptureUser();
  if (audio_state_) {
    if (IAudioFrameProcessor* processor = audio_state_->captureProcessor()) {
      processor->removeMixInput(provider_.get());
    }
    IAudioTransportControl* transport = audio_state_->audioTransport();
    commons::log(commons::kLogInfo, "%s: Connection tx mixer to send stream %p", kTag,
                 static_cast<void*>(transport));
    if (ITransmitMixer* mixer = audio_state_->transmitMixer()) mixer->setFrameOutput(transport);
  }
  if (provider_) provider_->unregisterTrack(&stateLog());
  provider_.reset();
  detachOnMajor();
  attached_.store(false);
  updateAudioOptions();
  return 0;
}

void LocalAudioTrackRecorderImpl::detach(DetachReason reason) {
  runOnMajorWorker([this, reason] { return detachTask(reason); });
}

// ---- enable ----

int LocalAudioTrackRecorderImpl::setEnabledTask(bool enable) {
  setEnabledOnMajor(enable);
  webrtc::AudioDeviceModule* adm = audio_state_ ? audio_state_->audioDeviceModule() : nullptr;
  int result = 0;
  if (enable) {
    if (adm == nullptr) {
      recordState(LOCAL_AUDIO_STREAM_STATE_FAILED, LOCAL_AUDIO_STREAM_ERROR_NO_DEVICE);
      result = errorResult(kErrFailed);
    } else if (adm->RecordingIsInitialized()) {
      if (!adm->Recording()) adm->StartRecording();
    } else if (adm->InitRecording() != 0) {
      commons::log(commons::kLogError, "%s: Failed to initialize recording.", kTag);
    } else {
      if (adm->BuiltInAECIsAvailable()) {
        if (adm->EnableBuiltInAEC(true) != 0) {
          commons::log(commons::kLogError, "%s: Failed to enable AEC.", kTag);
        }
      } else {
        commons::log(commons::kLogError, "%s: Do not support builtin AEC", kTag);
      }
      adm->StartRecording();
    }
  } else {
    if (adm != nullptr) adm->StopRecording();
    IEchoCancellerControl* apm = audio_state_ ? audio_state_->audioProcessing() : nullptr;
    // Toggling the echo canceller resets it, so the next recording starts
    // without the old echo path.
    if (apm != nullptr && apm->echoCancellerEnabled()) {
      apm->enableEchoCanceller(false);
      apm->enableEchoCanceller(true);
    }
    if (adm == nullptr || apm == nullptr) result = errorResult(kErrFailed);
  }
  commons::log(commons::kLogInfo, "%s: set enabled to (%d) = %d", kTag, enable ? 1 : 0, result);
  return result;
}

void LocalAudioTrackRecorderImpl::setEnabled(bool enable) {
  QOVIX_API_TRACE(this, "enable:%d", enable ? 1 : 0);
  runOnMajorWorker([this, enable] { return setEnabledTask(enable); });
}

// ---- sinks ----

int LocalAudioTrackRecorderImpl::addSinkTask(const qovix_refptr<IAudioSinkBase>& sink,
                                             const AudioSinkWants& wants) {
  commons::log(commons::kLogInfo, "%s: Add audio sink %p", kTag, static_cast<void*>(sink.get()));
  if (sinks_.count(sink.get()) != 0) return 0;
  IAudioFrameProcessor* recorded = audio_state_ ? audio_state_->recordedFrameProcessor() : nullptr;
  if (recorded == nullptr) return errorResult(kErrFailed);
  std::unique_ptr<AudioSinkAdapter> adapter(new AudioSinkAdapter(sink, wants));
  recorded->addSink(adapter.get());
  sinks_[sink.get()] = std::move(adapter);
  if (sinks_.size() == 1) {
    recorded->setOption(1);
    recorded->setTarget(filterChain());
    if (IAudioFrameProcessor* capture = audio_state_->captureProcessor())
      capture->setTarget(nullptr);
    if (std::shared_ptr<StatsCollector> collector = trackStatsCollector()) {
      collector->addAudioFrameProcessor(recorded);
    }
    if (IAudioTransportWrapper* wrapper = audio_state_->transportWrapper()) {
      wrapper->setRecordedFrameProcessor(recorded);
    }
    updateAudioOptions();
  }
  return 0;
}

bool LocalAudioTrackRecorderImpl::addAudioSink(const qovix_refptr<IAudioSinkBase>& sink,
                                               const AudioSinkWants& wants) {
  commons::log(kLogSinkCalls, "[audio] %s, %p", "addAudioSink", static_cast<void*>(sink.get()));
  if (!sink) return false;
  return runOnMajorWorker([this, &sink, &wants] { return addSinkTask(sink, wants); }) == 0;
}

int LocalAudioTrackRecorderImpl::removeSinkTask(IAudioSinkBase* sink) {
  commons::log(commons::kLogInfo, "%s: Remove audio sink %p", kTag, static_cast<void*>(sink));
  auto it = sinks_.find(sink);
  if (it == sinks_.end()) return 0;
  IAudioFrameProcessor* recorded = audio_state_->recordedFrameProcessor();
  recorded->removeSink(it->second.get());
  sinks_.erase(it);
  if (sinks_.empty()) {
    recorded->setTarget(nullptr);
    if (IAudioFrameProcessor* capture = audio_state_->captureProcessor()) {
      capture->setTarget(filterChain());
    }
    if (std::shared_ptr<StatsCollector> collector = trackStatsCollector()) {
      collector->removeAudioFrameProcessor(recorded);
    }
    if (IAudioTransportWrapper* wrapper = audio_state_->transportWrapper()) {
      wrapper->setRecordedFrameProcessor(nullptr);
    }
    recorded->setOption(0);
    updateAudioOptions();
  }
  return 0;
}

bool LocalAudioTrackRecorderImpl::removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) {
  commons::log(kLogSinkCalls, "[audio] %s, %p", "removeAudioSink", static_cast<void*>(sink.get()));
  if (!sink) return false;
  IAudioSinkBase* key = sink.get();
  return runOnMajorWorker([this, key] { return removeSinkTask(key); }) == 0;
}

// ---- local playback and in-ear monitoring ----

int LocalAudioTrackRecorderImpl::enableLocalPlaybackTask(bool enable) {
  if (!audioTrackEngine()) return errorResult(kErrFailed);
  if (enable == local_playback_) return 0;
  IAudioFrameProcessor* capture = audio_state_ ? audio_state_->captureProcessor() : nullptr;
  IAudioSourceMixer* mixer = audio_state_ ? audio_state_->localPlaybackMixer() : nullptr;
  IAudioTransportWrapper* wrapper = audio_state_ ? audio_state_->transportWrapper() : nullptr;
  if (enable) {
    if (ear_monitor_) enableEarMonitorTask(false, ear_monitor_with_filters_);
    if (playback_) {
      if (capture != nullptr) capture->removeSink(playback_.get());
      if (mixer != nullptr) mixer->removeSource(playback_.get());
    }
    playback_.reset(new LocalPlaybackSource());
    playback_->setVolume(playout_volume_);
    if (capture != nullptr) capture->addSink(playback_.get());
    if (mixer != nullptr) mixer->addSource(playback_.get());
    acquireCaptureUser();
    if (wrapper != nullptr) wrapper->startLocalPlayback();
    local_playback_ = true;
  } else {
    if (wrapper != nullptr) wrapper->stopLocalPlayback();
    releaseCaptureUser();
    if (playback_) {
      if (capture != nullptr) capture->removeSink(playback_.get());
      if (mixer != nullptr) mixer->removeSource(playback_.get());
    }
    playback_.reset();
    local_playback_ = false;
  }
  updateAudioOptions();
  return 0;
}

int LocalAudioTrackRecorderImpl::enableLocalPlayback(bool enable) {
  return runOnMajorWorker([this, enable] { return enableLocalPlaybackTask(enable); });
}

int LocalAudioTrackRecorderImpl::enableEarMonitorTask(bool enable, bool include_audio_filter) {
  if (enable == ear_monitor_) return 0;
  IAudioFrameProcessor* capture = audio_state_ ? audio_state_->captureProcessor() : nullptr;
  IAudioFrameProcessor* recorded = audio_state_ ? audio_state_->recordedFrameProcessor() : nullptr;
  IAudioSourceMixer* mixer = audio_state_ ? audio_state_->earMonitorMixer() : nullptr;
  IAudioTransportWrapper* wrapper = audio_state_ ? audio_state_->transportWrapper() : nullptr;
  webrtc::AudioDeviceModule* adm = audio_state_ ? audio_state_->audioDeviceModule() : nullptr;
  std::shared_ptr<StatsCollector> collector = trackStatsCollector();
  if (enable) {
    if (local_playback_) enableLocalPlaybackTask(false);
    if (include_audio_filter) {
      playback_.reset(new LocalPlaybackSource());
      playback_->setDepth(1);
      playback_->setVolume(playout_volume_);
      if (collector) collector->addLocalPlaybackSource(playback_.get());
      if (capture != nullptr) capture->setTarget(nullptr);
      if (recorded != nullptr) {
        recorded->setTarget(filterChain());
        recorded->addSink(playback_.get());
      }
      if (wrapper != nullptr) wrapper->setRecordedFrameProcessor(recorded);
      if (mixer != nullptr) mixer->addSource(playback_.get());
      ear_monitor_with_filters_ = true;
    } else {
      if (adm != nullptr) adm->EnableEarMonitor(true);
      ear_monitor_with_filters_ = false;
    }
    ear_monitor_ = true;
  } else {
    if (ear_monitor_with_filters_) {
      if (playback_) {
        if (mixer != nullptr) mixer->removeSource(playback_.get());
        if (recorded != nullptr) {
          recorded->setTarget(nullptr);
          recorded->removeSink(playback_.get());
        }
      }
      if (wrapper != nullptr) wrapper->setRecordedFrameProcessor(nullptr);
      if (capture != nullptr) capture->setTarget(filterChain());
      if (collector && playback_) collector->removeLocalPlaybackSource(playback_.get());
      playback_.reset();
      ear_monitor_with_filters_ = false;
    } else if (adm != nullptr) {
      adm->EnableEarMonitor(false);
    }
    ear_monitor_ = false;
  }
  updateAudioOptions();
  return 0;
}

int LocalAudioTrackRecorderImpl::enableEarMonitor(bool enable, bool include_audio_filter) {
  QOVIX_API_TRACE(this, "enable: %d, includeAudioFilter: %d", enable ? 1 : 0,
                  include_audio_filter ? 1 : 0);
  return runOnMajorWorker([this, enable, include_audio_filter] {
    return enableEarMonitorTask(enable, include_audio_filter);
  });
}

// ---- volumes ----

int LocalAudioTrackRecorderImpl::adjustPublishVolume(int volume) {
  QOVIX_API_TRACE(this, "\"volume:%d\"", volume);
  return runOnMajorWorker([this, volume] {
    IAudioTransportWrapper* wrapper = audio_state_ ? audio_state_->transportWrapper() : nullptr;
    if (wrapper == nullptr) return errorResult(kErrFailed);
    return wrapper->setCaptureGain(volume) == 0 ? 0 : errorResult(kErrFailed);
  });
}

int LocalAudioTrackRecorderImpl::getPublishVolume(int* volume) {
  QOVIX_API_TRACE(this, "\"volume:%p\"", static_cast<void*>(volume));
  if (volume == nullptr) {
    commons::log(commons::kLogError,
                 "%s: input volume is nullptr when trying to get publish volume", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return runOnMajorWorker([this, volume] {
    IAudioTransportWrapper* wrapper = audio_state_ ? audio_state_->transportWrapper() : nullptr;
    if (wrapper == nullptr) return errorResult(kErrFailed);
    return wrapper->getCaptureGain(volume) == 0 ? 0 : errorResult(kErrFailed);
  });
}

int LocalAudioTrackRecorderImpl::adjustPlayoutVolume(int volume) {
  QOVIX_API_TRACE(this, "\"volume:%d\"", volume);
  return runOnMajorWorker([this, volume] {
    int limited = std::min(400, std::max(0, volume));
    playout_volume_ = static_cast<float>(limited) / 100.0f;
    if (playback_) {
      playback_->setVolume(playout_volume_);
    } else if (ear_monitor_ && !ear_monitor_with_filters_ && audio_state_ &&
               audio_state_->audioDeviceModule() != nullptr) {
      audio_state_->audioDeviceModule()->SetEarMonitorVolume(playout_volume_);
    }
    return 0;
  });
}

int LocalAudioTrackRecorderImpl::getPlayoutVolume(int* volume) {
  QOVIX_API_TRACE(this, "\"volume:%p\"", static_cast<void*>(volume));
  if (volume == nullptr) {
    commons::log(commons::kLogWarning,
                 "%s: input volume is nullptr when trying to get playout volume", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return runOnMajorWorker([this, volume] {
    if (playback_) {
      playout_volume_ = playback_->volume();
    } else if (ear_monitor_ && !ear_monitor_with_filters_ && audio_state_ &&
               audio_state_->audioDeviceModule() != nullptr) {
      float device_volume = playout_volume_;
      if (audio_state_->audioDeviceModule()->GetEarMonitorVolume(&device_volume) == 0) {
        playout_volume_ = device_volume;
      }
    }
    *volume = static_cast<int>(playout_volume_ * 100.0f);
    return 0;
  });
}

// ---- options ----

int LocalAudioTrackRecorderImpl::updateAudioOptions() {
  std::shared_ptr<IAudioTrackEngine> engine = audioTrackEngine();
  std::shared_ptr<IAudioOptionsManager> manager = engine ? engine->optionsManager() : nullptr;
  if (!manager) return errorResult(kErrFailed);
  AudioOptions current = manager->currentOptions();
  const bool published = current.has_published_stream.value_or(false);
  const bool record_only = current.adm_enable_record_but_not_publish.value_or(false);
  AudioOptions change;
  if (attached_.load()) {
    if (!published) change.has_published_stream = true;
    if (record_only) change.adm_enable_record_but_not_publish = false;
  } else {
    if (published) change.has_published_stream = false;
    if (local_playback_ || ear_monitor_ || !sinks_.empty()) {
      if (!record_only) change.adm_enable_record_but_not_publish = true;
    } else if (record_only) {
      change.adm_enable_record_but_not_publish = false;
    }
  }
  return manager->applyLayer(kOptionsLayer, change);
}

}  // namespace rtc
}  // namespace qovix
