#include "sek_sdk/src/main/core/audio/audio_local_track.h"

#include <cstring>

#include "sek_sdk/src/main/core/audio/audio_track_support.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

std::shared_ptr<StatsCollector> trackStatsCollector() {
  return RtcGlobals::instance().statsCollector();
}

int runOnMajorWorker(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return errorResult(kErrNotInitialized);
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, task);
  if (!result.ran()) {
    int code = result.statusCode();
    return code != 0 ? code : errorResult(kErrNotInitialized);
  }
  return result.value;
}

LocalAudioTrackImpl::LocalAudioTrackImpl() : filters_(new AudioFilterComposite()) {}

LocalAudioTrackImpl::~LocalAudioTrackImpl() {
  // On the major worker this runs inline, so a last release there never
  // waits on its own thread.
  runOnMajorWorker([this] {
    if (std::shared_ptr<StatsCollector> collector = trackStatsCollector()) {
      collector->removeLocalAudioTrack(this);
    }
    return 0;
  });
}

void LocalAudioTrackImpl::recordState(int32_t state, int32_t error) {
  state_log_.setState(static_cast<int64_t>(commons::tickMs()), state, error);
}

int LocalAudioTrackImpl::adjustPlayoutVolume(int volume) {
  QOVIX_API_TRACE(this, "volume: %d", volume);
  return errorResult(kErrNotSupported);
}

int LocalAudioTrackImpl::getPlayoutVolume(int* volume) {
  if (volume == nullptr) {
    QOVIX_API_TRACE(this, "volume: nullptr");
    commons::log(commons::kLogError,
                 "%s: input volume is nullptr when trying to get playout volume", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "volume: %p", static_cast<void*>(volume));
  *volume = 0;
  return errorResult(kErrNotSupported);
}

bool LocalAudioTrackImpl::addAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) {
  if (!filter) {
    QOVIX_API_TRACE(this, "filter: nullptr");
    commons::log(commons::kLogError, "%s: to be added audio filter is nullptr.", kTag);
    return false;
  }
  QOVIX_API_TRACE(this, "filter: %p, position: %d", static_cast<void*>(filter.get()), position);
  if (enabled_.load()) {
    commons::log(commons::kLogWarning,
                 "%s: cannot add audio filter when audio track has been enabled.", kTag);
    return false;
  }
  int answer =
      runOnMajorWorker([this, &filter] { return filters_->addAudioFilter(filter) ? 0 : -1; });
  return answer == 0;
}

bool LocalAudioTrackImpl::removeAudioFilter(const qovix_refptr<IAudioFilter>& filter,
                                            int position) {
  if (!filter) {
    QOVIX_API_TRACE(this, "filter: nullptr");
    commons::log(commons::kLogWarning, "%s: to be removed audio filter is nullptr", kTag);
    return false;
  }
  QOVIX_API_TRACE(this, "filter: %p, position: %d", static_cast<void*>(filter.get()), position);
  if (enabled_.load()) {
    commons::log(commons::kLogWarning,
                 "%s: cannot remove audio filter when audio track has been enabled.", kTag);
    return false;
  }
  int answer =
      runOnMajorWorker([this, &filter] { return filters_->removeAudioFilter(filter) ? 0 : -1; });
  return answer == 0;
}

qovix_refptr<IAudioFilter> LocalAudioTrackImpl::getAudioFilter(const char* name) const {
  if (name == nullptr) {
    QOVIX_API_TRACE(this, "name: nullptr");
    commons::log(commons::kLogError, "%s: input name is nullptr when trying to get audio filter",
                 kTag);
    return nullptr;
  }
  QOVIX_API_TRACE(this, "name: %s", name);
  if (name[0] == '\0') {
    commons::log(commons::kLogError,
                 "%s: input name is empty string when trying to get audio filter", kTag);
    return nullptr;
  }
  qovix_refptr<IAudioFilter> found;
  int answer = runOnMajorWorker([this, name, &found] {
    found = filters_->getAudioFilter(name);
    return 0;
  });
  if (answer != 0) return nullptr;
  return found;
}

bool LocalAudioTrackImpl::addAudioSink(const qovix_refptr<IAudioSinkBase>& sink,
                                       const AudioSinkWants& wants) {
  (void)sink;
  (void)wants;
  return false;
}

bool LocalAudioTrackImpl::removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) {
  (void)sink;
  return false;
}

void LocalAudioTrackImpl::setEnabledOnMajor(bool enable) {
  enabled_.store(enable);
  filters_->setEnabled(enable);
  if (enable) {
    recordState(LOCAL_AUDIO_STREAM_STATE_RECORDING, 0);
    if (attached_.load()) recordState(LOCAL_AUDIO_STREAM_STATE_ENCODING, 0);
  } else {
    recordState(LOCAL_AUDIO_STREAM_STATE_STOPPED, 0);
  }
}

void LocalAudioTrackImpl::setEnabled(bool enable) {
  QOVIX_API_TRACE(this, "enable: %d", enable ? 1 : 0);
  runOnMajorWorker([this, enable] {
    setEnabledOnMajor(enable);
    return 0;
  });
}

LOCAL_AUDIO_STREAM_STATE LocalAudioTrackImpl::getState() {
  QOVIX_API_TRACE(this, "void");
  int32_t state = 0;
  runOnMajorWorker([this, &state] {
    state = state_log_.state();
    return 0;
  });
  return static_cast<LOCAL_AUDIO_STREAM_STATE>(state);
}

int32_t LocalAudioTrackImpl::effectOnMajor() const {
  if (!filters_->isEnabled()) return 0;
  for (const char* name : {"reverb", "voice_reshaper"}) {
    qovix_refptr<IAudioFilter> filter = filters_->getAudioFilter(name);
    if (!filter || !filter->isEnabled()) continue;
    int32_t preset = 0;
    if (filter->getProperty("preset", &preset, sizeof(preset)) == 0 && preset > 0) return preset;
  }
  return 0;
}

LocalAudioTrackStatistics LocalAudioTrackImpl::getStatistics() {
  LocalAudioTrackStatistics stats;
  runOnMajorWorker([this, &stats] {
    stats.source_id = source_id_.load();
    stats.effect = effectOnMajor();
    stats.enabled = true;
    return 0;
  });
  return stats;
}

int LocalAudioTrackImpl::adjustPublishVolume(int volume) {
  QOVIX_API_TRACE(this, "volume: %d", volume);
  return errorResult(kErrNotSupported);
}

int LocalAudioTrackImpl::getPublishVolume(int* volume) {
  if (volume == nullptr) {
    QOVIX_API_TRACE(this, "volume: nullptr");
    commons::log(commons::kLogError,
                 "%s: input volume is nullptr when trying to get publish volume", kTag);
    return errorResult(kErrInvalidArgument);
  }
  QOVIX_API_TRACE(this, "volume: %p", static_cast<void*>(volume));
  *volume = 0;
  return errorResult(kErrNotSupported);
}

int LocalAudioTrackImpl::enableLocalPlayback(bool enable) {
  QOVIX_API_TRACE(this, "enable: %d", enable ? 1 : 0);
  return errorResult(kErrNotSupported);
}

int LocalAudioTrackImpl::enableEarMonitor(bool enable, bool include_audio_filter) {
  QOVIX_API_TRACE(this, "enable: %d, includeAudioFilter: %d", enable ? 1 : 0,
                  include_audio_filter ? 1 : 0);
  return errorResult(kErrNotSupported);
}

void LocalAudioTrackImpl::attachOnMajor(uint32_t source_id) {
  source_id_.store(source_id);
  if (std::shared_ptr<StatsCollector> collector = trackStatsCollector()) {
    collector->addLocalAudioTrack(this);
  }
}

void LocalAudioTrackImpl::detachOnMajor() { filters_->removeAllAudioFilters(); }

void LocalAudioTrackImpl::attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
                                 const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) {
  (void)audio_state;
  (void)node;
  QOVIX_API_TRACE(this, "source_id: %u", source_id);
  runOnMajorWorker([this, source_id] {
    attachOnMajor(source_id);
    return 0;
  });
}

void LocalAudioTrackImpl::detach(DetachReason reason) {
  QOVIX_API_TRACE(this, "reason: %u", static_cast<unsigned>(reason));
  runOnMajorWorker([this] {
    detachOnMajor();
    return 0;
  });
}

}  // namespace rtc
}  // namespace qovix
