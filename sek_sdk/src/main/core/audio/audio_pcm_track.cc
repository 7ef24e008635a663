#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/main/core/audio/audio_sink_adapter.h"
#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"
#include "sek_sdk/src/main/core/audio/local_playback_source.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

// Once the removal returns no push is inside `sink` any more.
void leaveSender(IAudioPcmDataSender* sender, IAudioPcmDataSink* sink) {
  if (auto* own = dynamic_cast<AudioPcmDataSenderImpl*>(sender)) {
    own->removeSink(sink);
  } else if (sender != nullptr) {
    sender->clearSinks();
  }
}

int limitVolume(int volume) { return std::min(100, std::max(0, volume)); }

}  // namespace

LocalAudioPcmTrack::LocalAudioPcmTrack(const qovix_refptr<IAudioPcmDataSender>& sender) {
  setAudioPcmDataSender(sender);
}

LocalAudioPcmTrack::~LocalAudioPcmTrack() {
  // A track still published goes with its publication; otherwise this only
  // says so.
  detach(TRACK_DESTROYED);
  runOnMajorWorker([this] {
    enableLocalPlaybackTask(false);
    while (!sinks_.empty()) removeSinkTask(sinks_.begin()->first);
    return 0;
  });
  setAudioPcmDataSender(nullptr);
}

void LocalAudioPcmTrack::setAudioPcmDataSender(const qovix_refptr<IAudioPcmDataSender>& sender) {
  QOVIX_API_TRACE(this, "sender:%p", static_cast<void*>(sender.get()));
  qovix_refptr<IAudioPcmDataSender> old;
  {
    commons::MutexLock lock(&sender_mutex_);
    if (sender_ == sender) return;
    old = sender_;
    sender_ = sender;
  }
  leaveSender(old.get(), this);
  if (sender) sender->addSink(this);
}

qovix_refptr<IAudioPcmDataSender> LocalAudioPcmTrack::getAudioPcmDataSender() const {
  QOVIX_API_TRACE(this, "void");
  commons::MutexLock lock(&sender_mutex_);
  return sender_;
}

PcmTrackSource* LocalAudioPcmTrack::ensureSource() {
  if (!source_made_) {
    // Counted afresh, as the source's own counters are.
    {
      commons::MutexLock lock(&mutex_);
      earlier_ = IAudioPcmInput::QueueCounters();
    }
    source_->start(sourceId(), static_cast<float>(publish_volume_.load()) / 100.0f);
    source_made_ = true;
  }
  return source_.get();
}

void LocalAudioPcmTrack::releaseSourceIfUnused() {
  if (attached_.load() || !sinks_.empty() || local_playback_ || !source_made_) return;
  source_->stop();
  source_made_ = false;
}

void LocalAudioPcmTrack::updateOutput() {
  if (!source_made_) return;
  const bool sending = enabled_.load() && attached_.load();
  commons::MutexLock lock(&mutex_);
  source_->setOutput(sending ? input_ : nullptr);
}

// ---- volumes ----

int LocalAudioPcmTrack::adjustPublishVolume(int volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  const int limited = limitVolume(volume);
  publish_volume_.store(limited);
  source_->setGain(static_cast<float>(limited) / 100.0f);
  return 0;
}

int LocalAudioPcmTrack::getPublishVolume(int* volume) {
  if (volume == nullptr) return errorResult(kErrInvalidState);
  *volume = publish_volume_.load();
  return 0;
}

int LocalAudioPcmTrack::adjustPlayoutVolume(int volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  const int limited = limitVolume(volume);
  playout_volume_.store(limited);
  commons::MutexLock lock(&mutex_);
  if (playback_) playback_->setVolume(static_cast<float>(limited) / 100.0f);
  return 0;
}

int LocalAudioPcmTrack::getPlayoutVolume(int* volume) {
  if (volume == nullptr) return errorResult(kErrInvalidState);
  *volume = playout_volume_.load();
  return 0;
}

void LocalAudioPcmTrack::setMaxBufferedFrames(int32_t frames) {
  max_buffered_frames_.store(frames);
  commons::MutexLock lock(&mutex_);
  if (input_) input_->setMaxQueuedFrames(frames);
}

void LocalAudioPcmTrack::replaceInput(std::shared_ptr<IAudioPcmInput> input) {
  if (input_) {
    const IAudioPcmInput::QueueCounters last = input_->queueCounters();
    earlier_.missed += last.missed;
    earlier_.dropped += last.dropped + last.queued;
  }
  input_ = std::move(input);
  if (input_ && max_buffered_frames_.load() != -1) {
    input_->setMaxQueuedFrames(max_buffered_frames_.load());
  }
}

// ---- sinks ----

int LocalAudioPcmTrack::addSinkTask(const qovix_refptr<IAudioSinkBase>& sink,
                                    const AudioSinkWants& wants) {
  commons::log(commons::kLogInfo, "%s: Add audio sink %p samplesPerSec:%d channels:%u", kPcmTag,
               static_cast<void*>(sink.get()), wants.samplesPerSec,
               static_cast<unsigned>(wants.channels));
  if (sinks_.count(sink.get()) != 0) {
    commons::log(commons::kLogWarning, "%s: sink:%p already exists", kPcmTag,
                 static_cast<void*>(sink.get()));
    return 0;
  }
  auto adapter = std::make_shared<AudioSinkAdapter>(sink, wants);
  sinks_[sink.get()] = adapter;
  ensureSource()->addSink(adapter);
  return 0;
}

bool LocalAudioPcmTrack::addAudioSink(const qovix_refptr<IAudioSinkBase>& sink,
                                      const AudioSinkWants& wants) {
  QOVIX_API_TRACE(this, "sink:%p samplesPerSec:%d channels:%u", static_cast<void*>(sink.get()),
                  wants.samplesPerSec, static_cast<unsigned>(wants.channels));
  if (!sink) {
    commons::log(commons::kLogWarning, "%s: add audio sink fail. sink is nullptr", kPcmTag);
    return false;
  }
  runOnMajorWorker([this, &sink, &wants] { return addSinkTask(sink, wants); });
  return true;
}

int LocalAudioPcmTrack::removeSinkTask(IAudioSinkBase* sink) {
  commons::log(commons::kLogInfo, "%s: remove audio sink %p ", kPcmTag, static_cast<void*>(sink));
  auto it = sinks_.find(sink);
  if (it == sinks_.end()) {
    commons::log(commons::kLogInfo, "%s: not audio sink %p ", kPcmTag, static_cast<void*>(sink));
    return errorResult(kErrFailed);
  }
  if (!source_made_) {
    commons::log(commons::kLogInfo, "%s: pcm send source is nullptr", kPcmTag);
    sinks_.erase(it);
    return errorResult(kErrFailed);
  }
  source_->removeSink(it->second.get());
  sinks_.erase(it);
  releaseSourceIfUnused();
  return 0;
}

bool LocalAudioPcmTrack::removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) {
  QOVIX_API_TRACE(this, "sink:%p", static_cast<void*>(sink.get()));
  if (!sink) {
    commons::log(commons::kLogWarning, "%s: remove audio sink fail. sink is nullptr", kPcmTag);
    return false;
  }
  IAudioSinkBase* key = sink.get();
  runOnMajorWorker([this, key] { return removeSinkTask(key); });
  return true;
}

// ---- enabling, statistics ----

void LocalAudioPcmTrack::setEnabled(bool enable) {
  QOVIX_API_TRACE(this, "enable:%d", enable ? 1 : 0);
  LocalAudioTrackImpl::setEnabled(enable);
  runOnMajorWorker([this] {
    updateOutput();
    return 0;
  });
}

LocalAudioTrackStatistics LocalAudioPcmTrack::getStatistics() {
  LocalAudioTrackStatistics stats = LocalAudioTrackImpl::getStatistics();
  runOnMajorWorker([this, &stats] {
    if (!source_made_) return 0;
    const PcmTrackSource::Counters counters = source_->counters();
    IAudioPcmInput::QueueCounters queue;
    {
      commons::MutexLock lock(&mutex_);
      if (input_) queue = input_->queueCounters();
      queue.missed += earlier_.missed;
      queue.dropped += earlier_.dropped;
    }
    // The output took what it queued too: only what left the queue for the
    // mixer was sent.
    const uint32_t unsent = queue.queued + queue.dropped;
    stats.source_id = source_->id();
    stats.buffered_pcm_data_list_size = queue.queued;
    stats.missed_audio_frames = queue.missed;
    stats.sent_audio_frames = counters.sent > unsent ? counters.sent - unsent : 0;
    stats.pushed_audio_frames = counters.pushed;
    stats.dropped_audio_frames = counters.dropped + queue.dropped;
    stats.enabled = true;
    return 0;
  });
  return stats;
}

// ---- local playback ----

int LocalAudioPcmTrack::enableLocalPlaybackTask(bool enable) {
  std::shared_ptr<IAudioTrackEngine> engine = audioTrackEngine();
  if (!engine) return errorResult(kErrFailed);
  local_playback_ = enable;
  ::rtc::scoped_refptr<AudioState> state = engine->audioState();
  webrtc::AudioDeviceModule* device = state ? state->audioDeviceModule() : nullptr;
  IAudioSourceMixer* mixer = state ? state->localPlaybackMixer() : nullptr;
  IAudioTransportWrapper* wrapper = state ? state->transportWrapper() : nullptr;
  std::shared_ptr<LocalPlaybackSource> playback;
  {
    commons::MutexLock lock(&mutex_);
    playback = playback_;
  }
  if (enable && device != nullptr && mixer != nullptr && !playback) {
    playback = std::make_shared<LocalPlaybackSource>();
    playback->setVolume(static_cast<float>(playout_volume_.load()) / 100.0f);
    if (!mixer->addSource(playback.get())) return 0;
    if (wrapper != nullptr) wrapper->startLocalPlayback();
    // Nothing may have started the device's playout yet (no remote audio
    // plays through it): local playback needs it. It stays on afterwards,
    // as other users of the device cannot be told apart from here.
    if (!device->Playing() && (device->InitPlayout() != 0 || device->StartPlayout() != 0)) {
      commons::log(commons::kLogWarning, "%s: local playback cannot start the device's playout",
                   kPcmTag);
    }
    {
      commons::MutexLock lock(&mutex_);
      playback_ = playback;
    }
    ensureSource()->setPlayback(playback);
  } else if (!enable && playback) {
    // The mixer stops pulling before the source stops feeding it; a push
    // still inside it holds its own reference.
    if (mixer != nullptr) mixer->removeSource(playback.get());
    if (wrapper != nullptr) wrapper->stopLocalPlayback();
    if (source_made_) source_->setPlayback(nullptr);
    {
      commons::MutexLock lock(&mutex_);
      playback_.reset();
    }
    releaseSourceIfUnused();
  }
  return 0;
}

int LocalAudioPcmTrack::enableLocalPlayback(bool enable) {
  QOVIX_API_TRACE(this, "enable:%d", enable ? 1 : 0);
  return runOnMajorWorker([this, enable] {
    if (!audioTrackEngine()) return errorResult(kErrFailed);
    LocalAudioTrackImpl::enableLocalPlayback(enable);
    return enableLocalPlaybackTask(enable);
  });
}

// ---- publishing ----

void LocalAudioPcmTrack::attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
                                const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) {
  runOnMajorWorker([&] {
    if (attached_.load()) {
      commons::log(commons::kLogWarning, "%s: Local audio pcm track has been published", kPcmTag);
      return 0;
    }
    LocalAudioTrackImpl::attach(audio_state, node, source_id);
    PcmTrackSource* source = ensureSource();
    source->setId(source_id);
    source->setFilter(filterChain());
    attached_.store(true);
    updateOutput();
    return 0;
  });
}

void LocalAudioPcmTrack::takeEngineInput(IAudioStreamEngine* engine) {
  setPcmInput(engine != nullptr ? engine->pcmInput() : nullptr);
}

void LocalAudioPcmTrack::setPcmInput(std::shared_ptr<IAudioPcmInput> input) {
  {
    commons::MutexLock lock(&mutex_);
    replaceInput(std::move(input));
  }
  runOnMajorWorker([this] {
    updateOutput();
    return 0;
  });
}

void LocalAudioPcmTrack::detach(DetachReason reason) {
  runOnMajorWorker([&] {
    commons::log(commons::kLogInfo, "%s: detaching with reason %d", kPcmTag,
                 static_cast<int>(reason));
    {
      commons::MutexLock lock(&mutex_);
      replaceInput(nullptr);
    }
    if (!attached_.load()) {
      commons::log(commons::kLogWarning, "%s: Local audio pcm track has not been published",
                   kPcmTag);
      return 0;
    }
    if (source_made_) {
      source_->setFilter(nullptr);
      source_->setOutput(nullptr);
    }
    LocalAudioTrackImpl::detach(reason);
    attached_.store(false);
    releaseSourceIfUnused();
    return 0;
  });
}

bool LocalAudioPcmTrack::hasPcmInput() const {
  commons::MutexLock lock(&mutex_);
  return input_ != nullptr;
}

bool LocalAudioPcmTrack::onAudioPcmData(const void* data, uint32_t capture_timestamp,
                                        size_t samples_per_channel, size_t bytes_per_sample,
                                        size_t number_of_channels, uint32_t sample_rate_hz) {
  // A source not started refuses: no push waits for one.
  return source_->push(data, capture_timestamp, samples_per_channel, bytes_per_sample,
                       number_of_channels, sample_rate_hz) == PcmTrackSource::Pushed::kSent;
}

}  // namespace rtc
}  // namespace qovix
